// Lists: text-list (a list view), drop-list (a choice box) and drop-down
// (a choice box the user may type into). Their entries are the text values
// of `data` (a block, hash or map: other values take no entry); `selected`
// is the 1-based index of the chosen entry, -1 or none for no choice. A
// user's choice makes `select` (its index), then, unless the select was
// stopped, `change`; choosing the entry already chosen makes nothing.
#include "gui/backend/gtk/faces.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "gui/backend/text/font.h"

#include <algorithm>
#include <initializer_list>

#include <string>
#include <vector>

namespace kiv::gtk_faces {

namespace {

// The texts of a list's `data`, in order.
std::vector<std::string> entries_of(const Cell& face) {
    // A face without data yields no entries, which empties the list.
    std::vector<std::string> out;
    const Cell* data = widgets::facet(face, Facet::data);
    if (data == nullptr) return out;
    // Blocks and hashes are read from their head only, so cells before the series position take no
    // row.
    if (data->is(TypeId::block) || data->is(TypeId::hash)) {
        const Cell blk = *data;
        const std::int32_t n = block::count_from_head(blk);
        out.reserve(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            const Cell* c = block::get_cell(blk, blk.series_head() + i);
            // Cells that are not string-like are skipped, so a row's index can differ from its
            // cell's offset: for the data [1 "a" "b"], "a" is row 0.
            if (widgets::string_like(*c)) out.push_back(string::utf8_of(*c));
        }
    } else if (data->is(TypeId::map)) {
        const NodeId node = map::block_of(*data);
        // Only cells 1, 3, 5 and so on of the map's node, below its tail, are read.
        for (std::int32_t i = 1; i < block::tail_of(node); i += 2) {
            const Cell* c = block::cell_at(node, i);
            if (widgets::string_like(*c)) out.push_back(string::utf8_of(*c));
        }
    }
    return out;
}

// `selected` as an index from 0, -1 for none; a value that chooses no
// entry (no integer, or one below 1) becomes -1 in the face.
int selected_index(const Cell& face) {
    const Cell* sel = widgets::facet(face, Facet::selected);
    // The bad value is written back as -1, so the face shows no choice afterwards. For example,
    // selected 0 becomes -1 in the face and returns -1.
    if (sel == nullptr || !sel->is(TypeId::integer) || sel->int_value() < 1) {
        Cell none_chosen{};
        integer::make_at(none_chosen, -1);
        set_facet(face, Facet::selected, none_chosen);
        return -1;
    }
    // Valid values shift to 0-based (3 gives 2). An integer beyond the int range also gives -1,
    // but without writing it back.
    return sel->int_value() >= 1 && sel->int_value() <= 0x7FFFFFFF ? static_cast<int>(sel->int_value() - 1) : -1;
}

// The user chose entry index (from 0): select, then change unless select
// was stopped; nothing when it is the entry chosen already.
void chosen(std::int32_t widget, int index) {
    Cell face{};
    // Programmatic updates run quiet and so never count as the user's choice.
    if (quiet() || index < 0 || !widgets::face_of(widget, face)) return;
    // Comparing with selected in its 1-based form makes a re-choice of the current entry produce
    // no events.
    if (integer_of(face, Facet::selected, -1) == index + 1) return;
    // The select event carries the 0-based index in its low 16 bits.
    const int answer = send(widget, event::Type::select, static_cast<std::uint32_t>(index) & 0xFFFF);
    // The face is read again because the select handler may have changed or removed it. If the
    // handler already set this entry, nothing more is done.
    if (!widgets::face_of(widget, face) || integer_of(face, Facet::selected, -1) == index + 1) return;
    Cell now{};
    integer::make_at(now, index + 1);
    // Selected is written whether or not select was stopped. Only the change event depends on the
    // answer.
    set_facet(face, Facet::selected, now);
    if (answer != 0) send(widget, event::Type::change);
}

// Returns column 0 of the nth row, or an empty string for a negative or missing row. The string
// gtk_tree_model_get duplicates is freed after the copy.
std::string row_text(GtkTreeModel* model, int index) {
    GtkTreeIter it;
    if (index < 0 || !gtk_tree_model_iter_nth_child(model, &it, nullptr, index)) return {};
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, 0, &text, -1);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// --- text-list ----------------------------------------------------------------------

GtkTreeView* view_of(std::int32_t widget) { return GTK_TREE_VIEW(inner(widget)); }

// Declared ahead because on_list_changed reverts selections with it before its definition.
void show_list_selection(std::int32_t widget, const Cell& face);

// Only the user chooses entries: a list view that selects its first row as
// it takes the focus is put back to its face's choice.
bool user_input = false;
// Connected before GTK's own handlers, so selection changes made while handling a press or key are
// seen as the user's.
gboolean on_input_starts(GtkWidget*, GdkEvent*, gpointer) {
    user_input = true;
    return FALSE;
}
// Connected after, so the flag drops once GTK's handling of the press or key is done.
gboolean on_input_ends(GtkWidget*, GdkEvent*, gpointer) {
    user_input = false;
    return FALSE;
}

void on_list_changed(GtkTreeSelection* selection, gpointer) {
    const std::int32_t widget = widget_of(GTK_WIDGET(gtk_tree_selection_get_tree_view(selection)));
    Cell face{};
    if (quiet() || widget == 0 || !widgets::face_of(widget, face)) return;
    // A selection change outside user input is undone by showing the face's choice again, under
    // Quiet so the re-selection is not taken as a choice.
    if (!user_input) {
        const Quiet quiet;
        show_list_selection(widget, face);
        return;
    }
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    // Deselection (no row selected) produces no event.
    if (!gtk_tree_selection_get_selected(selection, &model, &it)) return;
    GtkTreePath* path = gtk_tree_model_get_path(model, &it);
    // The store is flat, so the path's first index is the row number.
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    chosen(widget_of(GTK_WIDGET(gtk_tree_selection_get_tree_view(selection))), index);
}

GtkWidget* make_list(std::int32_t, const toolkit::WidgetSpec& spec, const Cell&) {
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), 8);  // room for its rows, however small
    if ((spec.face_flags & widgets::face_flag::no_border) == 0)
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    // After the unref, the view holds the store's only reference.
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    // With search off, typing into the list opens no search box.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, nullptr, cell, "text", 0, nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_widget_show(view);
    g_object_set_data(G_OBJECT(scrolled), inner_key, view);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), "changed", G_CALLBACK(on_list_changed), nullptr);
    connect_focus(view);
    // Both presses and keys bracket user_input, so mouse and keyboard choices pass
    // on_list_changed.
    for (const char* input : {"button-press-event", "key-press-event"}) {
        g_signal_connect(view, input, G_CALLBACK(on_input_starts), nullptr);
        g_signal_connect_after(view, input, G_CALLBACK(on_input_ends), nullptr);
    }
    return scrolled;
}

void show_list_selection(std::int32_t widget, const Cell& face) {
    GtkTreeView* view = view_of(widget);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    const int index = selected_index(face);
    GtkTreeIter it;
    if (index >= 0 && gtk_tree_model_iter_nth_child(gtk_tree_view_get_model(view), &it, nullptr, index))
        gtk_tree_selection_select_iter(selection, &it);
    else
        gtk_tree_selection_unselect_all(selection);
}

// Rebuilds rows on data changes, re-applies the choice after data or selected changes, and
// restyles on color or font changes.
void apply_list(std::int32_t widget, const Cell& face, std::uint32_t bits) {
    GtkTreeView* view = view_of(widget);
    if ((bits & widgets::change_bit(Facet::data)) != 0) {
        GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(view));
        // The view holds the only reference, so detaching the model without this ref would free
        // the store.
        g_object_ref(store);
        gtk_tree_view_set_model(view, nullptr);  // filled detached: no signal per row
        gtk_list_store_clear(store);
        for (const std::string& e : entries_of(face)) gtk_list_store_insert_with_values(store, nullptr, -1, 0, e.c_str(), -1);
        gtk_tree_view_set_model(view, GTK_TREE_MODEL(store));
        g_object_unref(store);
    }
    // Replacing the rows drops any selection, so the choice is shown again after a data change
    // too.
    if ((bits & (widgets::change_bit(Facet::data) | widgets::change_bit(Facet::selected))) != 0)
        show_list_selection(widget, face);
    if ((bits & (widgets::change_bit(Facet::color) | widgets::change_bit(Facet::font))) != 0)
        set_widget_colours(GTK_WIDGET(view), face);
}

// A negative index reads the selected row and fails when none is selected. An index past the last
// row fails too.
bool list_text(std::int32_t widget, std::int32_t index, std::string& out) {
    GtkTreeView* view = view_of(widget);
    if (index < 0) {
        GtkTreeModel* model = nullptr;
        GtkTreeIter it;
        if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &it)) return false;
        GtkTreePath* path = gtk_tree_model_get_path(model, &it);
        index = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
    }
    if (index >= gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr)) return false;
    out = row_text(gtk_tree_view_get_model(view), index);
    return true;
}

// --- drop-list and drop-down --------------------------------------------------------

GtkComboBox* combo_of(std::int32_t widget) { return GTK_COMBO_BOX(native(widget)); }

// A row chosen from the popup goes through chosen. Active -1 on an editable box means text was
// typed, sent as change with 0xFFFF. On a plain box it means the choice was cleared, and nothing
// is sent.
void on_combo_changed(GtkComboBox* combo, gpointer) {
    const std::int32_t widget = widget_of(GTK_WIDGET(combo));
    const int index = gtk_combo_box_get_active(combo);
    if (index >= 0) chosen(widget, index);
    else if (gtk_combo_box_get_has_entry(combo)) send(widget, event::Type::change, 0xFFFF);  // typed into
}

// The face type decides between a plain choice box and one with an entry. Either way, rows are
// ellipsized so long texts do not widen the box.
GtkWidget* make_drop(std::int32_t, const toolkit::WidgetSpec& spec, const Cell&) {
    const bool typed = face_types::row(spec.type).data == face_types::Data::typed_entries;
    GtkWidget* combo = typed ? gtk_combo_box_text_new_with_entry() : gtk_combo_box_text_new();
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    for (GList* c = cells; c != nullptr; c = c->next)
        if (GTK_IS_CELL_RENDERER_TEXT(c->data)) g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    g_list_free(cells);
    g_signal_connect(combo, "changed", G_CALLBACK(on_combo_changed), nullptr);
    GtkWidget* focused = typed ? gtk_bin_get_child(GTK_BIN(combo)) : combo;
    // A width of 0 characters lets the box's size come from the face rather than the entry's
    // default width.
    if (typed) gtk_entry_set_width_chars(GTK_ENTRY(focused), 0);
    connect_focus(focused);
    // Only editable boxes record an inner widget (their entry). Plain boxes act through the combo
    // itself.
    if (typed) g_object_set_data(G_OBJECT(combo), inner_key, focused);
    return combo;
}

void apply_drop(std::int32_t widget, const Cell& face, std::uint32_t bits) {
    GtkComboBox* combo = combo_of(widget);
    const bool typed = gtk_combo_box_get_has_entry(combo);
    const std::uint32_t data = widgets::change_bit(Facet::data);
    if ((bits & data) != 0) {
        const Cell* d = widgets::facet(face, Facet::data);
        // Data of any other type leaves the current entries as they are, unlike the list view,
        // which empties.
        if (d != nullptr && (d->is(TypeId::block) || d->is(TypeId::hash) || d->is(TypeId::map))) {
            gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
            for (const std::string& e : entries_of(face)) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), e.c_str());
        }
    }
    const Cell* caption = widgets::facet(face, Facet::text);
    const bool captioned = typed && caption != nullptr && caption->is(TypeId::string);
    // For an editable box, a string text wins over selected. The entry is written only when its
    // text differs, so an unchanged face raises no changed signal.
    if (captioned && (bits & (data | widgets::change_bit(Facet::text))) != 0) {
        GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo)));
        const std::string text = text_of(face);
        if (text != gtk_entry_get_text(entry)) gtk_entry_set_text(entry, text.c_str());
    } else if ((bits & (data | widgets::change_bit(Facet::selected))) != 0) {
        const Cell* sel = widgets::facet(face, Facet::selected);
        if (sel != nullptr && sel->is(TypeId::integer)) {
            const int index = selected_index(face);
            // An index of -1 passes this check and clears the choice. An index past the end is
            // ignored: with 3 entries, selected 5 gives 4 and leaves the box as it was.
            if (index < gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr))
                gtk_combo_box_set_active(combo, index);
        } else if (!typed) {
            gtk_combo_box_set_active(combo, -1);
        }
    }
    if ((bits & (widgets::change_bit(Facet::color) | widgets::change_bit(Facet::font))) != 0)
        set_widget_colours(GTK_WIDGET(combo), face);
}

// A non-negative index reads that row. Otherwise an editable box returns its entry text, even when
// empty, and a plain box returns its active row, or fails with none.
bool drop_text(std::int32_t widget, std::int32_t index, std::string& out) {
    GtkComboBox* combo = combo_of(widget);
    if (index >= 0) {
        if (index >= gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr)) return false;
        out = row_text(gtk_combo_box_get_model(combo), index);
        return true;
    }
    if (gtk_combo_box_get_has_entry(combo)) {
        out = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo))));
        return true;
    }
    const int active = gtk_combo_box_get_active(combo);
    if (active < 0) return false;
    out = row_text(gtk_combo_box_get_model(combo), active);
    return true;
}

// --- Entries changed in place ------------------------------------------------------

// The entries of a list widget or a choice box.
struct Rows {
    GtkListStore* store = nullptr;        // a list view's
    GtkComboBoxText* combo = nullptr;     // a choice box's

    int count() const {
        return gtk_tree_model_iter_n_children(store != nullptr ? GTK_TREE_MODEL(store)
                                                               : gtk_combo_box_get_model(GTK_COMBO_BOX(combo)),
                                              nullptr);
    }
    void insert(int at, const std::string& text) const {
        if (store != nullptr) gtk_list_store_insert_with_values(store, nullptr, at, 0, text.c_str(), -1);
        else gtk_combo_box_text_insert_text(combo, at, text.c_str());
    }
    void remove(int at) const {
        if (combo != nullptr) return gtk_combo_box_text_remove(combo, at);
        GtkTreeIter it;
        if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &it, nullptr, at)) gtk_list_store_remove(store, &it);
    }
};

// Text lists use their view's store. Every other kind is taken as a GtkComboBoxText.
Rows rows_of(std::int32_t widget) {
    Rows rows;
    if (widgets::get(widget)->type == FaceType::text_list) rows.store = GTK_LIST_STORE(gtk_tree_view_get_model(view_of(widget)));
    else rows.combo = GTK_COMBO_BOX_TEXT(native(widget));
    return rows;
}

// The text values among the cells from..to (absolute indexes) of a block.
int texts_in(const Cell& blk, std::int32_t from, std::int32_t to) {
    int n = 0;
    for (std::int32_t i = std::max(from, 0); i < to; ++i)
        if (widgets::string_like(*block::get_cell(blk, i))) ++n;
    return n;
}

// True only for a word, of any word type, spelled as one of names.
bool is_action(const Cell& action, std::initializer_list<const char*> names) {
    if (!word::is_any_word(action.type())) return false;
    for (const char* n : names)
        if (text::is_word(action, n)) return true;
    return false;
}

}  // namespace

// Mirrors an in-place change of the shown series row by row, under Quiet. Anything it cannot
// follow safely falls back to a full refill: other data, a negative index or part, an unknown
// action, or counts that disagree.
void change_list(std::int32_t widget, const Cell& face, const Cell& series, const Cell& action, std::int32_t index,
                 std::int32_t part) {
    const widgets::Widget* w = widgets::get(widget);
    if (w == nullptr || w->native == nullptr) return;
    const Quiet quiet;
    const Cell* data = widgets::facet(face, Facet::data);
    const Rows rows = rows_of(widget);
    const auto whole = [&] {
        if (w->type == FaceType::text_list) apply_list(widget, face, widgets::change_bit(Facet::data));
        else apply_drop(widget, face, widgets::change_bit(Facet::data));
    };
    // the entries follow the change one by one when they showed the data before it
    const bool same = data != nullptr && (data->is(TypeId::block) || data->is(TypeId::hash)) &&
                      series.is(data->type()) && series.series_node() == data->series_node();
    // whole returns void, so this calls it and leaves in one step.
    if (!same || index < 0 || part < 0) return whole();
    const Cell d = *data;
    const std::int32_t head = d.series_head();
    // For example, with head 2, 5 cells, index 4 and part 9: tail is 7, end is min(13, 7) = 7, and
    // at counts the texts in cells 2 and 3.
    const std::int32_t tail = head + block::count_from_head(d);
    const int total = texts_in(d, head, tail);
    const int at = texts_in(d, head, index);
    const std::int32_t end = std::min(index + part, tail);
    if (is_action(action, {"remove", "take", "clear"})) {
        const int going = texts_in(d, index, end);
        // Removal is followed only while the cells to go are still in the data: the rows must
        // match the data's texts exactly.
        if (rows.count() != total || index < head) return whole();
        // Each removal shifts later rows up, so the same position is removed going times: going 2
        // at 1 drops rows 1 and 2.
        for (int k = 0; k < going; ++k) rows.remove(at);
    } else if (is_action(action, {"inserted", "appended"})) {
        // Insertion is followed only when the new cells are already in the data: existing rows
        // plus the new texts must equal the total.
        if (rows.count() + texts_in(d, index, end) != total || index < head) return whole();
        int place = at;
        // Only string-like inserted cells take a row, and place advances only for them, keeping
        // the rows in the data's order.
        for (std::int32_t i = index; i < end; ++i) {
            const Cell* c = block::get_cell(d, i);
            if (widgets::string_like(*c)) rows.insert(place++, string::utf8_of(*c));
        }
    } else {
        return whole();
    }
    // Row changes can move or drop the view's selection, so the face's choice is shown again.
    // Choice boxes are left as they are.
    if (w->type == FaceType::text_list) show_list_selection(widget, face);
}

// Each kind bundles its make, apply and text functions for the face table.
const Kind list_kind{make_list, apply_list, list_text};
const Kind drop_kind{make_drop, apply_drop, drop_text};

}  // namespace kiv::gtk_faces
