// The camera's state machine and its widgets' records. The V4L2 side (the
// devices and the streaming thread) is in camera_v4l2.cpp, the frame formats
// in camera_frames.cpp.
#include "gui/backend/camera.h"

#include "gui/backend/camera_v4l2.h"
#include "gui/backend/toolkit.h"
#include "gui/backend/widgets.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/startup/embed.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

namespace kiv::camera {

// The pixels are refilled with opaque black (0xFF000000), so a frame read before any delivery
// shows black rather than transparent; for example, 640 x 480 gives 307200 words.
void Frame::resize(std::int32_t w, std::int32_t h) {
    width = w;
    height = h;
    pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xFF000000u);
}

// --- The state machine ---------------------------------------------------------

bool deliver(Frame& frame, Fill fill, void* context) {
    // A frame is taken only from armed. The CAS to copying races with the GUI's CAS from armed to
    // idle in wait_for_frame, so exactly one side wins. When the GUI has not armed the record, or
    // has already given up or holds a ready frame, the frame is dropped and false is returned.
    std::int32_t expected = armed;
    if (!frame.state.compare_exchange_strong(expected, copying, std::memory_order_acq_rel)) return false;
    // fill writes while the state is copying. The GUI side only waits while it sees copying and
    // reads pixels only after it sees ready.
    fill(context, frame.pixels.data(), frame.width, frame.height);
    // Ready is stored only after fill has returned, so a GUI thread that loads ready also sees the
    // written pixels.
    frame.state.store(ready, std::memory_order_seq_cst);
    return true;
}

// The bytes and their length travel as the context of a capture-less lambda, which converts to the
// plain Fill function pointer.
bool deliver_bytes(Frame& frame, const std::uint8_t* bytes, std::size_t length) {
    struct Bytes {
        const std::uint8_t* data;
        std::size_t length;
    } source{bytes, length};
    return deliver(
        frame,
        [](void* context, std::uint32_t* pixels, std::int32_t width, std::int32_t height) {
            const auto* from = static_cast<const Bytes*>(context);
            // At most width x height x 4 bytes are copied; 640 x 480 gives 1228800. A shorter
            // buffer leaves the rest of the pixels as they were.
            const std::size_t room = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
            std::memcpy(pixels, from->data, std::min(from->length, room));
        },
        &source);
}

// This must run on the GUI thread only. It blocks that thread for up to the timeout.
bool wait_for_frame(Frame& frame, double timeout) {
    using namespace std::chrono_literals;
    // Arming is what lets deliver take the next frame. Any frame offered before this point is
    // dropped.
    frame.state.store(armed, std::memory_order_seq_cst);
    // waited counts nominal 10 ms steps rather than measured time. With a timeout of 3.0 the loop
    // makes about 300 sleeps, and it stops early once the frame is ready or the stream has ended.
    for (double waited = 0.0; frame.state.load() != ready && !frame.ended.load() && waited <= timeout; waited += 0.01)
        std::this_thread::sleep_for(10ms);
    // Disarm; when the stream claimed the frame first, it is being copied: wait for it.
    std::int32_t expected = armed;
    // The CAS succeeds only when no frame was claimed, such as after a timeout or an ended stream.
    // When it fails, the stream owns the frame (copying) or has finished it (ready), and the 1 ms
    // spin lets a copy in progress finish before the pixels are read.
    if (!frame.state.compare_exchange_strong(expected, idle, std::memory_order_acq_rel))
        while (frame.state.load() == copying) std::this_thread::sleep_for(1ms);
    // True only in ready. The caller must then call release, or deliver refuses all later frames.
    return frame.state.load() == ready;
}

// From idle, deliver rejects frames until the next arm.
void release(Frame& frame) { frame.state.store(idle, std::memory_order_seq_cst); }

namespace {

// An image! of the frame's pixels, opaque.
void image_of(const Frame& frame, Cell& out) {
    // The image takes the frame's size; after resize, frame.pixels.size() equals width x height,
    // so the loop fills it exactly.
    image::make_at(out, frame.width, frame.height, 0xFF000000u);
    std::uint32_t* to = image::pixels(out);
    // The alpha byte is forced to 0xFF because delivered bytes may carry any value there.
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) to[i] = frame.pixels[i] | 0xFF000000u;
}

}  // namespace

void grab(Frame& frame, double timeout, Cell& out) {
    // out is set to none first, so every early return below leaves none.
    none::make_at(out);
    // A frame never resized has no buffer to wait on.
    if (frame.width <= 0 || frame.height <= 0) return;
    if (wait_for_frame(frame, timeout)) image_of(frame, out);
    // Release also runs when nothing arrived; the state is then already idle.
    release(frame);
}

// --- Camera widgets ---------------------------------------------------------------

namespace {

struct Camera {
    // The order matches enumerate's numbering; the 1-based `selected` indexes this list minus one.
    std::vector<Device> devices;
    std::unique_ptr<Capture> capture;  // the device streaming, if any
};

// The function-local static map, keyed by widget number, is built on first use and owns every
// record.
std::map<std::int32_t, std::unique_ptr<Camera>>& cameras() {
    static std::map<std::int32_t, std::unique_ptr<Camera>> all;
    return all;
}

// Null for a widget whose init found no devices, that was never set up, or that was freed.
Camera* camera_of(std::int32_t widget) {
    const auto it = cameras().find(widget);
    return it != cameras().end() ? it->second.get() : nullptr;
}

// The face's facet, writable.
Cell* facet_of(std::int32_t widget, widgets::Facet f) {
    // The face is looked up from the widget each time; the const_cast makes the facet cell
    // writable.
    Cell face{};
    if (!widgets::face_of(widget, face)) return nullptr;
    return const_cast<Cell*>(widgets::facet(face, f));
}

// Null with the recording toolkit or without a toolkit module. Captures made then get no post
// function.
Post post_function() {
    if (toolkit::recording()) return nullptr;
    const toolkit::Services* module = toolkit::services();
    return module != nullptr ? module->camera_post : nullptr;
}

// Streams device number index (from 0) of the camera, or nothing when the
// index is out of range; a failure to start is printed.
void open_device(std::int32_t widget, Camera& camera, std::int64_t index) {
    camera.capture.reset();  // the running stream stops first
    // The -1 passed for an unset or non-integer `selected` lands here, so the stream stays
    // stopped.
    if (index < 0 || index >= static_cast<std::int64_t>(camera.devices.size())) return;
    auto capture = std::make_unique<Capture>(widget, post_function());
    std::string fault;
    // The capture is moved into the record only when start succeeds. After a failure, capture
    // stays null and grab_image answers none.
    if (!capture->start(camera.devices[static_cast<std::size_t>(index)].path, fault)) {
        embed::print(fault, true);
        return;
    }
    camera.capture = std::move(capture);
}

}  // namespace

// A null folder under the recording toolkit skips enumeration, so no device is found.
void init(std::int32_t widget, const Cell& face) { init_from(widget, face, toolkit::recording() ? nullptr : "/dev"); }

void init_from(std::int32_t widget, const Cell& face, const char* folder) {
    // Any earlier record and its stream go first, even when this set-up then fails.
    cameras().erase(widget);
    std::vector<Device> devices;
    if (folder != nullptr && !enumerate(folder, devices)) {
        embed::print("Error Creating Device Enumerator", true);
        return;
    }
    if (devices.empty()) {
        embed::print("No video capture hardware", true);
        return;
    }
    auto camera = std::make_unique<Camera>();
    camera->devices = std::move(devices);
    // A `data` that is not a block is replaced by a new block with room for one name per device.
    Cell* data = const_cast<Cell*>(widgets::facet(face, widgets::Facet::data));
    if (data != nullptr) {
        if (!data->is(TypeId::block)) {
            Cell list{};
            block::make_at(list, static_cast<std::int32_t>(camera->devices.size()));
            *const_cast<Cell*>(widgets::facet(face, widgets::Facet::data)) = list;
        }
        // The facet is read again after the possible write, and held as a collector root while the
        // loop allocates the name strings.
        const Cell list = *widgets::facet(face, widgets::Facet::data);
        const collector::Root keep(list);
        for (const Device& d : camera->devices) {
            Cell name{};
            // The string has room for one more than the card name.
            string::make_at(name, static_cast<std::int32_t>(d.card.size()) + 1);
            string::append_utf8(name.series_node(), d.card.data(), static_cast<std::int32_t>(d.card.size()));
            block::append_copy(list, name);
        }
    }
    // The reference is taken before the move empties `camera`. The record's address stays the
    // same, since the map's unique_ptr owns it.
    Camera& made = *camera;
    cameras()[widget] = std::move(camera);
    // `selected` is 1-based. A value of 1 opens devices[0], and 0 gives -1, which opens nothing.
    if (const Cell* selected = widgets::facet(face, widgets::Facet::selected); selected != nullptr && selected->is(TypeId::integer))
        open_device(widget, made, static_cast<std::int64_t>(selected->int_value()) - 1);
}

void select(std::int32_t widget, const Cell& selected) {
    Camera* camera = camera_of(widget);
    if (camera == nullptr) return;
    // Any non-integer value passes -1, which stops the stream.
    open_device(widget, *camera, selected.is(TypeId::integer) ? static_cast<std::int64_t>(selected.int_value()) - 1 : -1);
}

// Erasing the record destroys its capture along with it.
void free(std::int32_t widget) { cameras().erase(widget); }

void grab_image(std::int32_t widget, Cell& out) {
    none::make_at(out);
    Camera* camera = camera_of(widget);
    if (camera == nullptr || camera->capture == nullptr) return;
    // This blocks the GUI thread for up to grab_timeout (3 s) when no frame comes.
    grab(camera->capture->frame(), grab_timeout, out);
}

void take_frame(std::int32_t widget) {
    Camera* camera = camera_of(widget);
    if (camera == nullptr || camera->capture == nullptr) return;
    // This runs before the ready check, so it is reached on every post, including posts for a
    // preview picture only.
    camera->capture->posted_taken();
    Frame& frame = camera->capture->frame();
    // Without a ready frame the state is left as it is and nothing is released.
    if (frame.state.load() != ready) return;
    // Only a face whose `image` is none receives the frame. The facet is looked up again after
    // image_of has made the image, instead of reusing the first pointer.
    if (const Cell* image = facet_of(widget, widgets::Facet::image); image != nullptr && image->is(TypeId::none)) {
        Cell made{};
        image_of(frame, made);
        if (Cell* place = facet_of(widget, widgets::Facet::image)) *place = made;
    }
    // The frame returns to idle even when `image` was already set, so that frame is dropped.
    release(frame);
}

bool with_preview(std::int32_t widget, Paint paint, void* context) {
    Camera* camera = camera_of(widget);
    // False without a record or a running stream; otherwise the capture's own answer.
    return camera != nullptr && camera->capture != nullptr && camera->capture->with_preview(paint, context);
}

// The count includes records whose stream is stopped.
std::size_t count() { return cameras().size(); }

}  // namespace kiv::camera
