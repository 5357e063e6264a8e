// The text layer's services in the toolkit module (text_metrics and text_size
// of its table, where toolkit.h says what they do). They never raise: a fault
// comes back as a value for the program to raise.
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

void metrics_service(const Cell* face, const Cell* arg, std::int32_t query, Cell* result, Cell* fault);
void size_service(const Cell* face, const Cell* string, Cell* result);

}  // namespace kiv::text
