// The GUI layer's entry for the host: its routines, registered before the
// runtime boots, the platform's version, published at start-up, and the
// start of the GUI when the program runs with a display. The engine's words
// come with the host's boot image; only the toolkit waits for a routine
// that needs it.
#pragma once

namespace kiv::gui {

// Enters the GUI's routines in the routine table. Call before the runtime
// boots.
void add_routines();
// Enters draw-image (called by add_routines).
void add_draw_routine();
// Sets system/view/platform/version to GTK's version as the build found it
// (major.minor.0), which text mode gives without opening the toolkit; the
// platform's init puts the running toolkit's in its place.
void publish_version();
// Starts the GUI at start-up (a display and no --cli): the toolkit, then
// the platform's init (metrics, screens, fonts). False, with nothing raised
// or printed, when the display cannot be opened: the program goes on in text
// mode.
bool start();

}  // namespace kiv::gui
