// What the draw dialect gives back when an error ends a pass (the module's
// draw_image service fills it in), without the Cairo headers: the program's
// half of the back end includes this.
#pragma once

#include "runtime/core/cell.h"
#include "runtime/core/raise.h"

namespace kiv::draw {

// The error that ended a pass (id null: none). The pass never raises: its
// code runs in the toolkit module, whose C++ library is not the program's,
// so no exception may cross between them; the program raises it.
struct Failure {
    ErrorCategory category = ErrorCategory::script;
    const char* id = nullptr;
    Cell arg{};  // the draw block at the bad value
};

}  // namespace kiv::draw
