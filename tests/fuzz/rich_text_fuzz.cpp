// libFuzzer target: any text loaded as a block, taken twice: as rich-text
// dialect source (rtd-layout makes a rich-text face of it), and as a
// rich-text face's style block over a fixed text. Each face answers the
// text-box questions (carets, hits, line heights, extent, line count) with
// indexes the block supplies too, and is drawn on a 64x64 image by the draw
// dialect's text command. The GUI engine runs on the recording toolkit; the
// text-box and the draw pass are linked in, as the toolkit module holds them.
// Any language error is a fine answer; a crash, hang, out-of-bounds access,
// undefined arithmetic or unbounded memory is a fault. Run with
// -dict=tests/fuzz/rich_text.dict.
#include "gui/backend/draw/draw.h"
#include "gui/backend/gui.h"
#include "gui/backend/text/face_box.h"

#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/none.h"
#include "runtime/evaluator/callback.h"
#include "runtime/core/raise.h"
#include "runtime/startup/boot.h"
#include "runtime/startup/embed.h"

#include <cstdlib>
#include <string_view>

namespace {

using namespace kiv;

void draw_routine(Cell* args) {
    if (!args[0].is(TypeId::image) || !args[1].is(TypeId::block)) return;
    const draw::Failure f = draw::draw_on_image(args[0], args[1], draw::OnError::give);
    if (f.id != nullptr) runtime::raise_error(f.category, f.id, &f.arg);
}

// face arg query: what text-box-metrics answers, the face laid out anew.
void metrics_routine(Cell* args) {
    if (!args[0].is(TypeId::object) || !args[2].is(TypeId::integer)) return none::make_at(args[0]);
    text::StyleFault fault;
    text::TextBox* box = text::kept_box(args[0], fault);
    Cell result{};
    if (box != nullptr) text::box_metrics(*box, args[1], args[2].int_value(), result);
    else none::make_at(result);
    args[0] = result;
}

// Sets word to a routine of spec that runs code.
void define(const char* word, const char* spec_text, routine::Code code) {
    const std::int32_t id = routine::add(word, code);
    Cell spec{};
    boot::load_text(spec, spec_text);
    collector::Root keep_spec(spec);
    Cell maker{};
    routine::make_at(maker, spec, nullptr, id, 0, false);
    collector::Root keep_maker(maker);
    Cell holder{};
    block::make_at(holder, 1);
    collector::Root keep_holder(holder);
    block::append_copy(holder, maker);
    Cell set{};
    boot::load_text(set, std::string("set '") + word + " first");
    collector::Root keep_set(set);
    block::append_copy(set, holder);
    Cell result{};
    if (!boot::try_eval(set, result)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Cell run_word{};
    static bool ready = [] {
        ::setenv("KIV_GUI", "record", 1);
        gui::add_routines();
        embed::boot({});
        gui::load_engine();
        define("draw-fuzz", "img [image!] cmd [block!]", draw_routine);
        define("metrics-fuzz", "face arg [any-type!] query [integer!]", metrics_routine);
        const auto defined = embed::eval_text(R"(
            ask-all: func [f] [
                foreach [arg query] [1 0  2 6  -2147483648 0  2147483647 6  3 2  -2147483648 2  (5, 5) 1
                                     (-1e9, 1e9) 5  0 3  0 4] [
                    try [metrics-fuzz f arg query]
                ]
                foreach v f/data [if integer? :v [try [metrics-fuzz f v 0  metrics-fuzz f v 2]]]
                try [draw-fuzz make image! 64x64 reduce ['text 0x0 f]]
            ]
            fuzz-rich-text: func [spec] [
                try [ask-all rtd-layout/with copy/deep spec make face! [type: 'rich-text size: 120x60]]
                try [ask-all make face! [
                    type: 'rich-text size: 120x60 text: "Some text^/on two lines, wrapped" data: copy/deep spec
                    para: make para! [wrap?: true]
                ]]
                'ok
            ]
        )");
        if (!defined.ok) std::abort();
        Cell word{};
        boot::load_text(word, "fuzz-rich-text");
        run_word = *block::get_cell(word, 0);  // a word keeps nothing alive
        return true;
    }();
    (void)ready;
    static int inputs = 0;
    if (++inputs % 16 == 0) collector::collect();
    Cell loaded{};
    Cell error{};
    if (!callback::guarded([&] { boot::load_text(loaded, {reinterpret_cast<const char*>(data), size}); }, error))
        return 0;
    collector::Root keep_loaded(loaded);
    Cell code{};
    block::make_at(code, 2);
    collector::Root keep(code);
    block::append_copy(code, run_word);
    block::append_copy(code, loaded);
    Cell result{};
    if (!boot::try_eval(code, result)) std::abort();
    return 0;
}
