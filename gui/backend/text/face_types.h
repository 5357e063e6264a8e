// The face types the back end knows: one row each, the one list of them. A
// row names the type's word, the widget family whose `Kind` (a family file in
// gui/backend/gtk/) makes its widget, and how the back end treats its facets.
// Standard headers only, in the lowest GUI layer: every layer above reads it.
// A new type is its enumerator and its row; a new family adds its kind to
// gtk/faces.cpp's `kinds`, made in its family file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv::face_types {

// ORDER FACE-TYPES
enum class FaceType : std::uint8_t {
    unknown, window, panel, group_box, tab_panel, base, rich_text, button, toggle, check, radio,
    field, area, text, text_list, drop_list, drop_down, progress, slider, scroller, calendar,
    camera, screen,
};

// The widget families: one `Kind` each in the toolkit module, which makes
// and updates the widgets of its types. ORDER FACE-FAMILIES
enum class Family : std::uint8_t {
    none,   // no widget: a screen, or a word that names no type
    window,
    drawn,  // an area the program paints: panel, base, rich-text, camera
    group_box, tab_panel, button, toggle, check, radio, field, area, text, list, drop, progress,
    slider, scroller, calendar,
};
inline constexpr std::size_t family_count = 18;
static_assert(static_cast<std::size_t>(Family::calendar) + 1 == family_count);

enum class Align : std::uint8_t { start, middle, end };  // left/top, center/middle, right/bottom

// What a face's data is to its widget.
enum class Data : std::uint8_t {
    value,          // the widget's state, or the program's own
    entries,        // the entries it lists
    typed_entries,  // the entries it lists, beside a text the user types (a chosen one becomes the text)
    tabs,           // its tabs' titles
};

// When a face's text breaks at its width.
enum class Wrap : std::uint8_t {
    never,
    by_para,      // when its para's wrap? is true
    or_ellipsis,  // when its para's wrap? is true; with a para that says no, a long line ends in "..."
    unless_para,  // always without a para, else as its para's wrap? says
};

struct Row {
    FaceType type;
    std::string_view name;  // the face's `type` word
    Family family;
    bool drawn;       // painted by the program (its colour, draw block and text), not by a native widget
    bool takes_para;  // shows its text by its para: a para change repaints it
    Align align;      // where its text sits across and down when its para does not say
    Align v_align;
    Wrap wrap;
    Data data;
    bool styled;      // keeps a text-box of its text and styles, which metrics are asked of
};

// By FaceType. ORDER FACE-TYPES
inline constexpr std::array<Row, 23> rows = [] {
    using enum FaceType;
    using enum Align;
    using enum Wrap;
    using D = Data;
    using F = Family;
    constexpr bool yes = true, no = false;
    return std::array<Row, 23>{{
        // type     name         family        drawn para align   v-align wrap         data              styled
        {unknown,   "",          F::none,      no,  no,  start,  start,  never,       D::value,         no},
        {window,    "window",    F::window,    yes, no,  start,  start,  never,       D::value,         no},
        {panel,     "panel",     F::drawn,     yes, no,  start,  start,  never,       D::value,         no},
        {group_box, "group-box", F::group_box, no,  no,  start,  start,  never,       D::value,         no},
        {tab_panel, "tab-panel", F::tab_panel, no,  no,  start,  start,  never,       D::tabs,          no},
        {base,      "base",      F::drawn,     yes, yes, middle, middle, by_para,     D::value,         no},
        {rich_text, "rich-text", F::drawn,     yes, yes, start,  start,  unless_para, D::value,         yes},
        {button,    "button",    F::button,    no,  yes, middle, middle, never,       D::value,         no},
        {toggle,    "toggle",    F::toggle,    no,  yes, middle, middle, never,       D::value,         no},
        {check,     "check",     F::check,     no,  yes, start,  middle, never,       D::value,         no},
        {radio,     "radio",     F::radio,     no,  yes, start,  middle, never,       D::value,         no},
        {field,     "field",     F::field,     no,  yes, start,  start,  by_para,     D::value,         no},
        {area,      "area",      F::area,      no,  yes, start,  start,  by_para,     D::value,         no},
        {text,      "text",      F::text,      no,  yes, start,  start,  or_ellipsis, D::value,         no},
        {text_list, "text-list", F::list,      no,  no,  start,  start,  never,       D::entries,       no},
        {drop_list, "drop-list", F::drop,      no,  no,  start,  start,  never,       D::entries,       no},
        {drop_down, "drop-down", F::drop,      no,  no,  start,  start,  never,       D::typed_entries, no},
        {progress,  "progress",  F::progress,  no,  no,  start,  start,  never,       D::value,         no},
        {slider,    "slider",    F::slider,    no,  no,  start,  start,  never,       D::value,         no},
        {scroller,  "scroller",  F::scroller,  no,  no,  start,  start,  never,       D::value,         no},
        {calendar,  "calendar",  F::calendar,  no,  no,  start,  start,  never,       D::value,         no},
        {camera,    "camera",    F::drawn,     no,  no,  start,  start,  never,       D::value,         no},
        {screen,    "screen",    F::none,      no,  no,  start,  start,  never,       D::value,         no},
    }};
}();

constexpr bool in_order() {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (static_cast<std::size_t>(rows[i].type) != i) return false;
    return rows.back().type == FaceType::screen;
}
static_assert(in_order(), "the face types' rows follow FaceType");

// The row of a type.
constexpr const Row& row(FaceType t) { return rows[static_cast<std::size_t>(t)]; }
// True for the types whose data is the entries they list.
constexpr bool lists_entries(FaceType t) { return row(t).data == Data::entries || row(t).data == Data::typed_entries; }

}  // namespace kiv::face_types
