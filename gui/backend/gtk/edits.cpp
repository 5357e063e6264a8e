// Text faces: field (a one-line entry: Enter and Tab type nothing, U+25CF
// stands for each character of a password), area (a multi-line text view
// that scrolls; Ctrl+A selects everything) and text (a label). Typing makes
// `change` (the face's text read back first); moving the selection with a
// key or the mouse makes `select`, the face's `selected` the pair of the
// first and last character chosen (1-based), none when nothing is.
#include "gui/backend/gtk/faces.h"

#include "gui/backend/text/font.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"

#include <algorithm>

namespace kiv::gtk_faces {

namespace {

// Shown for each hidden character once apply_field turns the entry's visibility off for a face
// with the password flag.
constexpr gunichar password_char = 0x25CF;

// Null whenever the inner widget is not a text view, so only an area face yields a buffer here.
GtkTextBuffer* buffer_of(std::int32_t widget) {
    GtkWidget* view = inner(widget);
    return view != nullptr && GTK_IS_TEXT_VIEW(view) ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)) : nullptr;
}

// The selection as character offsets, start < end; false when empty.
bool selection_of(std::int32_t widget, int& start, int& end) {
    GtkWidget* w = inner(widget);
    // Zeroed first, so a caller given false still reads 0 and 0.
    start = end = 0;
    if (w == nullptr) return false;
    // An entry reports its bounds sorted; a bare caret gives equal offsets and counts as no
    // selection.
    if (GTK_IS_ENTRY(w)) return gtk_editable_get_selection_bounds(GTK_EDITABLE(w), &start, &end) && start != end;
    GtkTextBuffer* b = buffer_of(widget);
    GtkTextIter s, e;
    if (b == nullptr || !gtk_text_buffer_get_selection_bounds(b, &s, &e)) return false;
    // Offsets count characters, not bytes, matching the character indexes that `selected` uses.
    start = gtk_text_iter_get_offset(&s);
    end = gtk_text_iter_get_offset(&e);
    return start != end;
}

// The face's `selected` shown: a pair! of two character indexes (either
// order, 1-based, inclusive) selects them; anything else selects nothing.
void select_from_face(std::int32_t widget, const Cell& face) {
    const Cell* sel = widgets::facet(face, Facet::selected);
    int start = 0, end = 0;
    if (sel != nullptr && sel->is(TypeId::pair)) {
        const int a = sel->pair_x(), b = sel->pair_y();
        // Example: `selected` 5x2 gives a=5, b=2, so start 1 and end 5, the half-open offsets
        // [1,5) covering characters 2 to 5; negative indexes clamp to 0, and a non-pair leaves
        // 0,0, which clears the selection.
        start = std::max(std::min(a, b) - 1, 0);
        end = std::max(std::max(a, b), 0);
    }
    GtkWidget* w = inner(widget);
    if (GTK_IS_ENTRY(w)) {
        gtk_editable_select_region(GTK_EDITABLE(w), start, end);
    } else if (GtkTextBuffer* b = buffer_of(widget)) {
        GtkTextIter s, e;
        gtk_text_buffer_get_iter_at_offset(b, &s, start);
        gtk_text_buffer_get_iter_at_offset(b, &e, end);
        gtk_text_buffer_select_range(b, &s, &e);
    }
}

// The selection into the face's `selected`, then a select event.
gboolean on_selection_moved(GtkWidget* w, GdkEvent*, gpointer) {
    const std::int32_t widget = widget_of(w);
    Cell face{};
    if (widget == 0 || !widgets::face_of(widget, face)) return FALSE;
    int start = 0, end = 0;
    Cell sel{};
    // The inverse of select_from_face: offsets [1,5) become the pair 2x5.
    if (selection_of(widget, start, end)) pair::make_at(sel, start + 1, end);
    else none::make_at(sel);
    set_facet(face, Facet::selected, sel);
    send(widget, event::Type::select);
    // FALSE lets GTK's own handling of the key or button release go on.
    return FALSE;
}

// Serves the entry's "changed" signal directly and an area's buffer through on_buffer_changed.
void on_changed(GtkWidget* w, gpointer) { send(widget_of(w), event::Type::change, 0xFFFF); }

// The buffer is not a widget, so the view passed as user data in make_area is what widget_of
// resolves.
void on_buffer_changed(GtkTextBuffer*, gpointer view) { on_changed(GTK_WIDGET(view), nullptr); }

gboolean on_focus_in(GtkWidget* w, GdkEventFocus*, gpointer) {
    const std::int32_t widget = widget_of(w);
    Cell face{};
    if (widget == 0 || !widgets::face_of(widget, face)) return FALSE;
    // The focus is noted before the face's selection is put back and the focus event is sent.
    note_focus(widget);
    {
        // Quiet is held while the widget's selection is set from the face, as in other places
        // where the code changes a widget itself.
        const Quiet quiet;
        select_from_face(widget, face);
    }
    send_focus(widget, event::Type::focus);
    return FALSE;
}

// A field given the focus selects all its text after its focus-in: the
// face's `selected` is put back over it.
void on_grab_focus(GtkWidget* w, gpointer) {
    const std::int32_t widget = widget_of(w);
    Cell face{};
    if (widget == 0 || !widgets::face_of(widget, face)) return;
    // Connected after GTK's handler, so this runs once the entry has already selected everything,
    // and replaces that with the face's own selection.
    const Quiet quiet;
    select_from_face(widget, face);
}

gboolean on_focus_out(GtkWidget* w, GdkEventFocus*, gpointer) {
    send_focus(widget_of(w), event::Type::unfocus);
    return FALSE;
}

// A one-line field types no Enter and no Tab: their key events went to the
// face already, and the focus moves only when the engine moves it.
gboolean on_field_key(GtkWidget*, GdkEventKey* key, gpointer) {
    switch (key->keyval) {
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_ISO_Enter:
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: case GDK_KEY_KP_Tab:
        // Returning TRUE keeps the entry from handling the key: no activate and no focus move.
        return TRUE;
    default:
        return FALSE;
    }
}

// The release handlers run after GTK's own, so the selection is read once the key or click has
// moved it.
void connect_edit_events(GtkWidget* w) {
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    g_signal_connect_after(w, "key-release-event", G_CALLBACK(on_selection_moved), nullptr);
    g_signal_connect_after(w, "button-release-event", G_CALLBACK(on_selection_moved), nullptr);
}

// A new edit takes a selection only when its face has one.
bool has_selection(const Cell& face) {
    const Cell* sel = widgets::facet(face, Facet::selected);
    return sel != nullptr && !sel->is(TypeId::none);
}

// start gives 0.0, middle 0.5, and any other alignment 1.0.
float align_of(text::Align a) { return a == text::Align::start ? 0.0f : a == text::Align::middle ? 0.5f : 1.0f; }

// A para facet that is not an object counts as absent, and a missing type is passed as a fresh
// none.
text::Para para_of_face(const Cell& face) {
    const Cell* type = widgets::facet(face, Facet::type);
    const Cell* para = widgets::facet(face, Facet::para);
    return text::para_of(para != nullptr && para->is(TypeId::object) ? para : nullptr,
                         type != nullptr ? *type : Cell::fresh(TypeId::none));
}

// --- Factories ----------------------------------------------------------------------

GtkWidget* make_field(std::int32_t, const toolkit::WidgetSpec& spec, const Cell&) {
    GtkWidget* e = gtk_entry_new();
    // Zero characters of requested width, so the entry's natural size does not come from a
    // character count.
    gtk_entry_set_width_chars(GTK_ENTRY(e), 0);
    gtk_entry_set_has_frame(GTK_ENTRY(e), (spec.face_flags & widgets::face_flag::no_border) == 0);
    gtk_entry_set_invisible_char(GTK_ENTRY(e), password_char);
    g_signal_connect(e, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(e, "key-press-event", G_CALLBACK(on_field_key), nullptr);
    // Connected after, so on_grab_focus sees the entry's select-all and can undo it.
    g_signal_connect_after(e, "grab-focus", G_CALLBACK(on_grab_focus), nullptr);
    connect_edit_events(e);
    return e;
}

GtkWidget* make_area(std::int32_t, const toolkit::WidgetSpec& spec, const Cell&) {
    // The scrolled window is the native widget; the view inside it is stored under inner_key so
    // inner() and buffer_of reach it.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    if ((spec.face_flags & widgets::face_flag::no_border) == 0)
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    GtkWidget* view = gtk_text_view_new();
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_widget_show(view);
    g_object_set_data(G_OBJECT(scrolled), inner_key, view);
    // The view is given as user data so on_buffer_changed can find the face.
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_buffer_changed), view);
    connect_edit_events(view);
    return scrolled;
}

GtkWidget* make_text(std::int32_t, const toolkit::WidgetSpec&, const Cell&) {
    GtkWidget* box = gtk_event_box_new();
    // A box without a visible window draws nothing itself, and the added masks let the windowless
    // label's face receive pointer and scroll events.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                   GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_container_add(GTK_CONTAINER(box), label);
    gtk_widget_show(label);
    g_object_set_data(G_OBJECT(box), inner_key, label);
    return box;
}

// --- Facets -------------------------------------------------------------------------

constexpr std::uint32_t style_bits = widgets::change_bit(Facet::color) | widgets::change_bit(Facet::font);
constexpr std::uint32_t para_bits = widgets::change_bit(Facet::para) | widgets::change_bit(Facet::type);

// bits holds the change bits of the facets to apply; all_facets means the face is being built.
void apply_field(std::int32_t widget, const Cell& face, std::uint32_t bits) {
    auto* e = GTK_ENTRY(native(widget));
    const auto changed = [bits](Facet f) { return (bits & widgets::change_bit(f)) != 0; };
    if (changed(Facet::text)) {
        const std::string text = text_of(face);
        // Skipped when the text already matches, so the face's own text is not written back and
        // "changed" does not fire again.
        if (text != gtk_entry_get_text(e)) gtk_entry_set_text(e, text.c_str());
    }
    if ((bits & para_bits) != 0) gtk_entry_set_alignment(e, align_of(para_of_face(face).horizontal));
    // On creation a face with no selection is left alone; on a later change, a missing `selected`
    // clears the selection.
    if (changed(Facet::selected) && (bits != all_facets || has_selection(face))) select_from_face(widget, face);
    if (changed(Facet::flags)) {
        const bool password = (widgets::get(widget)->face_flags & widgets::face_flag::password) != 0;
        // With visibility off, the entry shows password_char in place of each character.
        gtk_entry_set_visibility(e, password ? FALSE : TRUE);
        if (bits != all_facets) gtk_widget_grab_focus(GTK_WIDGET(e));
    }
    if ((bits & style_bits) != 0) set_widget_colours(GTK_WIDGET(e), face);
}

bool field_text(std::int32_t widget, std::int32_t, std::string& out) {
    out = gtk_entry_get_text(GTK_ENTRY(native(widget)));
    return true;
}

void apply_area(std::int32_t widget, const Cell& face, std::uint32_t bits) {
    // For an area the inner widget is its text view; without it or its buffer there is nothing to
    // apply.
    GtkWidget* view = inner(widget);
    GtkTextBuffer* b = buffer_of(widget);
    if (view == nullptr || b == nullptr) return;
    const auto changed = [bits](Facet f) { return (bits & widgets::change_bit(f)) != 0; };
    if (changed(Facet::text)) {
        GtkTextIter s, e;
        gtk_text_buffer_get_bounds(b, &s, &e);
        // TRUE keeps hidden characters and embedded objects, so the comparison sees the buffer's
        // whole content.
        gchar* shown = gtk_text_buffer_get_text(b, &s, &e, TRUE);
        const std::string text = text_of(face);
        // The byte length is passed, so text holding a NUL character is set in full.
        if (text != shown) gtk_text_buffer_set_text(b, text.c_str(), static_cast<gint>(text.size()));
        g_free(shown);
    }
    if ((bits & para_bits) != 0) {
        const text::Para para = para_of_face(face);
        // Wrapping breaks between words, falling back to characters when a word is too long for a
        // line.
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), para.wrap ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
        gtk_text_view_set_justification(GTK_TEXT_VIEW(view), para.horizontal == text::Align::start    ? GTK_JUSTIFY_LEFT
                                                             : para.horizontal == text::Align::middle ? GTK_JUSTIFY_CENTER
                                                                                                      : GTK_JUSTIFY_RIGHT);
    }
    // Same rule as in apply_field: on creation only a face that has a selection sets one.
    if (changed(Facet::selected) && (bits != all_facets || has_selection(face))) select_from_face(widget, face);
    // Colours go on the view, not on the scrolled window around it.
    if ((bits & style_bits) != 0) set_widget_colours(view, face);
}

bool area_text(std::int32_t widget, std::int32_t, std::string& out) {
    GtkTextBuffer* b = buffer_of(widget);
    if (b == nullptr) return false;
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(b, &s, &e);
    gchar* text = gtk_text_buffer_get_text(b, &s, &e, TRUE);
    // Copied into out before the buffer's allocation is freed.
    out = text;
    g_free(text);
    return true;
}

void apply_text(std::int32_t widget, const Cell& face, std::uint32_t bits) {
    // For a text face the inner widget is the label inside the event box.
    auto* label = GTK_LABEL(inner(widget));
    if ((bits & widgets::change_bit(Facet::text)) != 0) gtk_label_set_text(label, text_of(face).c_str());
    if ((bits & para_bits) != 0) {
        const text::Para para = para_of_face(face);
        gtk_label_set_xalign(label, align_of(para.horizontal));
        gtk_label_set_yalign(label, align_of(para.vertical));
        gtk_label_set_line_wrap(label, para.wrap ? TRUE : FALSE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        // A wrapping label grows to more lines; a label that does not wrap is cut with an ellipsis
        // at its end.
        gtk_label_set_ellipsize(label, para.wrap ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
        gtk_label_set_justify(label, para.horizontal == text::Align::start    ? GTK_JUSTIFY_LEFT
                                     : para.horizontal == text::Align::middle ? GTK_JUSTIFY_CENTER
                                                                              : GTK_JUSTIFY_RIGHT);
    }
    if ((bits & style_bits) != 0) set_widget_colours(GTK_WIDGET(label), face);
}

bool label_text(std::int32_t widget, std::int32_t, std::string& out) {
    out = gtk_label_get_text(GTK_LABEL(inner(widget)));
    return true;
}

}  // namespace

// Each kind joins a factory, a facet applier and a text reader.
const Kind field_kind{make_field, apply_field, field_text};
const Kind area_kind{make_area, apply_area, area_text};
const Kind text_kind{make_text, apply_text, label_text};

}  // namespace kiv::gtk_faces
