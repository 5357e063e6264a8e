// The text layer's services in the toolkit module (text_metrics and text_size
// of its table, where toolkit.h says what they do). They never raise: a fault
// comes back as a value for the program to raise.
#pragma once

#include "runtime/core/cell.h"

#include <cstdint>

namespace kiv::text {

void metrics_service(const Cell* face, const Cell* arg, std::int32_t query, Cell* result, Cell* fault);
void size_service(const Cell* face, const Cell* string, Cell* result);

}  // namespace kiv::text
