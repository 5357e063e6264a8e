// The interpreter: walks code blocks expression by expression on the argument
// stack and the call frames (stack.h). Positions in code are cell indexes from
// the first cell of the code block's buffer, so code may grow or move while it
// runs. Non-local exits are C++ throws, except break, continue, return and exit
// met while only interpreter frames lie between the exit and its receiver:
// those stay pending (exit_pending) and each level returns at once.
#pragma once

#include "runtime/core/cell.h"
#include "runtime/evaluator/services.h"
#include "runtime/core/memory.h"
#include "runtime/core/runtime_error.h"

#include <cstddef>
#include <cstdint>

namespace kiv::interpreter {

// An end index meaning "the code block's current tail".
inline constexpr std::int32_t to_tail = INT32_MAX;

// Apply modes of call_value (bits; 0 is a call from code).
inline constexpr std::uint32_t apply_positional = 1;  // `apply`: all values positional
inline constexpr std::uint32_t apply_named = 2;       // refinements named in the block
inline constexpr std::uint32_t apply_one_value = 4;   // each argument is one cell, not an expression

// How an argument is fetched, kept in its cache typeset (Cell::set_typeset_arg).
enum class ArgKind : std::uint32_t { evaluated = 0, get = 1, literal = 2, return_type = 3 };

// Takes the tracer cell in the root block and clears the current-code cell.
void init();

// The bytes the compiled plans of blocks hold now.
std::size_t plan_memory();

// Evaluates blk from its head to its tail under an eval frame named `<body>`.
// into_caller: the result is also copied into the caller's result slot; else
// it is left as the caller's last value (top = old top + 1). A pending exit
// is thrown before this returns, so native callers need no check.
void eval_block(const Cell& blk, bool into_caller);
// The same for a native whose last act is this evaluation (if, either, do):
// a pending exit stays pending, and the native must return at once.
void eval_block_tail(const Cell& blk, bool into_caller);
// run_block, which drops the value, is in services.h.
// Evaluates a loop body (a block) for the loop natives, which have pushed
// their loop frame. Returns 0 after a normal pass, or runtime::thrown_break
// / thrown_continue when the body broke or continued (the loop frame's result
// slot then holds the break value, or unset!). Other exits pass on.
std::uint32_t eval_loop_body(const Cell& body);
// What a loop stores into its word before each pass that its steps run:
// repeat's counter, counted up after the pass, or foreach's element, the
// cell at a block's index, which moves on after the pass (the passes end at
// its tail); or forall's word itself moved on after the pass (advance). And
// until's passes, with no word, end after a pass whose value is true.
struct LoopWord {
    const Cell* word = nullptr;  // null: none
    Cell* counter = nullptr;
    Cell* series = nullptr;
    bool advance = false;
    bool until = false;
    const Cell* began = nullptr;  // with advance: forall's series as it began (LoopPasses::framed's)
};
struct Plan;  // steps.h
struct Step;
// The loop natives' catch frame for break and continue: one for all the
// passes of a loop, catching only while a pass runs (between passes a break
// or continue finds it closed, as if it were not there).
class LoopPasses {
public:
    LoopPasses() : scope_(0) {}
    // One pass of body (a block) under the loop frame. Returns 0 after a
    // normal pass; runtime::thrown_break / thrown_continue when the body broke
    // or continued (the loop frame's result slot then holds the break value,
    // or unset!); else the exit left pending (exit_pending()) for the loop's
    // caller, whose frames are gone: the loop must return at once. Other
    // exits pass on as throws.
    std::uint32_t run(const Cell& body);
    // Passes of body as run runs them, at most count, each as the loop
    // natives run a pass through run: lw's word (repeat's, foreach's, or
    // none) set to its counter before it, or to the cell at its series'
    // index, the index then moved on (they end at its tail); its value left
    // in the loop frame's result slot, the counter counted up after it
    // (after a continue too). They end early after a pass that held a new
    // plan (steps may run it). Returns how many ended or continued; r: 0,
    // or what run returned for the pass that broke or left (not counted).
    // lw.until: a pass ended with a true value ends them, -1 returned; a
    // continued pass skips that test; an unset! value raises as until's does.
    std::int64_t framed(const Cell& body, std::int64_t count, const LoopWord& lw, std::uint32_t& r);
    // framed's passes for forall over a block (lw.advance): lw.word holds
    // the series that lw.began holds, its index moved on after each pass
    // (a continued one too) as forall moves it, raising as forall does when
    // the word holds another; they end at its tail.
    std::int64_t framed_forall(const Cell& body, const LoopWord& lw, std::uint32_t& r);
    // framed's passes for remove-each of one word over a block (lw.series,
    // the native's own copy): after a pass whose value is neither none nor
    // false (a continued one has none), remove takes its element out of the
    // series, whose index it sets.
    std::int64_t framed_remove(const Cell& body, const LoopWord& lw, void (*remove)(Cell& series), std::uint32_t& r);
    // while's iterations from a body's pass on (the condition came out
    // true), as the native runs them: each body pass as framed runs it, the
    // condition's value as value gives it, else by run, and its test. 1
    // when the condition came out false; -1 when its run broke or
    // continued (an error of the native's); else 0, r as framed sets it,
    // the next iteration the native's to run (steps may run it) when r is 0.
    int framed_while(const Cell& cond, const Cell& body, std::uint32_t& r);
    // Passes of a body of steps that neither call nor can raise (values,
    // set-words of them, counters, branches on such a condition to blocks
    // of such steps), run here without the catch frame, each pass's value
    // left in the loop frame's result slot. word (repeat's, not null): set
    // to *counter before each pass, and the counter counted up after it.
    // Runs at most count passes and returns how many ran; the loop runs the
    // rest through run: 0 when the body is not such (yet), or a step gives way.
    // When a pass ended at a block that leaves it (see run_exit), ~n for the
    // n passes before it, a negative count: the loop must end that pass so.
    std::int64_t steps(const Cell& body, std::int64_t count, const Cell* word, Cell* counter) {
        return quick_ ? run_steps(body, count, LoopWord{word, counter, nullptr}) : 0;
    }
    // steps for foreach's passes over the cells of a block (series, the
    // loop's own cell, its index moved on after each pass) with one word;
    // they end at its tail, or where a step gives way.
    std::int64_t each_steps(const Cell& body, const Cell& word, Cell& series) {
        return quick_ ? run_steps(body, INT64_MAX, LoopWord{&word, nullptr, &series}) : 0;
    }
    // steps for until's passes, at most count of them: they end after a pass
    // whose value (left in the result slot) is true. Returns how many ran
    // (~n as steps returns it).
    std::int64_t until_steps(const Cell& body) {
        LoopWord lw;
        lw.until = true;
        return quick_ ? run_steps(body, INT64_MAX, lw) : 0;
    }
    // steps for forall's passes over word, which holds a series with count
    // elements from its index: each pass moves the word's index on by one.
    // A body that stores into the word runs no steps.
    std::int64_t forall_steps(const Cell& body, const Cell& word, std::int64_t count) {
        LoopWord lw;
        lw.word = &word;
        lw.advance = true;
        return quick_ ? run_steps(body, count, lw) : 0;
    }
    // while's iterations the same way: cond one lone simple value, or a
    // call or a chain that leaves compute (see value); body one lone step,
    // or a body of such steps. 1 when the condition came out false (the
    // loop is done); 0 when a step gave way before an iteration ended, to
    // be run again from the condition through run; -1 when an iteration's
    // body ended at a block that leaves it (see run_exit).
    int while_steps(const Cell& cond, const Cell& body) { return quick_ ? run_while_steps(cond, body) : 0; }
    // The value of blk pushed, as a pass would push it, when the plan the
    // loop holds for it is live and its whole is one step that neither
    // calls nor raises (a while's condition such as [i < n]), or whose
    // calls leaves compute with no frame ([i <= length? b], [not tail? p]):
    // no pass runs around it. False, having done nothing, for anything else.
    bool value(const Cell& blk);
    // When a run of steps (steps, each_steps, until_steps, forall_steps,
    // while_steps) ended in a pass that chose a block which leaves it
    // (`unless x [return true]`, `if c [break]`: its result says so), the
    // pass's earlier steps made their stores, and the loop word is as the
    // pass found it (repeat's counter not counted up, foreach's series not
    // moved on). The loop then ends that pass with run_exit, not run: the
    // walker's run of that block under the loop frame, with run's result
    // (break, continue, or an exit left pending), or a throw.
    std::uint32_t run_exit();
    // Whether the while native was called with refinements (its own are
    // none) by a call step whose iterations ran with no frame, the last
    // one ended at a block that leaves it (the stores before it made): that
    // block is then run_exit's, for the native to end that iteration with.
    bool resumed(const std::int32_t* refinements) { return refinements == while_resume && take_resume(); }
    static const std::int32_t while_resume[1];
    ~LoopPasses();
    LoopPasses(const LoopPasses&) = delete;
    LoopPasses& operator=(const LoopPasses&) = delete;

private:
    runtime::CatchScope scope_;
    // The plans of the blocks the loop runs (a while's condition and body),
    // looked up once and held for the loop's life; opaque here.
    struct Held {
        NodeId code = 0;
        void* plan = nullptr;
    };
    Held held_[2];
    bool quick_ = true;  // steps may run: cleared when a body proves not to be a lone step
    std::uint8_t tries_ = 0;  // runs of steps given way at a block not planned yet
    // A loop's frame lives as long as the loop, and the stack scan reads all of
    // it: the rest of this word and exit_ start zeroed, not with what a call
    // left on the stack before (an old buffer's address kept its whole graph).
    std::uint8_t unused_[6] = {};
    Cell exit_{};  // the block run_exit runs (the body's code holds it), set by take_exit
    void pass(const Cell& body);
    void held_pass(const Cell& body, const Plan*& plan, const Step*& s);
    std::uint32_t caught_pass(const Cell& body, const Plan*& plan, const Step*& s);
    template <bool advance, bool removes = false>
    std::int64_t framed_passes(const Cell& body, std::int64_t count, const LoopWord& lw, std::uint32_t& r,
                               void (*remove)(Cell& series) = nullptr);
    void look_up(const Cell& body);
    void hold_one(const Cell& blk);
    void hold(const Cell& blk);
    void hold(const Cell& cond, const Cell& body);
    std::int64_t run_steps(const Cell& body, std::int64_t count, const LoopWord& word);
    int run_while_steps(const Cell& cond, const Cell& body);
    void take_exit(const Cell& blk);
    std::uint32_t exit_here() const;
    bool take_resume();
    template <bool walked>
    std::uint32_t caught(const Cell& body);
};

// Evaluates one expression of code at pos, inside an interpreted call frame
// named `<body>`; sub: push the value, else make it the result. Returns the
// index after it. A pending exit is thrown.
std::int32_t eval_next(NodeId code, std::int32_t pos, std::int32_t end, bool sub);
// eval_next for a native whose own frame polls: a pending exit stays pending
// (exit_pending), and the native must return at once.
std::int32_t eval_next_polled(NodeId code, std::int32_t pos, std::int32_t end, bool sub);
// Evaluates the expression at blk's head (unset! at the tail) into the
// caller's result slot; returns the index after it.
std::int32_t do_next(const Cell& blk);

// The expressions of a block taken one at a time by a native (any, all,
// case, reduce): each as eval_next_polled or eval_next evaluates it, by the
// block's compiled steps where they apply (its plan held while this lives).
class Expressions {
public:
    explicit Expressions(const Cell& blk);
    ~Expressions();
    Expressions(const Expressions&) = delete;
    Expressions& operator=(const Expressions&) = delete;
    // eval_next_polled(code, pos, to_tail, true) of the block's code.
    std::int32_t next_polled(std::int32_t pos);
    // eval_next(code, pos, to_tail, true) of the block's code.
    std::int32_t next(std::int32_t pos);

private:
    NodeId code_;
    void* plan_;  // opaque here
};

// Calls fn (native!, action!, function!, routine!) with its arguments taken
// from code at pos (code 0: none, for apply and paths). path: the path that
// named it (its refinements follow the name), or null; name: the name cell
// for the frame, or null; owner: the object a path reached it through, or
// null. in_place: the first argument already sits at the top (operators).
// Returns the index after the arguments.
std::int32_t call_value(const Cell& fn, NodeId code, std::int32_t pos, std::int32_t end,
                        bool sub, const Cell* path, const Cell* name, const Cell* owner,
                        std::uint32_t mode, bool in_place);

// What holds the value a path walk reached.
enum class PathPlace : std::int32_t { none = 0, stack = 1, series = 2, field = 3, other = 4 };

// Where a path walk stopped at a paren! element, for `get`, `set` and `do`.
struct PathRecord {
    std::int32_t level = 0;       // element index + 1; 0: walk from the start
    PathPlace kind = PathPlace::none;
    std::int32_t index = 0;       // stack index, series index or field index
    Cell value{};                 // the value reached
    Cell container{};             // what holds it
};

// How a path is evaluated.
struct PathMode {
    bool set = false;           // store the frame's result slot at the end
    bool get = false;           // do not call a function at the end
    bool sub = false;           // push the value, else store it into the result slot
    bool pass_through = false;  // handed to each datatype's path step
};

// Evaluates a path value (path!, set-path!, get-path!, lit-path!) with the
// code after it at pos. Returns the index after the code used.
std::int32_t eval_path(const Cell& path, NodeId code, std::int32_t pos, std::int32_t end,
                       PathMode mode, PathRecord* record);

// Runs function! fn whose arguments are already on the stack at the current
// base (pushed by the caller, with a frame). ctx: the context to call with
// (0: the global one); name: the word that called it; mask: the callback kind
// (tracing.h), 0 for ordinary calls. A pending exit is thrown when mask != 0.
void call_function(const Cell& fn, NodeId ctx, const Cell& name, std::uint32_t mask);
// Pushes the slots of function! fn for a call from C++, its frame pushed:
// the first count from args (beyond the function's slots left out; those in
// positional slots checked against their types, name labelling the error),
// the rest as a call that leaves them out has them.
void push_slots(const Cell& fn, const Cell* args, std::int32_t count, const Cell& name);
// Runs routine! r whose arguments sit at the current base.
void call_routine(const Cell& r);

// --- Pending exits ---------------------------------------------------------------

// The thrown value (runtime_error.h) of an exit handed over without a C++
// throw, or 0. The stacks are already unwound to the receiving frame.
std::uint32_t exit_pending();
void clear_exit();
// The end of the break, continue, return and exit natives, after the stack
// has been unwound: leaves the exit pending when the interpreter called the
// native directly, else throws it.
void hand_over_exit(std::uint32_t thrown);
// Throws a pending exit (for native code that received one and cannot return).
void throw_pending();
// current_code() is in services.h.

}  // namespace kiv::interpreter
