// The text-mode host: the services the console's language-level code needs
// in a terminal (printing to standard output, the global ask on standard
// input, the window title, system/console/size).
#pragma once

#include "runtime/startup/embed.h"

namespace kiv::host {

// The console's boot image (the values the library's, the GUI engine's, the
// GUI console's and the console's Kiv sources leave, made at build time) and
// what the host sets up once it is loaded.
embed::Host text_console();
// Gives the routines of those sources their code (the text-mode services:
// read-console-line, console-title) and the GUI console's (add-gui-print,
// get-caret-blink-time). Call before the runtime boots.
void add_routines();

}  // namespace kiv::host
