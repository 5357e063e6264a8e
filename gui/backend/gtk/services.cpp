// The module's one entry: the table of its services, the toolkit table first.
#include "gui/backend/gtk/services.h"

#include "gui/backend/draw/draw.h"
#include "gui/backend/gtk/faces.h"
#include "gui/backend/text/entries.h"

// Returns the address of a function-local static table, built on the first call and kept for the
// program's life, so every call gives the same pointer.
extern "C" const kiv::toolkit::Services* kiv_gui_services() {
    using namespace kiv;
    // Entries are set by position and must follow the field order of toolkit::Services. The lambda
    // adapts draw_on_image to the table's pointer signature and reports its result through
    // failure.
    static const toolkit::Services services{
        &gtk_services::toolkit_table(),
        [](const Cell* image, const Cell* commands, draw::Failure* failure) {
            *failure = draw::draw_on_image(*image, *commands, draw::OnError::give);
        },
        text::metrics_service,
        text::size_service,
        gtk_faces::live_natives,
        gtk_services::request_file,
        gtk_services::choose_font,
        gtk_services::menu_popup,
        gtk_services::menu_bar,
        gtk_services::menu_bar_later,
        gtk_services::camera_post,
        gtk_services::caret_blink_time,
        gtk_services::paint_now,
    };
    return &services;
}
