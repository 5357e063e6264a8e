// What every face's widget shares: the tag that leads from a GTK widget to
// its face, facet readers, the events widgets make, and the generic part of
// making, updating, rendering and destroying a widget.
#include "gui/backend/gtk/faces.h"

#include "gui/backend/message_loop.h"
#include "gui/backend/units.h"
#include "runtime/datatypes/string.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kiv::gtk_faces {

namespace {

// Counts the live Quiet objects. Nesting is allowed, and send stays silent while any one lives.
// send_always sets it to zero for the length of one event and then restores it.
int quiet_depth = 0;
int destroying = 0;  // widgets being destroyed
int activating = 0;  // windows being activated or deactivated
// count_native raises it and on_native_destroy lowers it, so it counts the natives whose "destroy"
// signal has not yet run.
std::int32_t natives = 0;

// A native widget that goes (with its parent, or by us): its record forgets it.
void on_native_destroy(GtkWidget* w, gpointer data) {
    --natives;
    // The signal data carries the widget id given to count_native. The record is cleared only
    // while it still points at this GtkWidget, so a record that already holds a newer native keeps
    // it.
    widgets::Widget* record = widgets::get(GPOINTER_TO_INT(data));
    if (record != nullptr && record->native == w) record->native = nullptr;
}

// Where a widget goes: the GtkFixed of its nearest container parent, and
// its offset there (a parent that holds no children, such as a button, adds
// its own place).
GtkWidget* place_of(std::int32_t parent, int& dx, int& dy) {
    dx = dy = 0;
    // Walks up the face parents. A parent with its own GtkFixed ends the walk. A parent without
    // one, such as a button, adds its x, y inside the GtkFixed that holds it, and the walk goes
    // on. So a child offset (3, 4) under a button at (10, 20) is put at (13, 24). A parent held by
    // anything other than a GtkFixed gives null.
    for (std::int32_t p = parent; widgets::get(p) != nullptr; p = widgets::get(p)->parent) {
        if (GtkWidget* fixed = container(p)) return fixed;
        GtkWidget* w = native(p);
        GtkWidget* holder = w != nullptr ? gtk_widget_get_parent(w) : nullptr;
        if (holder == nullptr || !GTK_IS_FIXED(holder)) return nullptr;
        gint x = 0, y = 0;
        gtk_container_child_get(GTK_CONTAINER(holder), w, "x", &x, "y", &y, nullptr);
        dx += x;
        dy += y;
    }
    return nullptr;
}

void move_in_parent(std::int32_t widget, GtkWidget* w, std::int32_t x, std::int32_t y) {
    int dx = 0, dy = 0;
    GtkWidget* fixed = place_of(widgets::get(widget)->parent, dx, dy);
    // A widget that is not held by that fixed, such as one kept with no place, is left where it
    // is.
    if (fixed != nullptr && gtk_widget_get_parent(w) == fixed)
        gtk_fixed_move(GTK_FIXED(fixed), w, dx + to_units(x), dy + to_units(y));
}

}  // namespace

// --- Units and tags -----------------------------------------------------------------

int scale() {
    GdkDisplay* display = gdk_display_get_default();
    // Falls back to the display's first monitor when none is primary. With no display or monitor
    // the scale is 1, and a factor below 1 also becomes 1.
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
    return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

int to_units(std::int32_t pixels) {
    constexpr int most = 32767;  // GDK's bound on a native window's side
    // Integer division truncates toward zero. At scale 2, 301 pixels give 150 units and -3 give
    // -1. At scale 1, 40000 pixels are held to 32767.
    return std::clamp(pixels / scale(), -most, most);
}
std::int32_t to_pixels(int units) { return units * scale(); }

GtkWidget* native(std::int32_t widget) {
    const widgets::Widget* w = widgets::get(widget);
    return w != nullptr ? static_cast<GtkWidget*>(w->native) : nullptr;
}

GtkWidget* inner(std::int32_t widget) {
    GtkWidget* w = native(widget);
    if (w == nullptr) return nullptr;
    // A native that holds no inner widget answers itself, so callers need not test for one.
    auto* in = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), inner_key));
    return in != nullptr ? in : w;
}

GtkWidget* container(std::int32_t widget) {
    GtkWidget* w = native(widget);
    return w != nullptr ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), fixed_key)) : nullptr;
}

void tag(GtkWidget* w, std::int32_t widget) { g_object_set_data(G_OBJECT(w), widget_key, GINT_TO_POINTER(widget)); }

std::int32_t widget_of(GtkWidget* w) {
    // Walks up the GTK parents to the first tagged widget, so a signal from a child GTK made
    // inside a face still reaches that face. A cleared tag reads as 0 and is passed over. The
    // first nonzero tag ends the walk, and if its record is gone the answer is 0 rather than a
    // further ancestor.
    for (; w != nullptr; w = gtk_widget_get_parent(w))
        if (const std::int32_t i = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), widget_key)); i != 0)
            return widgets::get(i) != nullptr ? i : 0;
    return 0;
}

GtkWidget* gtk_window_of(std::int32_t widget) { return native(widgets::root_of(widget)); }

GtkWidget* window_box_of(std::int32_t widget) {
    GtkWidget* window = gtk_window_of(widget);
    return window != nullptr && GTK_IS_WINDOW(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
}

void count_native(GtkWidget* w, std::int32_t widget) {
    ++natives;
    // The widget id rides in the signal data, so the handler finds the record even after the
    // widget_key tag has been cleared.
    g_signal_connect(w, "destroy", G_CALLBACK(on_native_destroy), GINT_TO_POINTER(widget));
}

std::int32_t live_natives() { return natives; }

// --- Facets -----------------------------------------------------------------------

std::string text_of(const Cell& face) {
    const Cell* t = widgets::facet(face, Facet::text);
    // A facet holding anything other than a string!, or no facet at all, reads as empty text.
    return t != nullptr && t->is(TypeId::string) ? string::utf8_of(*t) : std::string();
}

bool logic_of(const Cell& face, Facet f, bool otherwise) {
    const Cell* v = widgets::facet(face, f);
    return v != nullptr && v->is(TypeId::logic) ? v->logic_value() != 0 : otherwise;
}

bool colour_of(const Cell& face, std::uint32_t& packed) {
    const Cell* c = widgets::facet(face, Facet::color);
    if (c == nullptr || !c->is(TypeId::tuple)) return false;
    // packed is written only on success. On false the caller's value is left untouched.
    packed = units::tuple_to_color(*c);
    return true;
}

std::int64_t integer_of(const Cell& face, Facet f, std::int64_t otherwise) {
    const Cell* v = widgets::facet(face, f);
    return v != nullptr && v->is(TypeId::integer) ? v->int_value() : otherwise;
}

void set_facet(const Cell& face, Facet f, const Cell& value) {
    // Writes straight into the facet's cell and sets no change bit, so no update follows. A face
    // without that facet is left alone.
    if (Cell* place = const_cast<Cell*>(widgets::facet(face, f))) *place = value;
}

const Cell* option_of(const Cell& face, const char* key) {
    const Cell* options = widgets::facet(face, Facet::options);
    if (options == nullptr || !options->is(TypeId::block)) return nullptr;
    // The key and every word in options both go through resolve_alias, so an alias of the key also
    // matches.
    const symbol::SymbolId wanted = symbol::resolve_alias(symbol::make(key));
    const std::int32_t n = block::count_from_head(*options);
    // Reads key, value pairs from the series head. The test i + 1 < n keeps a value after each
    // key: with 5 cells, keys 0 and 2 are checked and the odd trailing cell is ignored. The first
    // matching key wins.
    for (std::int32_t i = 0; i + 1 < n; i += 2) {
        const Cell* k = block::get_cell(*options, options->series_head() + i);
        if (word::is_any_word(k->type()) && symbol::resolve_alias(k->word_symbol()) == wanted)
            return block::get_cell(*options, options->series_head() + i + 1);
    }
    return nullptr;
}

namespace {

// A base face whose options hold `caret` shows another face's caret: it is
// hidden while it is disabled, as well as while it is invisible.
bool shows_caret(const Cell& face, FaceType type) {
    return type == FaceType::base && option_of(face, "caret") != nullptr;
}

bool shown(const Cell& face, FaceType type) {
    if (!logic_of(face, Facet::visible_q, true)) return false;
    // An invisible face is hidden whatever its enabled? facet. Faces that show no caret ignore
    // enabled? here.
    return !shows_caret(face, type) || logic_of(face, Facet::enabled_q, true);
}

}  // namespace

// --- Events -----------------------------------------------------------------------

Quiet::Quiet() { ++quiet_depth; }
Quiet::~Quiet() { --quiet_depth; }
bool quiet() { return quiet_depth > 0; }

int send(std::int32_t widget, event::Type type, std::uint32_t flags) {
    // While quiet the answer is 1 (done), as though the actor had let the event go on.
    return quiet() ? 1 : send_always(widget, type, flags);
}

int send_always(std::int32_t widget, event::Type type, std::uint32_t flags) {
    // A widget with no record also answers 1, so a call for a face already gone sends nothing.
    if (widgets::get(widget) == nullptr) return 1;
    event::Message m{};
    m.widget = widget;
    // the actor may run a loop of its own: the user's signals there are not ours
    const int saved = quiet_depth;
    quiet_depth = 0;
    const int answer = message_loop::make_event(m, flags, type);
    quiet_depth = saved;
    return answer;
}

int send_focus(std::int32_t widget, event::Type type) {
    // While destroy runs, focus changes send nothing for any face.
    if (destroying > 0) return 1;
    const widgets::Widget* w = widgets::get(widget);
    const bool drawn = w != nullptr && face_types::row(w->type).family == face_types::Family::drawn;
    // During activation only drawn-family faces are silenced. A native widget's focus still
    // reaches its face.
    return activating > 0 && drawn ? 1 : send_always(widget, type);
}

Activating::Activating() { ++activating; }
Activating::~Activating() { --activating; }

void note_focus(std::int32_t widget) {
    Cell face{}, window{};
    if (!widgets::face_of(widget, face) || !widgets::face_of(widgets::root_of(widget), window)) return;
    // A window taking focus is not recorded as its own selected face.
    if (widgets::get(widget)->type == FaceType::window) return;
    set_facet(window, Facet::selected, face);
}

namespace {

gboolean on_focus_in(GtkWidget* w, GdkEventFocus*, gpointer) {
    const std::int32_t widget = widget_of(w);
    note_focus(widget);
    // The window's selected facet is set before the focus event, so the actor already sees the new
    // face there.
    send_focus(widget, event::Type::focus);
    // FALSE lets GTK's own focus handling run as well.
    return FALSE;
}

gboolean on_focus_out(GtkWidget* w, GdkEventFocus*, gpointer) {
    send_focus(widget_of(w), event::Type::unfocus);
    return FALSE;
}

}  // namespace

void connect_focus(GtkWidget* w) {
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
}

// --- The toolkit's entries ------------------------------------------------------------

bool make_widget(std::int32_t widget, const toolkit::WidgetSpec& asked, const Cell& face) {
    toolkit::WidgetSpec spec = asked;
    // The spec is copied because fit_page may rewrite the offset and size of a panel inside a tab
    // panel.
    fit_page(spec.parent, face, spec);
    const Kind& kind = kind_of(spec.type);
    GtkWidget* w = kind.make(widget, spec, face);
    if (w == nullptr) return false;
    // Tagging, counting and storing the native come before placing and applying. The kind's apply
    // and the signals those steps raise find the widget through native and widget_of.
    tag(w, widget);
    count_native(w, widget);
    widgets::get(widget)->native = w;
    // Signals raised below, by placing the widget and loading its facets, make no events.
    const Quiet quiet;
    // A window is not placed, sized, made insensitive or shown here; show does that through
    // show_window.
    if (spec.type != FaceType::window) {
        int dx = 0, dy = 0;
        GtkWidget* fixed = place_of(spec.parent, dx, dy);
        gtk_widget_set_size_request(w, to_units(spec.width), to_units(spec.height));
        if (fixed != nullptr) {
            gtk_fixed_put(GTK_FIXED(fixed), w, dx + to_units(spec.x), dy + to_units(spec.y));
        } else {
            // A face with no GtkFixed above it takes the floating reference, so the unparented
            // widget stays alive. The kiv-sunk mark tells destroy to drop that reference.
            g_object_ref_sink(w);  // a face with no place: kept, never shown
            g_object_set_data(G_OBJECT(w), "kiv-sunk", GINT_TO_POINTER(1));
        }
        gtk_widget_set_sensitive(w, logic_of(face, Facet::enabled_q, true));
    }
    // Every change bit is set, so the kind loads all of its facets.
    kind.apply(widget, face, all_facets);
    set_cursor(widget, face);
    // The widget is shown last, once it has its size, place and facets.
    if (spec.type != FaceType::window && shown(face, spec.type)) gtk_widget_show(w);
    return true;
}

// The faces of a container's pane that have widgets elsewhere (moved into
// it from another pane) move into its fixed, at their offsets.
void adopt_pane(std::int32_t widget, const Cell& face) {
    GtkWidget* fixed = container(widget);
    const Cell* pane = widgets::facet(face, Facet::pane);
    if (fixed == nullptr || pane == nullptr || !pane->is(TypeId::block)) return;
    const Cell children = *pane;
    for (std::int32_t i = 0; i < block::count_from_head(children); ++i) {
        const Cell child = *block::get_cell(children, children.series_head() + i);
        const std::int32_t c = widgets::of_face(child);
        GtkWidget* w = native(c);
        // Skips faces with no native, the container itself, windows, and children already in this
        // fixed, so calling again moves nothing twice.
        if (w == nullptr || c == widget || widgets::get(c)->type == FaceType::window || gtk_widget_get_parent(w) == fixed)
            continue;
        std::int32_t x = 0, y = 0;
        units::pixels_of(widgets::facet(child, Facet::offset), x, y);
        // The extra reference keeps w alive between leaving its old container, which drops that
        // container's reference, and entering the new one.
        g_object_ref(w);
        if (GtkWidget* old = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(old), w);
        // Placed directly at its own offset: this fixed is its direct holder, so no parent offsets
        // are added the way place_of adds them.
        gtk_fixed_put(GTK_FIXED(fixed), w, to_units(x), to_units(y));
        g_object_unref(w);
        // The record follows the move, so later place_of and move_in_parent walks go through the
        // new parent.
        widgets::get(c)->parent = widget;
    }
}

// The change bits are applied in their fixed order: offset, size, text,
// data, enabled?, visible?, selected, flags, draw, color, pane, font, para,
// menu, image, options (the rate is the caller's, last).
void update(std::int32_t widget, const Cell& face, std::uint32_t bits) {
    GtkWidget* w = native(widget);
    if (w == nullptr) return;
    const FaceType type = widgets::get(widget)->type;
    const Kind& kind = kind_of(type);
    const Quiet quiet;
    // A facet counts as changed when its change_bit is set in bits. all_facets sets every bit.
    const auto changed = [bits](Facet f) { return (bits & widgets::change_bit(f)) != 0; };
    if (type != FaceType::window && changed(Facet::offset)) {
        std::int32_t x = 0, y = 0;
        units::pixels_of(widgets::facet(face, Facet::offset), x, y);
        move_in_parent(widget, w, x, y);
    }
    if (type != FaceType::window && changed(Facet::size)) {
        std::int32_t x = 0, y = 0;
        units::pixels_of(widgets::facet(face, Facet::size), x, y);
        // Negative sizes are taken as 0 before conversion.
        gtk_widget_set_size_request(w, to_units(std::max(x, 0)), to_units(std::max(y, 0)));
    }
    constexpr std::uint32_t first = widgets::change_bit(Facet::offset) | widgets::change_bit(Facet::size) |
                                    widgets::change_bit(Facet::text) | widgets::change_bit(Facet::data);
    // The type's share of offset, size, text and data is applied before enabled? and visible?. The
    // remaining bits follow in the second apply.
    kind.apply(widget, face, bits & first);
    // The local w may now name a destroyed widget, so native is asked again rather than trusted.
    if (native(widget) == nullptr) return;  // an event of the type's own (a radio's change) took it away
    if (type != FaceType::window && changed(Facet::enabled_q))
        gtk_widget_set_sensitive(w, logic_of(face, Facet::enabled_q, true));
    // For a base face that shows a caret, a change of enabled? alone also changes its visibility,
    // as shown decides.
    if (type != FaceType::window && (changed(Facet::visible_q) || (changed(Facet::enabled_q) && shows_caret(face, type))))
        gtk_widget_set_visible(w, shown(face, type));
    // Skipped on a full update, when every bit is set as make_widget sets them.
    if (changed(Facet::pane) && bits != all_facets) adopt_pane(widget, face);
    kind.apply(widget, face, bits & ~first);
    if (native(widget) == nullptr) return;
    // The cursor comes from options, so it is set again only when they change.
    if (changed(Facet::options)) set_cursor(widget, face);
    constexpr std::uint32_t repaint = widgets::change_bit(Facet::color) | widgets::change_bit(Facet::draw) |
                                      widgets::change_bit(Facet::font) | widgets::change_bit(Facet::para) |
                                      widgets::change_bit(Facet::image) | widgets::change_bit(Facet::text) |
                                      widgets::change_bit(Facet::data);
    // A redraw is queued only for facets that change how the face paints. Offset, size, enabled?
    // or visible? alone queue none.
    if ((bits & repaint) != 0) gtk_widget_queue_draw(native(widget));
}

void destroy(std::int32_t widget) {
    GtkWidget* w = native(widget);
    if (w == nullptr) return;
    const Quiet quiet;  // what a widget says as it goes (its focus leaving) is no event
    // Needed besides Quiet: send_focus goes through send_always, which ignores quiet, so only this
    // counter silences focus events during destruction.
    ++destroying;
    g_object_set_data(G_OBJECT(w), widget_key, nullptr);  // its last events find no face
    const bool sunk = g_object_get_data(G_OBJECT(w), "kiv-sunk") != nullptr;
    // Both facts are read before gtk_widget_destroy, because w may no longer be valid to query
    // afterwards.
    const bool window = GTK_IS_WINDOW(w);
    gtk_widget_destroy(w);
    // Drops the reference taken by g_object_ref_sink in make_widget. A placed widget has no such
    // reference.
    if (sunk) g_object_unref(w);
    --destroying;
    // the window leaves the screen now: the script may go on with no loop
    // pass that would send the request
    if (window) gdk_display_flush(gdk_display_get_default());
    // Cleared here as well as in on_native_destroy, so the record ends without a native either
    // way.
    widgets::get(widget)->native = nullptr;
}

std::int32_t read_text(std::int32_t widget, std::int32_t index, char* out, std::int32_t capacity) {
    const widgets::Widget* w = widgets::get(widget);
    // -1 means no record, no native, or no text from the kind for that index.
    if (w == nullptr || w->native == nullptr) return -1;
    std::string text;
    if (!kind_of(w->type).text(widget, index, text)) return -1;
    // The length is capped to fit int32_t. The full length is returned even when only capacity
    // bytes are copied, and no terminator is written, so a caller can compare the answer with
    // capacity.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
    std::memcpy(out, text.data(), static_cast<std::size_t>(std::min(n, capacity)));
    return n;
}

void show(std::int32_t widget) {
    const widgets::Widget* w = widgets::get(widget);
    if (w == nullptr || w->native == nullptr) return;
    // Windows go through show_window. Any other widget is simply shown, whatever its visible?
    // facet.
    if (w->type == FaceType::window) {
        show_window(widget);
    } else {
        gtk_widget_show(static_cast<GtkWidget*>(w->native));
    }
}

// The surface's pixels as a new image! (opacity kept, colours unpremultiplied).
void image_of_surface(cairo_surface_t* surface, Cell& out) {
    // Flushed so that pending drawing is in the data before it is read.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    image::make_at(out, w, h, 0xFFFFFFFF);
    std::uint32_t* pixels = image::pixels(out);
    if (pixels == nullptr || data == nullptr) return;
    for (int y = 0; y < h; ++y) {
        // Rows are found by stride, which may exceed width * 4.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = row[x];
            // Cairo's ARGB32 keeps each pixel as one native 32-bit word, with alpha in the top
            // byte and the colours premultiplied by it.
            const std::uint32_t a = p >> 24;
            std::uint32_t q = p;
            // Fully clear and fully opaque pixels are copied as they are. Others are divided by
            // alpha with rounding: with a = 128, a channel of 64 gives (64 * 255 + 64) / 128 =
            // 128. Results above 255 are held at 255.
            if (a != 0 && a != 255) {
                const auto d = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
                q = a << 24 | d(p >> 16 & 0xFF) << 16 | d(p >> 8 & 0xFF) << 8 | d(p & 0xFF);
            }
            pixels[static_cast<std::ptrdiff_t>(y) * w + x] = q;
        }
    }
}

bool to_image(std::int32_t widget, const Cell& face, Cell& out) {
    const int s = scale();
    // Widget 0 stands for the screen.
    if (widget == 0) {  // a screen: the screen's pixels, its size from the face
        std::int32_t width = 0, height = 0;
        units::pixels_of(widgets::facet(face, Facet::size), width, height);
        GdkWindow* root = gdk_get_default_root_window();
        // A size outside 1 to image::max_side, or no root window, gives false before any surface
        // is made.
        if (root == nullptr || width <= 0 || height <= 0 || width > image::max_side || height > image::max_side)
            return false;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, s, s);
        gdk_cairo_set_source_window(cr, root, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        image_of_surface(surface, out);
        cairo_surface_destroy(surface);
        return true;
    }
    const widgets::Widget* record = widgets::get(widget);
    GtkWidget* w = native(widget);
    if (record == nullptr || w == nullptr) return false;
    const FaceType type = record->type;
    // A window is drawn through its GtkFixed rather than through the GtkWindow itself.
    GtkWidget* drawn = type == FaceType::window ? container(widget) : w;
    // a window just shown or changed is laid out first: GTK draws no widget
    // that waits for its allocation
    GtkWidget* top = gtk_widget_get_toplevel(w);
    if (GTK_IS_WINDOW(top) && gtk_widget_get_visible(top)) gtk_container_check_resize(GTK_CONTAINER(top));
    int width = 0, height = 0;
    // The face's asked size is the default. A mapped allocation larger than 1 by 1 replaces it,
    // except for base and rich-text faces, which always use the face's size.
    face_size(widget, width, height);
    GtkAllocation a{};
    gtk_widget_get_allocation(drawn, &a);
    const bool allocated = gtk_widget_get_mapped(drawn) && a.width > 1 && a.height > 1;
    if (allocated && type != FaceType::base && type != FaceType::rich_text) width = a.width, height = a.height;
    // Units times scale give the surface size in device pixels, and cairo_scale lets drawing in
    // units fill it. At scale 2, a 100 by 50 face makes a 200 by 100 image.
    const std::int32_t pw = width * s, ph = height * s;
    if (pw <= 0 || ph <= 0 || pw > image::max_side || ph > image::max_side) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, s, s);
    if (type == FaceType::base || type == FaceType::rich_text) {
        // drawn by its own painting, shown or not
        paint_face(widget, face, cr, width, height);
    } else if (allocated) {
        // A widget that is not mapped or allocated is not drawn. The answer is still true, with
        // the new surface left clear.
        gtk_widget_draw(drawn, cr);
    }
    cairo_destroy(cr);
    image_of_surface(surface, out);
    cairo_surface_destroy(surface);
    return true;
}

namespace {

// By face_types::Family. ORDER FACE-FAMILIES
constexpr const Kind* kinds[] = {
    &drawn_kind,  // none: no widget is made of these types
    &window_kind, &drawn_kind, &group_box_kind, &tab_panel_kind, &button_kind, &toggle_kind, &check_kind,
    &radio_kind, &field_kind, &area_kind, &text_kind, &list_kind, &drop_kind, &progress_kind, &slider_kind,
    &scroller_kind, &calendar_kind,
};
// Keeps the table's length in step with face_types::family_count at compile time. The order of its
// entries is not checked.
static_assert(std::size(kinds) == face_types::family_count, "one kind per family");

}  // namespace

// Indexes the table by the family in the type's row, so all types of one family share a kind.
const Kind& kind_of(FaceType type) { return *kinds[static_cast<std::size_t>(face_types::row(type).family)]; }

}  // namespace kiv::gtk_faces
