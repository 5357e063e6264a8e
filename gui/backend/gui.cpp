/*
 * Registers the GUI's routines, publishes the build's toolkit version as a three-byte tuple, and
 * starts the toolkit and platform, sending fatal error reports to the toolkit's box after start-up
 * succeeds.
 */
#include "gui/backend/gui.h"

#include "gui/backend/dialogs.h"
#include "gui/backend/toolkit.h"
#include "gui/backend/view_routines.h"

#include "runtime/core/raise.h"
#include "runtime/core/runtime_error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/system_object.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/evaluator/callback.h"

#include <cstdint>

namespace kiv::gui {

void add_routines() {
    add_draw_routine();
    dialogs::add_routines();  // before the table's placeholders for them
    view_routines::add_all();
}

void publish_version() {
    const toolkit::Metrics defaults = toolkit::default_metrics();
    // Each part is cut to one byte and the third is always 0, so a toolkit version 3.24 gives the
    // tuple 3.24.0.
    const std::uint8_t version[3] = {static_cast<std::uint8_t>(defaults.version_major),
                                     static_cast<std::uint8_t>(defaults.version_minor), 0};
    Cell v{};
    tuple::make_at(v, version, 3);
    system_object::set_field("view/platform/version", v);
}

namespace {

// The reports of fatal errors show in the toolkit's error box as well.
void error_box(const char* caption, const char* text) {
    if (const toolkit::Toolkit* tk = toolkit::get()) tk->error_box(caption, text);
}

}  // namespace

bool start() {
    if (toolkit::get() == nullptr) return false;
    Cell error;
    // A raise in the platform's init is caught into error, so start returns false instead of
    // unwinding further.
    if (!callback::guarded([] { view_routines::start_platform(); }, error)) return false;
    // Set only after a successful start, so a failed start leaves fatal reports without the
    // toolkit's box.
    runtime::set_report_box(error_box);
    return true;
}

}  // namespace kiv::gui
