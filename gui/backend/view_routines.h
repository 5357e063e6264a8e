// The view routines: the code behind the routine! fields of
// system/view/platform, the event routines send-event-os and find-flag?,
// and the back end's start-up. Each reads its arguments as its spec types
// them and leaves its result in args[0]. A routine that needs a display
// raises access no-display when there is none.
#pragma once

#include "runtime/core/cell.h"

namespace kiv::view_routines {

// With the recording toolkit, prints the routine's name and its arguments.
void record_call(const char* name, const Cell* args, int count);

// Enters every routine in the routine table (before the runtime boots).
void add_all();
// Runs the platform's init unless it has run (the screens are none until
// then): text is measured in the fonts and at the scale it sets, and with a
// display the toolkit starts. Errors pass on to the caller.
void start_platform();

}  // namespace kiv::view_routines
