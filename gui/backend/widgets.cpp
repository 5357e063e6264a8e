/*
 * Keeps a table of widgets indexed by small integers, each tied to its face object through a slot
 * in the slot pool, and reads a face's facets by symbol. add reuses freed indexes before growing
 * the table, and remove frees the slot and queues the index for reuse, so an index can later name
 * a different widget; of_face guards against that by comparing contexts. Parent indexes form a
 * tree: root_of and face_up walk upward, while subtree scans every entry and lists descendants
 * deepest first. install_event_services hands face_up, window_face and the display scale factor to
 * the event code.
 */
#include "gui/backend/widgets.h"

#include "gui/backend/toolkit.h"
#include "gui/backend/units.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/event.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/slot_pool.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kiv::widgets {

namespace {

// Index 0 stays unused: 0 names no widget.
std::vector<Widget> table(1);
// Indexes released by remove; add takes the most recently freed one first.
std::vector<std::int32_t> free_indexes;

// Indexed by the numeric Facet value in facet_symbol, so the order here must follow the Facet
// enumeration.
constexpr std::array<const char*, facet_count> facet_names{
    "type", "offset", "size", "text", "image", "color", "menu", "data", "enabled?", "visible?",
    "selected", "flags", "options", "parent", "pane", "state", "rate", "edge", "para", "font",
    "actors", "extra", "draw",
};

struct FlagName {
    const char* name;
    std::uint32_t bit;
};
// Maps each flag word to its face_flag bit; flags_of ORs these together.
constexpr std::array<FlagName, 15> flag_names{{
    {"all-over", face_flag::all_over}, {"focusable", face_flag::focusable},
    {"tri-state", face_flag::tri_state}, {"scrollable", face_flag::scrollable},
    {"password", face_flag::password}, {"no-sync", face_flag::no_sync},
    {"fullscreen", face_flag::fullscreen}, {"popup", face_flag::popup}, {"modal", face_flag::modal},
    {"resize", face_flag::resize}, {"no-buttons", face_flag::no_buttons}, {"no-max", face_flag::no_max},
    {"no-min", face_flag::no_min}, {"no-title", face_flag::no_title}, {"no-border", face_flag::no_border},
}};

// Symbols are made on first request; an id of 0 means this facet's symbol has not been made yet.
symbol::SymbolId facet_symbol(Facet f) {
    static std::array<symbol::SymbolId, facet_count> ids{};
    auto& id = ids[static_cast<std::size_t>(f)];
    if (id == 0) id = symbol::make(facet_names[static_cast<std::size_t>(f)]);
    return id;
}

std::uint32_t flag_of_word(const Cell& word) {
    static std::array<symbol::SymbolId, flag_names.size()> ids{};
    // All flag symbols are made together on the first call, with ids[0] still 0 marking that none
    // are made. Aliases are resolved on both sides, so an alias of a flag word matches too. An
    // unknown word gives 0.
    if (ids[0] == 0)
        for (std::size_t i = 0; i < flag_names.size(); ++i)
            ids[i] = symbol::resolve_alias(symbol::make(flag_names[i].name));
    const symbol::SymbolId s = symbol::resolve_alias(word.word_symbol());
    for (std::size_t i = 0; i < flag_names.size(); ++i)
        if (ids[i] == s) return flag_names[i].bit;
    return 0;
}

// Face of the topmost live ancestor; false when the widget is not live or that root has no object
// face.
bool window_face(std::int32_t widget, Cell& out) { return face_of(root_of(widget), out); }

// Walks up the parent chain to the nearest widget with an object face; a parent of 0 or a freed
// index ends the walk.
bool face_up(std::int32_t widget, Cell& out) {
    for (std::int32_t w = widget; get(w) != nullptr; w = get(w)->parent)
        if (face_of(w, out)) return true;
    return false;
}

// Static so the address handed to event::install stays valid.
const event::Services services{face_up, window_face, units::dpi_factor};

}  // namespace

// Row 0 of face_types::rows is skipped, and ids[1] still being 0 marks the table as unfilled. A
// missing or non-word type, or one matching no row, gives unknown.
FaceType type_of(const Cell& face) {
    static std::array<symbol::SymbolId, face_types::rows.size()> ids{};
    if (ids[1] == 0)
        for (std::size_t i = 1; i < ids.size(); ++i) ids[i] = symbol::resolve_alias(symbol::make(face_types::rows[i].name));
    const Cell* type = facet(face, Facet::type);
    if (type == nullptr || !word::is_any_word(type->type())) return FaceType::unknown;
    const symbol::SymbolId s = symbol::resolve_alias(type->word_symbol());
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == s) return face_types::rows[i].type;
    return FaceType::unknown;
}

// Slot 0 and freed entries are not counted: a table of size 5 with one freed index gives 5 - 1 - 1
// = 3.
std::int32_t live_count() {
    return static_cast<std::int32_t>(table.size()) - 1 - static_cast<std::int32_t>(free_indexes.size());
}

bool string_like(const Cell& value) { return is_any_string_type(value.type()); }

// Does nothing unless the face is an object with a text field.
void set_text(const Cell& face, const char* utf8, std::int32_t length) {
    if (!face.is(TypeId::object)) return;
    const NodeId ctx = face.object_context();
    const std::int32_t i = context::find_symbol(ctx, facet_symbol(Facet::text), true);
    if (i < 0) return;
    Cell text{};
    string::make_at(text, length);
    // Keeps the new string from being collected while it is filled.
    const collector::Root keep(text);
    string::append_utf8(text.series_node(), utf8, length);
    Cell* field = context::value_at(ctx, i);
    // The old string is released from the face's ownership before being overwritten.
    if (field->is(TypeId::string)) ownership::unset_owner_deep(*field);
    *context::value_at(ctx, i) = text;
    Cell word{};
    word::make_at(facet_symbol(Facet::text), word);
    ownership::set_owner_deep(text, face, word);
}

std::int32_t add(const Cell& face, std::int32_t parent) {
    std::int32_t index = 0;
    if (!free_indexes.empty()) {
        index = free_indexes.back();
        free_indexes.pop_back();
    } else {
        index = static_cast<std::int32_t>(table.size());
        table.emplace_back();
    }
    Widget& w = table[static_cast<std::size_t>(index)];
    // Clears anything left in a reused entry.
    w = Widget{};
    w.live = true;
    w.parent = parent;
    // A non-object face gets slot 0, for which face_of returns false.
    w.face_slot = face.is(TypeId::object) ? slot_pool::alloc_slot(face) : 0;
    return index;
}

// Index 0, an out-of-range index, or a freed entry gives nullptr.
Widget* get(std::int32_t index) {
    if (index <= 0 || index >= static_cast<std::int32_t>(table.size())) return nullptr;
    Widget& w = table[static_cast<std::size_t>(index)];
    return w.live ? &w : nullptr;
}

void remove(std::int32_t index) {
    Widget* w = get(index);
    // Removing a freed index does nothing, so it is never queued twice.
    if (w == nullptr) return;
    slot_pool::free_slot(w->face_slot);
    *w = Widget{};
    free_indexes.push_back(index);
}

bool face_of(std::int32_t index, Cell& out) {
    const Widget* w = get(index);
    if (w == nullptr || w->face_slot == 0) return false;
    // out is written even when the face turns out not to be an object.
    out = *slot_pool::slot_at(w->face_slot);
    return out.is(TypeId::object);
}

std::int32_t root_of(std::int32_t index) {
    std::int32_t root = 0;
    // Gives 0 when index itself is not live.
    for (std::int32_t w = index; get(w) != nullptr; w = get(w)->parent) root = w;
    return root;
}

// Includes index itself at depth 0. The depth limit stops the walk if the parent links form a
// cycle.
std::vector<std::int32_t> subtree(std::int32_t index) {
    std::vector<std::pair<std::int32_t, std::int32_t>> found;  // (depth below index, widget)
    for (std::int32_t i = 1; i < static_cast<std::int32_t>(table.size()); ++i) {
        std::int32_t depth = 0;
        std::int32_t w = i;
        while (w != index && get(w) != nullptr && depth < static_cast<std::int32_t>(table.size())) {
            w = get(w)->parent;
            ++depth;
        }
        if (w == index && get(i) != nullptr) found.emplace_back(depth, i);
    }
    // Deepest first, so children come before their parents: a grandchild (2), then a child (1),
    // then index (0). Widgets at the same depth are in no fixed order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::int32_t> out;
    out.reserve(found.size());
    for (const auto& [depth, widget] : found) out.push_back(widget);
    return out;
}

const Cell* facet(const Cell& face, Facet f) {
    if (!face.is(TypeId::object)) return nullptr;
    const NodeId ctx = face.object_context();
    const std::int32_t i = context::find_symbol(ctx, facet_symbol(f), true);
    return i < 0 ? nullptr : context::value_at(ctx, i);
}

// place is an offset from the state block's head; returns nullptr when the block is missing or too
// short.
Cell* state_cell(const Cell& face, StateCell place) {
    const Cell* state = facet(face, Facet::state);
    const auto i = static_cast<std::int32_t>(place);
    if (state == nullptr || !state->is(TypeId::block) || block::count_from_head(*state) <= i) return nullptr;
    return block::get_cell(*state, state->series_head() + i);
}

std::int32_t of_face(const Cell& face) {
    const Cell* h = state_cell(face, StateCell::handle);
    if (h == nullptr || !h->is(TypeId::handle)) return 0;
    const auto index = static_cast<std::int32_t>(h->handle_value());
    // The handle of a destroyed widget may name a newer one: only the widget
    // made for this face counts.
    Cell own{};
    return face_of(index, own) && own.object_context() == face.object_context() ? index : 0;
}

// Takes a single word or a block of words; entries that are not words, and unknown words, add no
// bit.
std::uint32_t flags_of(const Cell& value) {
    if (word::is_any_word(value.type())) return flag_of_word(value);
    if (!value.is(TypeId::block)) return 0;
    std::uint32_t flags = 0;
    const std::int32_t n = block::count_from_head(value);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell* c = block::get_cell(value, value.series_head() + i);
        if (word::is_any_word(c->type())) flags |= flag_of_word(*c);
    }
    return flags;
}

// Reads into 256 bytes first. If the toolkit reports a longer text, for example 300, it grows the
// buffer to 300 and reads again, keeping the smaller of the two counts. A negative count leaves
// the face unchanged.
void read_back_text(const Cell& face, std::int32_t index) {
    const std::int32_t widget = of_face(face);
    const toolkit::Toolkit* tk = toolkit::get();
    if (widget == 0 || tk == nullptr) return;
    std::string text(256, '\0');
    std::int32_t n = tk->read_text(widget, index, text.data(), static_cast<std::int32_t>(text.size()));
    if (n < 0) return;
    if (n > static_cast<std::int32_t>(text.size())) {
        text.resize(static_cast<std::size_t>(n));
        n = std::min(n, tk->read_text(widget, index, text.data(), n));
        if (n < 0) return;
    }
    set_text(face, text.data(), n);
}

void install_event_services() { event::install(&services); }

}  // namespace kiv::widgets
