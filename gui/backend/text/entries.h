// The text layer's entries in the toolkit module, which the program's half of
// the back end finds by name once the module is open. They never raise: a
// fault comes back as a value for the program to raise.
#pragma once

#include "runtime/core/cell.h"

#include <cstdint>

namespace kiv::text {

// The questions text-box-metrics asks about a face's text-box, by their
// numbers in the engine (named for its functions that ask them).
enum class Metric : std::int32_t {
    caret_to_offset = 0,        // point2D!: the top-left of the caret before character arg
    offset_to_caret = 1,        // integer!: the character at point arg, a trailing half counting the next
    line_height = 2,            // float!: the height of the line holding character arg
    size = 3,                   // point2D!: the text's width and height
    line_count = 4,             // integer!: the number of lines (also the answer to any other number)
    offset_to_char = 5,         // integer!: the character at point arg
    caret_to_lower_offset = 6,  // point2D!: the lower end of the caret before character arg
};

// Answers a text-box-metrics query about a rich-text face whose text is a
// string (its box laid out again when its handles block asks for it):
//   void kiv_gui_text_metrics(const Cell* face, const Cell* arg, std::int32_t query,
//                             Cell* result, Cell* fault)
// fault: none, or the face's style block at the value that is not of the
// dialect (result is then none).
inline constexpr const char* metrics_entry = "kiv_gui_text_metrics";
using MetricsEntry = void (*)(const Cell* face, const Cell* arg, std::int32_t query, Cell* result, Cell* fault);

// The size of text (a string!) as the face shows it, in its font: a drawn
// face (base, rich-text, window, panel) lays it out in its size and para,
// any other on one line per line of the text:
//   void kiv_gui_text_size(const Cell* face, const Cell* text, Cell* result)
inline constexpr const char* size_entry = "kiv_gui_text_size";
using SizeEntry = void (*)(const Cell* face, const Cell* text, Cell* result);

}  // namespace kiv::text
