// The toolkit under the GUI: the GTK module (kiv-gtk.so beside the program,
// opened with dlopen at the first GUI use) or the recording toolkit that
// tests select with KIV_GUI=record, which needs no display. The program
// enters the module by one door, its Services table (kiv_gui_services, the
// one name it looks up): the toolkit table, through which the in-process half
// of the back end reaches windows and names them by their widget index, and
// the module's other services beside it. The module reaches the runtime
// through the program's exported kiv:: functions (exports.list, the one list
// of them; a test checks at build time that it holds every one the module
// calls).
#pragma once

#include "gui/backend/widgets.h"
#include "runtime/core/cell.h"

#include <cstdint>

namespace kiv::dialogs {
struct Request;
}
namespace kiv::draw {
struct Failure;
}
namespace kiv::font_chooser {
struct Font;
}
namespace kiv::menus {
struct Item;
}

namespace kiv::toolkit {

// What start-up publishes of the desktop.
struct Metrics {
    double dpi_factor = 1.0;        // monitor scale times font DPI over 96
    std::int32_t dpi = 96;
    std::int32_t scroller_width = 16;
    std::int32_t scroller_height = 16;
    std::uint32_t text = 0x000000;  // colours packed r | g << 8 | b << 16
    std::uint32_t window = 0xFFFFFF;
    std::uint32_t panel = 0xF0F0F0;
    char font_name[64] = "Sans";
    double font_size = 10.0;        // points
    std::int32_t version_major = 0;
    std::int32_t version_minor = 0;
};

struct Screen {
    std::int32_t x, y, width, height;  // pixels
    double scale;
    std::int32_t id;                   // the same monitor keeps its id
};

// The widget to make for a face: its place in its parent (a window's on the
// screen) and size, in pixels.
struct WidgetSpec {
    std::int32_t x, y, width, height;
    std::uint32_t face_flags;
    widgets::FaceType type;
    std::int32_t parent;  // the parent's widget, 0 for a top-level window
};

// The fields of a scroller object, by place: update-scroller names the one
// that changed by its place.
enum class ScrollerField : std::int32_t {
    position, page_size, min_size, max_size, visible_q, vertical_q, parent,
};

// A scroll bar of a scrollable face, as its scroller object says: what
// changed (the position; the page size or the range, which set both; the
// visibility).
struct ScrollBar {
    bool vertical;
    ScrollerField kind;
    std::int32_t position, page, minimum, maximum;
    bool visible;
};

struct Toolkit {
    const char* name;
    // Opens the display and starts the toolkit; false when it cannot.
    bool (*start)();
    // One turn of the toolkit's loop: handles what is ready, after waiting
    // for something when wait is set. Answers whether something was handled;
    // false with wait means nothing can ever come (the blocking loop ends).
    bool (*iterate)(bool wait);
    // Makes a waiting iterate return: a message was posted.
    void (*wake)();
    void (*metrics)(Metrics& out);
    // Fills up to max screens; answers how many there are.
    std::int32_t (*screens)(Screen* out, std::int32_t max);
    // The id of the screen under the mouse pointer (0 when it cannot tell).
    std::int32_t (*pointer_screen)();
    // Makes the native widget of a face (its record made, its type known)
    // and loads its content from the facets; false when it cannot.
    bool (*make_widget)(std::int32_t widget, const WidgetSpec& spec, const Cell& face);
    void (*show)(std::int32_t widget);
    void (*destroy)(std::int32_t widget);
    void (*redraw)(std::int32_t widget);
    // Starts the widget's timer (interval_ms above 0) or stops it (0).
    void (*set_timer)(std::int32_t widget, std::int32_t interval_ms);
    // Minimizes (36), maximizes (37) or restores (38) a window.
    void (*window_state)(std::int32_t widget, std::int32_t state);
    void (*set_dark_mode)(bool dark);
    // Applies the facets whose change bits are set to the widget.
    void (*update)(std::int32_t widget, const Cell& face, std::uint32_t bits);
    // A list's `data` series changed in place: before a removal (remove,
    // take, clear: the values at index, part of them, are to go) or after
    // any other change; the widget's entries follow.
    void (*change_list)(std::int32_t widget, const Cell& face, const Cell& series, const Cell& action,
                        std::int32_t index, std::int32_t part);
    // Sets a scroll bar of a face made with the scrollable flag.
    void (*scroll_bar)(std::int32_t widget, const ScrollBar& bar);
    // The widget's text (index -1), or the text of its list entry index, as
    // UTF-8 into out (at most capacity bytes); answers its whole length, -1
    // when there is none.
    std::int32_t (*read_text)(std::int32_t widget, std::int32_t index, char* out, std::int32_t capacity);
    // Draws commands on the paint session of widget, when one is open.
    void (*draw_face)(std::int32_t widget, const Cell& commands);
    // The face's widget as an image! into out (its size in pixels); false
    // when it cannot be rendered.
    bool (*to_image)(std::int32_t widget, const Cell& face, Cell& out);
    // Shows an error dialog with caption and text, and waits for it.
    void (*error_box)(const char* caption, const char* text);
};

// Everything the program asks of the module. Each service works without a
// display unless it says otherwise; none raises (no exception may cross
// between the program and the module, whose C++ libraries are not the same):
// a fault comes back as a value for the program to raise.
struct Services {
    // The windows' table; its start opens the display.
    const Toolkit* toolkit;

    // --- Without a display ---
    // Draws commands on image; the error that ended the pass goes to failure.
    void (*draw_image)(const Cell* image, const Cell* commands, draw::Failure* failure);
    // Answers a text-box-metrics query (a text::Metric) about a rich-text face
    // whose text is a string (its box laid out again when its handles block
    // asks for it).
    // fault: none, or the face's style block at the value that is not of the
    // dialect (result is then none).
    void (*text_metrics)(const Cell* face, const Cell* arg, std::int32_t query, Cell* result, Cell* fault);
    // The size of text (a string!) as the face shows it, in its font: a drawn
    // face (base, rich-text, window, panel) lays it out in its size and para,
    // any other on one line per line of the text.
    void (*text_size)(const Cell* face, const Cell* text, Cell* result);
    // Native widgets made and not yet destroyed (the tests count them).
    std::int32_t (*live_natives)();

    // --- The toolkit started ---
    // Runs the file chooser, modal; false when it was cancelled, else found
    // is called once for each chosen path, in the chooser's order.
    bool (*request_file)(const dialogs::Request* request, void (*found)(void* context, const char* path),
                         void* context);
    // Shows the font chooser (only fixed-pitch families with mono) starting
    // from start; true with the chosen font in chosen when the user confirms.
    bool (*choose_font)(const font_chooser::Font* start, bool mono, font_chooser::Font* chosen);
    // Shows the context menu of items at the pointer for the press at time;
    // a pick calls menus::pick(widget, data, true).
    bool (*menu_popup)(std::int32_t widget, const menus::Item* items, std::int32_t count, std::uint32_t time);
    // Puts the menu bar of items into the window (none with count 0); a pick
    // calls menus::pick(window, data, false).
    bool (*menu_bar)(std::int32_t window, const menus::Item* items, std::int32_t count);
    // Calls menus::refresh_bar(window) when the loop is next idle (once for
    // many asks).
    void (*menu_bar_later)(std::int32_t window);
    // From any thread: the GUI thread looks at the camera's frame and
    // repaints the face of widget.
    void (*camera_post)(std::int32_t widget);
    // The milliseconds between two flips of a caret, as the desktop sets
    // them; -1 when it has blinking switched off.
    std::int32_t (*caret_blink_time)();
    // Paints the window that holds widget at once, without running the loop
    // (nothing but the paint happens); nothing while a paint is under way.
    void (*paint_now)(std::int32_t widget);
};

// What start-up publishes when no toolkit tells: the fields' defaults, with
// GTK's version as the build found it.
Metrics default_metrics();

// The toolkit in use, started at the first call: the recording one when
// KIV_GUI is "record", else the module when a display opens; null when
// neither can be had (the answer is kept).
const Toolkit* get();
// True when the recording toolkit is in use.
bool recording();
// The recording toolkit.
const Toolkit& recorder();

// The module's services, the module being opened at the first call without
// starting the toolkit (drawing on images needs no display); null when it
// cannot be opened (the answer is kept).
const Services* services();
// The same for a routine that cannot go on without them: the access error
// cannot-open when the module is missing.
const Services& needed_services();

}  // namespace kiv::toolkit

// The module's one entry: its services.
extern "C" const kiv::toolkit::Services* kiv_gui_services();
