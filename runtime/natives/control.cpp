// The natives that steer evaluation: conditionals, selection and loops. Loops
// push a polling loop frame, so break, continue and return from an interpreted
// body reach them as a pending exit, without a C++ throw; a loop that finds an
// exit pending that is not its own returns at once (the stacks are unwound).
#include "runtime/evaluator/natives.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/path.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/stack.h"
#include "runtime/core/raise.h"
#include "runtime/core/runtime_error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kiv::natives {
namespace {

using stack::arg;

// --- Helpers -----------------------------------------------------------------------

using block::cell_at;
using block::tail_of;

void return_none() { stack::set_result_only(none::value); }

inline bool is_block_type(TypeId t) {
    return t == TypeId::block || t == TypeId::paren || t == TypeId::hash || path::is_path_type(t);
}

// Series types forall walks.
bool forall_series_q(TypeId t) {
    switch (t) {
    case TypeId::block: case TypeId::paren: case TypeId::hash: case TypeId::path:
    case TypeId::lit_path: case TypeId::set_path: case TypeId::get_path: case TypeId::string:
    case TypeId::file: case TypeId::url: case TypeId::tag: case TypeId::email: case TypeId::ref:
    case TypeId::binary: case TypeId::vector: case TypeId::image:
        return true;
    default:
        return false;
    }
}

// The elements of the series from its index on. An image's length? is its
// pixel count wherever its position lies, so it asks for the tail.
std::int64_t elements_left(const Cell& series) {
    if (is_block_type(series.type()))  // length? of cells, read in place
        return tail_of(series.series_node()) - std::max(series.series_head(), 0);
    if (series.is(TypeId::image))
        return std::int64_t{image::width_of(series)} * image::height_of(series) - series.series_head();
    Cell s = series;
    return actions::length_q(&s);
}

// True when the series has an element at its index.
bool has_element(const Cell& series) { return elements_left(series) > 0; }

// A loop count: integer! as it is, float! truncated toward zero (NaN: none).
std::int64_t loop_count(const Cell& count) {
    if (count.is(TypeId::float_)) {
        const double d = std::trunc(count.f64());
        if (!(d > 0)) return 0;
        return d >= 9.0e18 ? INT64_MAX : static_cast<std::int64_t>(d);
    }
    return count.int_value();
}

// --- Loop passes -----------------------------------------------------------------------

enum class Pass { done, broke, continued, left };

// Pushes the loop frame, named <body>, with an unset! result slot.
void push_loop() {
    stack::push_loop_frame(&words::word(words::Word::body));
    stack::set_poll_flag();
    stack::set_result_only(unset::value);
}

// One pass of body under the loop frame. done: the body's value is the frame's
// result; broke / continued: the unwinding set the result; left: an exit that
// is not the loop's is pending, the loop's frames are gone, return at once.
Pass run_pass(interpreter::LoopPasses& passes, const Cell& body) {
    stack::keep_first();
    const std::uint32_t r = passes.run(body);
    if (r == 0) {
        *stack::base() = *(stack::top() - 1);
        return Pass::done;
    }
    if (r == runtime::thrown_break) return Pass::broke;
    if (r == runtime::thrown_continue) return Pass::continued;
    return Pass::left;
}

// The end of a pass whose steps stopped at a block that leaves it (see
// LoopPasses::run_exit), that block run as run_pass runs a body. The block
// never ends normally; were it to, the pass would count as done.
__attribute__((noinline)) Pass exit_pass(interpreter::LoopPasses& passes) {
    stack::keep_first();
    const std::uint32_t r = passes.run_exit();
    if (r == 0) {
        *stack::base() = *(stack::top() - 1);
        return Pass::done;
    }
    if (r == runtime::thrown_break) return Pass::broke;
    if (r == runtime::thrown_continue) return Pass::continued;
    return Pass::left;
}

// Pops the loop frame; its result becomes the native's.
void end_loop() {
    stack::keep_first();
    stack::return_result();
}

// --- Conditionals ------------------------------------------------------------------------

void if_(bool, const std::int32_t*) {
    if (logic::false_result_q(*arg(0))) return return_none();
    const Cell body = *arg(1);
    interpreter::eval_block_tail(body, true);
}

void unless(bool, const std::int32_t*) {
    if (!logic::false_result_q(*arg(0))) return return_none();
    const Cell body = *arg(1);
    interpreter::eval_block_tail(body, true);
}

void either(bool, const std::int32_t*) {
    const Cell body = logic::true_result_q(*arg(0)) ? *arg(1) : *arg(2);
    interpreter::eval_block_tail(body, true);
}

// any (hit_on_true) and all (!hit_on_true): one expression at a time. The
// block argument stays in its cell (it roots the code); the last value waits
// in the cell after it.
void any_all(bool hit_on_true) {
    const Cell blk = *arg(0);
    const NodeId code = blk.series_node();
    std::int32_t pos = blk.series_head();
    Cell* const base = stack::base();
    stack::set_top(base + 1);
    Cell* const last = stack::push(none::value);
    interpreter::Expressions expressions(blk);
    while (pos < tail_of(code)) {
        stack::set_top(base + 2);
        pos = expressions.next_polled(pos);
        if (interpreter::exit_pending() != 0) return;  // the stacks are the receiver's now
        const Cell v = *(stack::top() - 1);
        const bool truthy = !logic::false_result_q(v);
        if (hit_on_true && truthy) return stack::set_result_only(v);
        if (!hit_on_true && !truthy) return return_none();
        *last = v;
    }
    if (hit_on_true) return return_none();
    stack::set_result_only(*last);  // all: the last value (none for an empty block)
}

void any(bool, const std::int32_t*) { any_all(true); }
void all(bool, const std::int32_t*) { any_all(false); }

// --- Selection ---------------------------------------------------------------------------

// Whether the case c equals the value v of its type, as their compare
// action answers it: words and integers, the usual cases, compared here
// (by canonical symbol, by value), the rest by the action.
inline bool switch_hit(const Cell& c, const Cell& v) {
    if (word::is_word_like(c.type()))
        return symbol::resolve_alias(c.word_symbol()) == symbol::resolve_alias(v.word_symbol());
    if (c.is(TypeId::integer)) return c.int_value() == v.int_value();
    Cell a = c, b = v;
    return actions::compare(&a, &b, CompareOp::equal);
}

void switch_(bool, const std::int32_t* refinements) {
    const Cell value = *arg(0);
    const Cell cases = *arg(1);
    if (const Cell* const found = switch_body(value, cases)) {
        const Cell body = *found;
        return interpreter::eval_block_tail(body, true);
    }
    if (!used(refinements, refine::switch_::default_)) return return_none();
    const Cell fallback = *arg(refinements[refine::switch_::default_]);
    interpreter::eval_block_tail(fallback, true);
}

void case_(bool, const std::int32_t* refinements) {
    const bool all_pairs = used(refinements, refine::case_::all);
    const Cell blk = *arg(0);
    const NodeId code = blk.series_node();
    std::int32_t pos = blk.series_head();
    if (pos >= tail_of(code)) return return_none();
    stack::push_call_frame(&words::word(words::Word::anon));
    stack::set_poll_flag();  // a return in a condition or a body stays pending
    stack::set_result_only(none::value);
    Cell* const result = stack::base();
    bool hit = false;
    interpreter::Expressions expressions(blk);
    while (pos < tail_of(code)) {
        hit = false;  // the flag of the current pair only
        stack::keep_first();
        pos = expressions.next_polled(pos);
        if (interpreter::exit_pending() != 0) return;  // the stacks are the receiver's now
        if (pos >= tail_of(code)) {
            const Cell w = words::global(words::Global::case_);
            runtime::raise_error(ErrorCategory::script, "need-value", &w);
        }
        const Cell cond = *(stack::top() - 1);
        if (!logic::true_result_q(cond)) {
            ++pos;  // the body is skipped unevaluated
            continue;
        }
        hit = true;
        stack::keep_first();
        const Cell body = *cell_at(code, pos);
        if (body.is(TypeId::block)) {
            interpreter::eval_block_tail(body, false);
            ++pos;
        } else {
            pos = expressions.next_polled(pos);
        }
        if (interpreter::exit_pending() != 0) return;
        *result = *(stack::top() - 1);
        if (!all_pairs) break;
    }
    if (!hit) *result = none::value;
    stack::keep_first();
    stack::return_result();
}

// --- Loops --------------------------------------------------------------------------------

// while's end: unset!, also after a break.
void end_while() {
    stack::set_result_only(unset::value);
    end_loop();
}

void while_(bool, const std::int32_t* refinements) {
    const Cell cond = *arg(0);
    const Cell body = *arg(1);
    push_loop();
    interpreter::LoopPasses passes;
    if (passes.resumed(refinements)) {  // its call step ran iterations, the last one stopped inside its body
        const Pass p = exit_pass(passes);
        if (p == Pass::left) return;
        if (p == Pass::broke) return end_while();
    }
    for (;;) {
        if (const int w = passes.while_steps(cond, body); w != 0) {
            if (w > 0) break;
            const Pass p = exit_pass(passes);  // the passes stopped inside an iteration's body
            if (p == Pass::left) return;
            if (p == Pass::broke) break;
            continue;
        }
        stack::keep_first();
        if (!passes.value(cond)) {
            const std::uint32_t r = passes.run(cond);
            if (r == runtime::thrown_break || r == runtime::thrown_continue)
                runtime::raise_error(ErrorCategory::throw_, "while-cond");
            if (r != 0) return;
        }
        // The condition's test, the native's own only for an unset! (which raises).
        const Cell& c = *(stack::top() - 1);
        if (c.is(TypeId::unset) ? !logic::true_result_q(c) : logic::false_result_q(c)) break;
        // Iterations from the body's pass on, while the native has nothing of its own to do.
        std::uint32_t r;
        const int ended = passes.framed_while(cond, body, r);
        if (ended > 0) break;
        if (ended < 0) runtime::raise_error(ErrorCategory::throw_, "while-cond");
        if (r == runtime::thrown_break) break;
        if (r != 0) return;
    }
    end_while();
}

void until(bool, const std::int32_t*) {
    const Cell body = *arg(0);
    push_loop();
    interpreter::LoopPasses passes;
    for (;;) {
        // Passes of steps leave each pass's value in the result slot.
        const std::int64_t ran = passes.until_steps(body);
        if (ran > 0 && logic::true_result_q(*stack::base())) break;
        if (ran < 0) {
            const Pass p = exit_pass(passes);
            if (p == Pass::left) return;
            if (p == Pass::broke) break;
            if (p == Pass::continued) continue;  // continue skips the test
            if (logic::true_result_q(*stack::base())) break;
            continue;
        }
        // The passes from here on, each tested, while the native has nothing of its own to do.
        std::uint32_t r;
        if (passes.framed(body, INT64_MAX, interpreter::LoopWord{nullptr, nullptr, nullptr, false, true}, r) < 0)
            break;
        if (r == runtime::thrown_break) break;
        if (r != 0) return;
    }
    end_loop();
}

// count passes of body, as loop and forever run them.
__attribute__((always_inline)) inline void loop_passes(std::int64_t count, const Cell& body) {
    push_loop();
    interpreter::LoopPasses passes;
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t ran = passes.steps(body, left, nullptr, nullptr);
        if (ran < 0) {  // a pass stopped inside
            left -= ~ran;
            const Pass p = exit_pass(passes);
            if (p == Pass::left) return;
            if (p == Pass::broke) break;
            --left;
            continue;
        }
        left -= ran;
        if (left == 0) break;
        std::uint32_t r;
        left -= passes.framed(body, left, interpreter::LoopWord{}, r);
        if (r == runtime::thrown_break) break;
        if (r != 0) return;
    }
    end_loop();
}

void loop(bool, const std::int32_t*) {
    const std::int64_t count = loop_count(*arg(0));
    if (count <= 0) return return_none();
    const Cell body = *arg(1);
    loop_passes(count, body);
}

void repeat(bool, const std::int32_t*) {
    std::int64_t count = loop_count(*arg(1));
    if (count <= 0) return return_none();
    if (count > INT32_MAX) count = INT32_MAX;  // the counter is an integer!
    Cell* const counter = arg(1);  // the count cell becomes the counter
    counter->reset(TypeId::integer);
    counter->set_int(1);
    const Cell word = *arg(0);
    const Cell body = *arg(2);
    push_loop();
    interpreter::LoopPasses passes;
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t ran = passes.steps(body, left, &word, counter);
        if (ran < 0) {  // a pass stopped inside: the word holds its count, or what it stored
            left -= ~ran;
            const Pass p = exit_pass(passes);
            if (p == Pass::left) return;
            if (p == Pass::broke) break;
            counter->set_int(counter->int_value() + 1);
            --left;
            continue;
        }
        left -= ran;
        if (left == 0) break;
        // The rest through run, the word set to the counter before each pass.
        std::uint32_t r;
        left -= passes.framed(body, left, interpreter::LoopWord{&word, counter}, r);
        if (r == runtime::thrown_break) break;
        if (r != 0) return;
    }
    end_loop();
}

// Passes as loop's, with no end but a break or an exit (a count no run reaches).
void forever(bool, const std::int32_t*) {
    const Cell body = *arg(0);
    loop_passes(INT64_MAX, body);
}

// --- foreach and remove-each -------------------------------------------------------------

// The word argument of foreach and remove-each: its step, raising invalid-arg
// for an empty word block (only when empty_is_error).
std::int32_t word_step(const Cell& words_arg, bool empty_is_error) {
    if (!words_arg.is(TypeId::block)) return 1;
    const std::int32_t n = block::count_from_head(words_arg);
    if (n <= 0 && empty_is_error) runtime::raise_error(ErrorCategory::script, "invalid-arg", &words_arg);
    return n;
}

// Element i (0-based from the index) of series: the cell itself for block
// types, pick of position i + 1 for the others; none past the tail.
Cell element_at(const Cell& series, std::int32_t i) {
    if (is_block_type(series.type())) {
        const std::int32_t at = series.series_head() + i;
        const NodeId node = series.series_node();
        return at < tail_of(node) ? *cell_at(node, at) : none::value;
    }
    Cell s = series, index{};
    index.reset(TypeId::integer);
    index.set_int(i + 1);
    return *actions::lookup<Action::pick>(s)(&s, &index);
}

// Sets the words of one pass from series at its index (foreach points 4-5).
void set_pass_words(const Cell& series, const Cell& words_arg, std::int32_t n) {
    if (series.is(TypeId::map))  // a map! walks by entries, which it does not offer yet
        runtime::raise_error(ErrorCategory::internal, "not-done");
    if (!words_arg.is(TypeId::block)) {
        Cell w = words_arg;
        const Cell v = element_at(series, 0);
        context::set_word(w, v);
        return;
    }
    const NodeId wnode = words_arg.series_node();
    const std::int32_t whead = words_arg.series_head();
    const bool of_cells = is_block_type(series.type());
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell w = *cell_at(wnode, whead + i);
        const TypeId t = w.type();
        if (t != TypeId::word && t != TypeId::set_word && t != TypeId::get_word && t != TypeId::lit_word)
            runtime::raise_error(ErrorCategory::script, "invalid-arg", &w);
        if (of_cells && element_at(series, i).is(TypeId::unset))
            runtime::raise_error(ErrorCategory::script, "need-value", &w);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        Cell w = *cell_at(wnode, whead + i);
        const Cell v = element_at(series, i);
        context::set_word(w, v);
    }
}

// remove-each's removal of the n elements before the index of series (the
// native's own copy) after a pass whose value passed the test, the index
// then the one remove gives. The pass's value stays the loop's.
void remove_passed(Cell& series, std::int32_t n) {
    Cell s = series;
    s.set_series_head(s.series_head() - n);
    Cell part{};
    part.reset(TypeId::integer);
    part.set_int(n);
    const Cell kept = *stack::base();
    series = *actions::lookup<Action::remove>(s)(&s, n == 1 ? nullptr : &part, nullptr);
    *stack::base() = kept;
}
// remove_passed of one element: cut out in place where remove's leaf takes
// the block (block::remove_in_place: one no owner watches and no compiled
// code trusts), with no call of the action and nothing to save around it.
void remove_one_passed(Cell& series) {
    Cell s = series;
    s.set_series_head(s.series_head() - 1);
    if (block::remove_in_place(s)) {
        series = s;
        return;
    }
    remove_passed(series, 1);
}

// foreach and remove-each share the walk: the private series two cells below
// the loop frame's base, the words one below.
void each(bool remove) {
    const Cell words_arg = *arg(0);
    const Cell series_arg = *arg(1);
    const Cell body = *arg(2);
    const std::int32_t n = word_step(words_arg, !remove);
    if (series_arg.is(TypeId::map) && !words_arg.is(TypeId::block))
        runtime::raise_error(ErrorCategory::script, "invalid-arg", &words_arg);
    stack::push(series_arg);
    stack::push(words_arg);
    Cell* const private_series = stack::top() - 2;
    push_loop();
    interpreter::LoopPasses passes;
    // One word over a block's cells, the common case: the cell itself goes
    // into the word, as set_pass_words would take it, without the general walk.
    const bool word_over_cells = !words_arg.is(TypeId::block) && is_block_type(series_arg.type());
    for (;;) {
        bool exited = false;
        if (word_over_cells && private_series->series_head() >= 0 && private_series->is(series_arg.type())) {
            // Moves the index on past them. A pass stopped inside: its word
            // set (maybe stored into since), its element still at the index.
            if (!remove) exited = passes.each_steps(body, words_arg, *private_series) < 0;
            const std::int32_t at = private_series->series_head();
            const NodeId node = private_series->series_node();
            if (at >= tail_of(node) && !exited) break;
            if (!exited) {  // the passes from this one on, each word set and the index moved on (or back)
                std::uint32_t r;
                const interpreter::LoopWord lw{&words_arg, nullptr, private_series};
                if (remove) passes.framed_remove(body, lw, remove_one_passed, r);
                else passes.framed(body, INT64_MAX, lw, r);
                if (r == runtime::thrown_break) break;
                if (r != 0) return;
                continue;
            }
        } else {
            if (n <= 0 || !has_element(*private_series)) break;
            set_pass_words(*private_series, words_arg, n);
        }
        private_series->set_series_head(private_series->series_head() + n);
        const Pass p = exited ? exit_pass(passes) : run_pass(passes, body);
        if (p == Pass::left) return;
        if (p == Pass::broke) break;
        if (remove && p == Pass::done && !logic::false_result_q(*stack::base())) remove_passed(*private_series, n);
    }
    if (remove) stack::set_result_only(series_arg);
    end_loop();
}

// foreach over a map! walks its entries, not its cells: two words take the
// key and the value of each live entry; removed entries are skipped.
void each_entry() {
    const Cell words_arg = *arg(0);
    const Cell body = *arg(2);
    if (!words_arg.is(TypeId::block) || block::count_from_head(words_arg) != 2)
        runtime::raise_error(ErrorCategory::script, "invalid-arg", &words_arg);
    stack::push(*arg(1));
    stack::push(words_arg);
    Cell* const private_series = stack::top() - 2;
    push_loop();
    interpreter::LoopPasses passes;
    for (;;) {
        std::int32_t index = private_series->series_head();
        if (!map::set_words_from_entries(words_arg, *private_series, 2, index)) break;
        private_series->set_series_head(index);
        const Pass p = run_pass(passes, body);
        if (p == Pass::left) return;
        if (p == Pass::broke) break;
    }
    end_loop();
}

void foreach(bool, const std::int32_t*) {
    if (arg(1)->is(TypeId::map)) return each_entry();
    each(false);
}
void remove_each(bool, const std::int32_t*) { each(true); }

// --- forall -----------------------------------------------------------------------------

void forall(bool, const std::int32_t*) {
    Cell word = *arg(0);
    const Cell start = *context::get_word_cell(word);
    if (start.is(TypeId::unset)) runtime::raise_error(ErrorCategory::script, "no-value", &word);
    if (!forall_series_q(start.type())) {
        Cell fname, aname;
        word::make_kind_at(TypeId::word, "forall", fname);
        word::make_kind_at(TypeId::word, "word", aname);
        const Cell dt = datatype::of(start.type());
        runtime::raise_error(ErrorCategory::script, "expect-arg", &fname, &dt, &aname);
    }
    stack::push(start);  // the saved start keeps the series alive
    Cell* const began = stack::top() - 1;
    const Cell body = *arg(1);
    push_loop();
    interpreter::LoopPasses passes;
    for (;;) {
        const Cell* const series = context::get_word_cell(word);
        const std::int64_t left = elements_left(*series);
        bool exited = false;
        if (left <= 0) break;
        if (series->series_head() >= 0) {  // passes of steps: the word's index moved on after each
            exited = passes.forall_steps(body, word, left) < 0;
            if (!exited && !has_element(*context::get_word_cell(word))) break;
            if (!exited && is_block_type(start.type())) {  // the passes from this one on, each moving it on
                std::uint32_t r;
                passes.framed_forall(body, interpreter::LoopWord{&word, nullptr, nullptr, true, false, began}, r);
                if (r == runtime::thrown_break) return end_loop();  // the word stays where it is
                if (r != 0) return;
                continue;
            }
        }
        const Pass p = exited ? exit_pass(passes) : run_pass(passes, body);
        if (p == Pass::left) return;
        if (p == Pass::broke) return end_loop();  // the word stays where it is
        Cell* now = context::get_word_cell(word);
        if (now->type() != start.type() || now->series_node() != start.series_node()) {
            const Cell changed = *now;
            runtime::raise_error(ErrorCategory::script, "bad-loop-series", &changed);
        }
        now->set_series_head(now->series_head() + 1);
    }
    context::set_word(word, start);
    end_loop();
}

}  // namespace

const Cell* switch_body(const Cell& value, const Cell& cases) {
    const NodeId code = cases.series_node();
    for (std::int32_t i = cases.series_head(); i < tail_of(code); ++i) {
        const Cell& c = *cell_at(code, i);
        if (c.type() != value.type() || !switch_hit(c, value)) continue;
        for (std::int32_t j = i + 1; j < tail_of(code); ++j)
            if (cell_at(code, j)->is(TypeId::block)) return cell_at(code, j);
        break;  // a hit without a block after it: as no hit
    }
    return nullptr;
}

void register_control() {
    set(Native::if_, if_);
    set(Native::unless, unless);
    set(Native::either, either);
    set(Native::any, any);
    set(Native::all, all);
    set(Native::while_, while_);
    set(Native::until, until);
    set(Native::loop, loop);
    set(Native::repeat, repeat);
    set(Native::forever, forever);
    set(Native::foreach, foreach);
    set(Native::forall, forall);
    set(Native::remove_each, remove_each);
    set(Native::switch_, switch_);
    set(Native::case_, case_);
}

}  // namespace kiv::natives
