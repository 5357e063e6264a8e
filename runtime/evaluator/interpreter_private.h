// What the walker (interpreter.cpp) and compiled code (compiler.cpp decodes
// a block's steps, steps.cpp runs them and the blocks) share: the current
// code and the pending exit, call shapes, the walker's entries that a step
// gives way to, and the pieces of a call that both make inline. Included by
// those three files only; the rest of the runtime sees interpreter.h.
#pragma once

#include "runtime/evaluator/interpreter.h"

#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/words.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/natives.h"
#include "runtime/evaluator/stack.h"
#include "runtime/evaluator/tracing.h"
#include "runtime/core/raise.h"
#include "runtime/core/runtime_error.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kiv::interpreter {

// Has the collector hand the plan table (compiler.cpp) the blocks it found
// dead, whose plans then go at once.
void forget_plans_of_dead_blocks();

using tracing::Event;
using block::cell_at;
using block::tail_of;

struct Step;     // a decoded expression (steps.h)
struct PlanRef;  // a step's hold on the plan of a block it runs (steps.h)

// --- State --------------------------------------------------------------------------

extern Cell code_cell;         // the current-code cell (a collector root)
extern std::uint32_t pending;  // thrown value of a pending exit, 0 when none
// An error taken as a pending exit (pending is runtime::thrown_error), caught
// at the entry of the innermost block it was raised under: the route has set
// the stacks for its try, so the entry returns as for any pending exit.
[[gnu::cold]] void pend_error(const LanguageError& e);
// Whether blocks run a second time get plans of compiled steps: read once at
// start-up from KIV_COMPILE ("0" turns them off, so the walker runs all code).
extern bool compiling;

// Saves the current-code cell and restores it on every way out.
class CodeScope {
public:
    CodeScope() : saved_(code_cell) {}
    ~CodeScope() { code_cell = saved_.cell(); }
    CodeScope(const CodeScope&) = delete;
    CodeScope& operator=(const CodeScope&) = delete;

private:
    collector::Root saved_;  // keeps the outer block alive while this one runs
};

// Frames pushed by the interpreter: it returns at once on a pending exit.
constexpr std::uint32_t own_frame = stack::Frame::interpreted_flag | stack::Frame::poll_flag;
constexpr std::int32_t max_refinements = 32;

inline std::int32_t clamp_end(NodeId code, std::int32_t end) {
    if (code == 0) return 0;
    const std::int32_t tail = tail_of(code);
    return end < tail ? end : tail;
}
inline bool is_function_type(TypeId t) {
    return t == TypeId::native || t == TypeId::action || t == TypeId::function ||
           t == TypeId::routine;
}
inline bool is_native_type(TypeId t) { return t == TypeId::native || t == TypeId::action; }

inline Cell unset_cell() {
    Cell c;
    c.reset(TypeId::unset);
    return c;
}

// The value cell of a word bound to a context with values, or null.
inline Cell* peek_word_value(const Cell& word) { return context::peek_word_cell(word); }

// Stores value into slot, the value cell of sw (a set-word's word, bound,
// as peek_word_value found it), as set_word_value stores it where that runs
// no code: into a plain or a function's context, or into a field of an
// object with no change handlers, the field then marked as set. False,
// having done nothing, for a field of an object with handlers (on-change).
__attribute__((always_inline)) inline bool slot_store(const Cell& sw, Cell* slot, const Cell& value) {
    const NodeId ctx = sw.word_context();
    Cell& cc = *reinterpret_cast<Cell*>(memory::buffer(ctx)->head);  // the context cell
    if (cc.context_kind() == static_cast<std::uint32_t>(context::Kind::object)) {
        const Cell& own = (&cc)[1];  // its owner (context::owner)
        if (own.is(TypeId::object) && own.object_handlers() != 0) return false;
        context::mark_changed(cc, ctx, sw.word_index());
    }
    context::store_value(*slot, value);
    return true;
}

// The cell a word gives read as a value, as the walker reads it: its value
// cell, or for `self` bound to an object (index -1) the object; else null.
// Never a store's target.
inline Cell* value_cell(const Cell& word) {
    Cell* const p = peek_word_value(word);
    if (p != nullptr || word.word_index() >= 0 || word.word_context() == 0 ||
        word.word_symbol() != words::id(words::Sym::self))
        return p;
    Cell* const own = context::owner(word.word_context());
    return own->is(TypeId::object) ? own : nullptr;
}

// Values that evaluate to themselves with nothing to look up.
inline bool inert_argument(TypeId t) {
    return t == TypeId::block || t == TypeId::integer || t == TypeId::float_ ||
           t == TypeId::string || t == TypeId::char_;
}

// Types whose values a word yields as they stand: all but unset! (an error),
// op! and the function types (a call).
constexpr std::uint64_t type_bit(TypeId t) { return std::uint64_t{1} << static_cast<unsigned>(t); }
static_assert(type_count <= 64, "the datatype masks fit 64 bits");
constexpr std::uint64_t called_types = type_bit(TypeId::unset) | type_bit(TypeId::op) |
                                       type_bit(TypeId::native) | type_bit(TypeId::action) |
                                       type_bit(TypeId::function) | type_bit(TypeId::routine);
// Whether the type bits bits (type_bit) hold t: one shift and one test,
// where making t's bit to mask with takes a register more.
constexpr bool has_type(std::uint64_t bits, TypeId t) { return ((bits >> static_cast<unsigned>(t)) & 1u) != 0; }
inline bool plain_value(TypeId t) { return !has_type(called_types, t); }

// Bit for bit, in two 8-byte words: memcmp of a cell is a library call.
inline bool same_cell(const Cell& a, const Cell& b) {
    static_assert(sizeof(Cell) == 16, "a cell is two 8-byte words");
    std::uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Points a stack context's values at the current base for a call; restores.
class StorageScope {
public:
    StorageScope(NodeId ctx, std::int32_t index) : ctx_(ctx), saved_(swap(ctx, index)) {}
    ~StorageScope() { swap(ctx_, saved_); }
    StorageScope(const StorageScope&) = delete;
    StorageScope& operator=(const StorageScope&) = delete;

    // context::set_stack_values, inline: every call of a function! does it
    // twice. Returns the index it replaced.
    static std::int32_t swap(NodeId ctx, std::int32_t index) {
        Cell& cc = *reinterpret_cast<Cell*>(memory::buffer(ctx)->head);  // the context cell
        const std::int32_t previous = cc.context_stack_index();
        cc.set_context_stack_index(index);
        return previous;
    }

private:
    NodeId ctx_;
    std::int32_t saved_;
};

// --- Call shapes ---------------------------------------------------------------------

// The cell of fn's extra block that keeps its argument cache.
inline Cell* cache_slot(const Cell& fn) { return cell_at(fn.code_extra(), 1); }

// How the argument that cache typeset ts stands for is fetched.
inline ArgKind arg_kind(const Cell& ts) { return static_cast<ArgKind>(ts.typeset_arg_kind()); }

// A call shape: what every call of a function value needs from its spec,
// compiled once, on the value's first call, into a byte series in the cell of
// the extra block where the cache slot is (the collector frees it with the
// function). The header below is followed by one cell per argument and
// refinement in spec order: a typeset! whose header carries the argument's
// kind and the index of its word in the spec (ArgKind), or a refinement!
// whose index is its ordinal (natives, actions) or its flag's slot (function!).
// Calls from code without refinements read the header and the leading
// typesets only; refinements, apply and paths walk the cells.
struct CallShape {
    std::int32_t cells;        // cells after the header
    std::int32_t positional;   // leading cells before the first refinement, less a return type after them
    std::int32_t refinements;  // refinement cells
    std::int32_t locals;       // function!: /local and its words, 0 when none
    std::int32_t tail_cells;   // function!: cells pushed for the refinements and their arguments
    std::int32_t native;       // 1 for native! and action!: refinements go to the refs table
    std::int32_t plain;        // 1 when every positional cell is an evaluated argument
    std::int32_t fetchable;    // 1 when every positional cell is an argument, evaluated or taken
                               // as it stands (get, literal): fetch_plain fetches them
};
static_assert(sizeof(CallShape) % sizeof(Cell) == 0, "the shape's cells stay aligned");

// The shape's header and cells; re-read after anything that may collect, as
// the collector may move the series.
inline const CallShape& shape_at(NodeId node) {
    return *reinterpret_cast<const CallShape*>(memory::buffer(node)->head);
}
inline const Cell* shape_cells(NodeId node) {
    return reinterpret_cast<const Cell*>(memory::buffer(node)->head + sizeof(CallShape));
}

// Compiles fn's shape into its cache slot (raises the spec's errors); returns it.
NodeId build_cache(const Cell& fn);

// The shape of fn, compiled on its first call.
inline NodeId shape_of(const Cell& fn) {
    const Cell* slot = cache_slot(fn);
    return slot->is(TypeId::binary) ? slot->series_node() : build_cache(fn);
}
// The shape of fn when a call has compiled it, else 0 (the first call takes
// the general path, which compiles it under the call's frame).
inline NodeId built_shape(const Cell& fn) {
    const Cell* slot = cache_slot(fn);
    return slot->is(TypeId::binary) ? slot->series_node() : 0;
}

// --- Integer operators computed in place ------------------------------------------------

// The counting and comparing that loops and recursion spend most of their
// time on: an operator from add, subtract, multiply, an ordering comparison,
// equal? or not-equal? with integers on both sides. The interpreter computes these itself, with no
// action lookup and no argument fetching, when nothing could tell the two
// apart: tracing is off (the call would trace) and the result fits 32 bits
// (overflow goes to float! through the action).
enum class FastOp {
    none, add, subtract, multiply, lesser, greater, lesser_equal, greater_equal, equal, not_equal
};

inline FastOp fast_op(const Cell& op) {
    const TypeId source = op.op_source();
    if (source == TypeId::action) {
        switch (static_cast<Action>(op.code_entry())) {
        case Action::add: return FastOp::add;
        case Action::subtract: return FastOp::subtract;
        case Action::multiply: return FastOp::multiply;
        default: return FastOp::none;
        }
    }
    if (source == TypeId::native) {
        switch (static_cast<natives::Native>(op.code_entry())) {
        case natives::Native::lesser_q: return FastOp::lesser;
        case natives::Native::greater_q: return FastOp::greater;
        case natives::Native::lesser_or_equal_q: return FastOp::lesser_equal;
        case natives::Native::greater_or_equal_q: return FastOp::greater_equal;
        case natives::Native::equal_q: return FastOp::equal;
        case natives::Native::not_equal_q: return FastOp::not_equal;
        default: return FastOp::none;
        }
    }
    return FastOp::none;
}

// a k b for a comparison k (any but add, subtract and multiply).
__attribute__((always_inline)) inline bool compare_integers(FastOp k, std::int64_t a, std::int64_t b) {
    switch (k) {
    case FastOp::lesser: return a < b;
    case FastOp::greater: return a > b;
    case FastOp::lesser_equal: return a <= b;
    case FastOp::greater_equal: return a >= b;
    case FastOp::equal: return a == b;
    default: return a != b;
    }
}

// a k b for an order k (lesser, greater, lesser_equal, greater_equal) of
// float64s: false whenever either is NaN.
__attribute__((always_inline)) inline bool compare_floats(FastOp k, double a, double b) {
    switch (k) {
    case FastOp::lesser: return a < b;
    case FastOp::greater: return a > b;
    case FastOp::lesser_equal: return a <= b;
    default: return a >= b;
    }
}

// Computes a k b into out; false (out untouched) when the result leaves 32 bits.
__attribute__((always_inline)) inline bool fast_integer(FastOp k, std::int64_t a, std::int64_t b, Cell* out) {
    std::int64_t r;
    switch (k) {
    case FastOp::none: return false;
    case FastOp::add: r = a + b; break;
    case FastOp::subtract: r = a - b; break;
    case FastOp::multiply: r = a * b; break;  // 32 x 32 bits: no 64-bit overflow
    default: logic::make_at(*out, compare_integers(k, a, b)); return true;
    }
    if (r < INT32_MIN || r > INT32_MAX) return false;
    integer::make_at(*out, static_cast<std::int32_t>(r));
    return true;
}

// --- The walker's entries (interpreter.cpp) -----------------------------------------------

// Evaluates one expression at pos of code, stopping at end (an index, or
// to_tail); a pending exit stays pending. no_infix: do not take an operator
// after it (an operator's right operand); sub: push the value, else store it
// into the result slot; literal_functions: a function value met in the code
// is a literal. simple_tried: the block loop has found a set-word's or
// set-path's value not simple (quick_expression), so the framed path runs at
// once. Returns the index after the expression.
std::int32_t eval_expr_i(NodeId code, std::int32_t pos, std::int32_t end, bool no_infix, bool sub,
                         bool literal_functions, bool simple_tried = false);
// The framed evaluator of a block, for tracing.
void eval_block_traced(const Cell& blk, bool into_caller);
// call_function without the throw (see run_function).
void call_function_i(const Cell& fn, NodeId ctx, const Cell& name, std::uint32_t mask);
// call_function with no trace mask, the body's plan held by body for the
// calls after this one (callback::BodyHold).
void call_function_held(const Cell& fn, const Cell& name, const PlanRef& body);
// The slots of a call of shape from count arguments (as push_slots takes
// them), written from top up with no test of the room: their end, or null,
// nothing raised, where an argument's type is not one its slot takes.
Cell* place_slots(NodeId shape, const Cell* args, std::int32_t count, Cell* top);
// The value of a call from C++ of fn (a function!) with count arguments from
// args, whose body is, by the live plan body holds, a lone value that neither
// calls nor raises: computed with no frame into out, the stacks left as they
// were. False, having done nothing, where it cannot be so (tracing, a body of
// more, an argument its slot refuses, no room): the framed call makes it;
// more is set then where the live plan of the body is more than a lone value.
bool call_lone_value(const Cell& fn, const Cell* args, std::int32_t count, const PlanRef& body, Cell& out,
                     bool& more);
// Raises expect-arg unless typeset ts takes value (argument of fn, name the call's).
void check_argument(const Cell& fn, const Cell& name, const Cell& ts, const Cell& value);
// Argument i of a call of fetchable shape that no step computed, pushed and
// checked, as fetch_i fetches it; the index after it.
std::int32_t fetch_plain_argument(const Cell& fn, NodeId cache, std::int32_t i, NodeId code,
                                  std::int32_t pos, std::int32_t end, const Cell& name);
// fetch_plain_argument of an argument known to be evaluated (every argument
// of a plain shape): no look at its kind.
std::int32_t fetch_evaluated_argument(const Cell& fn, NodeId cache, std::int32_t i, NodeId code,
                                      std::int32_t pos, std::int32_t end, const Cell& name);
// The arguments of a call of fetchable shape (cache) from code at pos, by the call
// step's decoded arguments where they run (call: null for none), then the call
// of a native or action, or a function's other slots. The index after them.
std::int32_t fetch_plain(const Cell& fn, NodeId cache, NodeId code, std::int32_t pos,
                         std::int32_t end, const Cell& name, const Step* call = nullptr);
// The end of every argument fetch: a native or action called, a function's locals pushed.
std::int32_t finish_fetch(const Cell& fn, NodeId code, std::int32_t pos, const Cell& name,
                          bool nat, std::int32_t locals, const std::int32_t* refs);
// A function! called with no refinement named: its refinement slots pushed
// as not given. Returns its local count.
std::int32_t push_unnamed_slots(NodeId cache);
// The refinement table of a call that names none (natives and actions only read it).
inline constexpr std::array<std::int32_t, max_refinements> no_refinements = [] {
    std::array<std::int32_t, max_refinements> refs{};
    refs.fill(actions::unused);
    return refs;
}();

// The call the path walk makes for a path whose first word, name, holds fn:
// the refinements the path names after it, the arguments from code at pos,
// by the call step's decoded arguments where they run, the value pushed. The
// index after the arguments (an exit may be pending).
std::int32_t call_path(const Cell& fn, const Cell& path, NodeId code, std::int32_t pos, const Cell& name,
                       const Step& call);
// The operators after a value at start_top (eval_operators, the value pushed).
std::int32_t operators_after(NodeId code, std::int32_t next, std::int32_t end, Cell* start_top,
                             std::int32_t pos);
// An integer operator k (op, named by word) whose right operand at pos + 1
// needs evaluating, its left operand at the top; paren: the operand is the
// paren after it, run with this hold on its plan. The index after the operand.
std::int32_t operator_evaluated(FastOp k, const Cell& op, const Cell& word, NodeId code,
                                std::int32_t pos, std::int32_t end, const PlanRef* paren = nullptr);
// operator_evaluated's call of fn, its operator (named by word), when the
// operands it left at the frame's base are not both integers: the native or
// action with both in place, then the frame popped. pos: the index after the
// right operand; the index after the call.
std::int32_t operator_called(const Cell& fn, const Cell& word, NodeId code, std::int32_t pos, std::int32_t end);
// A set-path at pos of code, as the walker runs it (its value pushed), with
// the value computed by the step's decoded value (argument 0) where it runs.
// The index after the value; an exit may be pending.
std::int32_t set_path_step(const Cell& sp, NodeId code, std::int32_t pos, const Step& value);
// The store of a set-path step of a call or a chain (steps.cpp), its value
// at the stack's base, into the object field or through the index path its
// path names, as the path walk stores it; false, having done nothing, when
// that is the walk's.
bool store_set_path(const Step& s, const Cell& path);
// The end of a set-word's frame: the value stored, made the frame's value.
void store_set_word(bool sub);
// A set-word, set-path or simple expression computed in the block's loop;
// the index after it, or -1 (nothing done).
std::int32_t quick_expression(const Cell& at, NodeId code, std::int32_t pos);
// The value of a simple expression at pos into out (see interpreter.cpp);
// the index after it, or -1 having changed nothing.
std::int32_t simple_value(NodeId code, std::int32_t pos, std::int32_t end, bool no_infix, Cell& out);
// The object holding the field a path names, and the field's index; false when none.
bool object_field(const Cell& path, const Cell*& holder, std::int32_t& index);
// The value cell of an object's field named by path, or null.
const Cell* path_field(const Cell& path);
// The value of a paren of a path into out, as the walk's run of it gives
// it, when by its plan the paren is one step that neither calls, nor
// raises, nor stores (a simple value, a chain of numbers and parens), with
// the stacks' room for what the walk would push: computed with no frame, as
// nothing in it could see one. False, having done nothing that could be
// seen, for any other paren (steps.cpp).
bool pure_paren_value(const Cell& paren, Cell& out);
// The index an element of a path gives with nothing evaluated: the element,
// or a get-word's value (null when it has none to read).
inline const Cell* path_index(const Cell& element) {
    return element.is(TypeId::get_word) ? peek_word_value(element) : &element;
}
// path_index, or for a paren its pure_paren_value (into scratch; null when
// it has none).
inline const Cell* selector_index(const Cell& element, Cell& scratch) {
    if (element.is(TypeId::paren)) [[unlikely]]
        return pure_paren_value(element, scratch) ? &scratch : nullptr;
    return path_index(element);
}
// Whether a path's element is one selector_index may read: an integer!, a
// get-word or a paren.
inline bool index_element(const Cell& element) {
    return element.is(TypeId::integer) || element.is(TypeId::get_word) || element.is(TypeId::paren);
}
// The element of block! series at integer! index, from 1 to the length
// from the block's index, as the path walk's step reaches it (pick_leaf's
// case); else null.
__attribute__((always_inline)) inline Cell* block_element(const Cell& series, const Cell& index) {
    if (!series.is(TypeId::block) || !index.is(TypeId::integer)) return nullptr;
    const std::int64_t i = index.int_value();
    const std::int32_t head = series.series_head();
    const NodeId node = series.series_node();
    if (i < 1 || head < 0 || i > tail_of(node) - head) return nullptr;
    return cell_at(node, head + static_cast<std::int32_t>(i) - 1);
}

// The value a path's step reads from series at an integer! index, into out,
// for the series whose read by an integer neither fails, runs code nor
// allocates (block!, paren!, hash!, string!, binary!, vector!), or from a
// map! by an integer, string or word key (none when absent), or what
// component_read reads (a scalar's component, a block's value after a word); false, having done nothing, for any other
// series or index.
bool index_read(const Cell& series, const Cell& index, Cell& out);
// The component of a pair!, tuple!, date!, time! or money! that a path's
// element names (x, 2, day, hour, amount), or the value after a word! in a
// block! (block::select_word, none when absent), read as the path's step
// reads it, into out; false, having done nothing, where the step raises and
// for any other value.
bool component_read(const Cell& value, const Cell& element, Cell& out);
// Stores value into the component index names of the pair!, tuple! or time!
// that word holds, as the path walk stores it: the scalar changed, then
// stored back into the word. False, having done nothing, where the step
// raises, for any other value, and for a word of an object (whose store may
// run code).
bool component_store(const Cell& word, const Cell& index, const Cell& value);
// The value a path of selectors reads, into out, as the path walk reads it:
// the path from head in node pnode, a word, then words that name fields of
// the objects before them and integer! indexes (as they stand, or a
// get-word's value) of the series before them that index_read takes. False,
// having done nothing, for any other path, for a field left unset (the walk
// raises its error) and where the word or a field holds no value. A
// function! read is the caller's to refuse (the walk would call it).
bool selector_read(NodeId pnode, std::int32_t head, Cell& out);
// Stores value at an integer! index of series as a path's step stores it,
// where nothing can fail or be told of it (an unowned block, string or
// binary, the index within it, a value it takes as it stands; a map!'s
// integer or word key, present or with room for it, map::put_in_room);
// false, having done nothing, otherwise.
bool index_store(const Cell& series, const Cell& index, const Cell& value);
// Stores value through a path of three or more selectors whose last is an
// integer! index (as it stands, or a get-word's value), as the path walk
// stores it: the series the selectors before it read (selector_read), then
// index_store; or whose last is a word naming a field of the object they
// read, when that object has no change handlers. False, having done
// nothing, for any other path or store.
bool selector_store(NodeId pnode, std::int32_t head, const Cell& value);

// Whether quick_expression may compute the expression that starts with at:
// not a call (a word holding a function), which goes to the evaluator at once.
inline bool quick_candidate(const Cell& at) {
    switch (at.type()) {
    case TypeId::set_word:
    case TypeId::set_path:
    case TypeId::path:
    case TypeId::integer:
        return true;
    case TypeId::word: {
        const Cell* v = peek_word_value(at);
        return v != nullptr && plain_value(v->type());
    }
    default:
        return false;
    }
}

// Whether the word at index of the object context ctx has the symbol sym.
// An object's words are entered by their spelling's canonical id, once each,
// so a word of sym at index is the field a lookup of sym would find there:
// a field's index remembered from one object holds for every object of the
// same layout (copies of one prototype keep their words in order; a field
// added goes after them), and this is its check.
__attribute__((always_inline)) inline bool field_named(NodeId ctx, std::int32_t index, symbol::SymbolId sym) {
    const Cell& cc = *reinterpret_cast<const Cell*>(memory::buffer(ctx)->head);
    const hashtable::HashTable* words = hashtable::record(cc.context_words());
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(words->count) &&
           reinterpret_cast<const Cell*>(memory::buffer(words->values)->head)[index].word_symbol() == sym;
}

// field_named and field_value in one: the value cell of field index of the
// object context ctx when the word there has the symbol sym, else null.
__attribute__((always_inline)) inline Cell* named_field(NodeId ctx, std::int32_t index, symbol::SymbolId sym) {
    const Cell& cc = *reinterpret_cast<const Cell*>(memory::buffer(ctx)->head);
    const hashtable::HashTable* words = hashtable::record(cc.context_words());
    const std::uint32_t values = cc.context_values();
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(words->count) || values == 0 ||
        cc.context_on_stack() ||
        reinterpret_cast<const Cell*>(memory::buffer(words->values)->head)[index].word_symbol() != sym)
        return nullptr;
    return reinterpret_cast<Cell*>(memory::buffer(values)->head) + index;
}

// The value cell of field index of the object context ctx, or null.
inline const Cell* field_value(NodeId ctx, std::int32_t index) {
    Cell bound;
    bound.reset(TypeId::word);
    bound.set_word(ctx, 0, index);  // only the binding is read
    return peek_word_value(bound);
}

// --- Compiled code's entries (compiler.cpp, steps.cpp) ------------------------------------

// Blocks, parens, branch and loop bodies and function bodies run here (steps.cpp).
void eval_block_i(const Cell& blk, bool into_caller);
// eval_block_i with a step's hold on the block's plan.
void eval_block_ref(const Cell& blk, const PlanRef& ref, bool into_caller);
// eval_block_ref of a paren read from code, its value pushed, held while it
// runs should the code drop it.
void eval_paren_ref(const Cell& paren, const PlanRef& ref);
// A call step's decoded argument i at pos, run into the free cell at the top;
// the index after it, or -1 (nothing done) when the walker fetches it.
std::int32_t run_argument(const Step& call, std::int32_t i, NodeId code, std::int32_t pos);

// --- The pieces of a call both make inline ------------------------------------------------

// call_value_i for the common call, with tracing off: a native, action or
// function! named by a word in code, its shape fetchable (fetch_plain). The same
// steps, with nothing left to decide but the arguments.
__attribute__((always_inline)) inline std::int32_t call_plain(const Cell& fn_in, NodeId cache, NodeId code,
                                                            std::int32_t pos, std::int32_t end, bool sub,
                                                            const Cell& word, const Step* call = nullptr) {
    const Cell fn = fn_in;
    stack::push(fn);  // the result replaces it
    if (fn.is(TypeId::function)) {
        stack::push_frame(&word, stack::FrameType::function, own_frame);
        pos = fetch_plain(fn, cache, code, pos, end, word, call);
        if (!pending) call_function_i(fn, word.word_context(), word, 0);
    } else {
        stack::push_frame(&word, stack::FrameType::call, own_frame);
        pos = fetch_plain(fn, cache, code, pos, end, word, call);
    }
    if (pending) return pos;
    if (sub) stack::pop_frame();
    else stack::return_result();
    tracing::trace(Event::return_, code, pos, &word, stack::top() - 1);
    Cell* top = stack::top();
    top[-2] = top[-1];
    stack::set_top(top - 1);
    return pos;
}

// The epilog event of the body of the function called name, with the exit
// that may be pending kept aside while the tracer runs (it would take a
// return's for its own and end at its first expression, and an error's
// would leave it through the tracer's caller, lost to its try), and the
// body's value kept where a return settled it.
[[gnu::cold]] void trace_epilog(const Cell& name);

// The end of a function's body run under its own frame: the epilog event,
// and a return or exit (caught: thrown, else pending) taken as the call's
// own, which ends its frame's body flag. False when another exit (a break,
// a throw) goes on past the call.
__attribute__((always_inline)) inline bool body_ended(std::uint32_t caught, const Cell& name) {
    const std::uint32_t exit = caught != 0 ? caught : pending;
    if (tracing::wanted(Event::epilog)) [[unlikely]] trace_epilog(name);
    if (exit == 0 || exit == runtime::thrown_return || exit == runtime::thrown_exit) {
        if (caught != 0) runtime::clear_thrown();
        pending = 0;
        stack::set_body_flag(false);
        return true;
    }
    return false;
}

// run_function of a function! whose body is not compiled code: body, its
// extra block's body cell, run under the function's own frame.
template <bool switching>
__attribute__((always_inline)) inline void run_body(const Cell& fn, const Cell& body_cell, const Cell& name,
                                                    std::uint32_t mask, const PlanRef* body_ref) {
    const NodeId fctx = function::context_of(fn);
    Cell body = body_cell;
    StorageScope storage(fctx, static_cast<std::int32_t>(stack::index_of(stack::base())));
    stack::set_body_flag(true);  // the function's own frame
    if constexpr (switching) {
        if (fn.function_trace()) tracing::set_on(tracing::available());
        else if (fn.function_no_trace()) tracing::set_on(false);
    }
    tracing::trace(Event::prolog, 0, -1, &name, nullptr);
    std::uint32_t caught = 0;
    if (!body.is(TypeId::block)) [[unlikely]]  // none, or a body the image's loader left for the first call
        body = *function::extra_cell(fn, function::extra_body);
    if (body.is(TypeId::block)) {
        // A return or exit comes back as a pending exit, or, when a frame
        // between could not carry it (a native calling back), thrown. No
        // catch frame is pushed for the throw: unwind_return found this
        // call's body frame, the innermost one, so this is the innermost
        // handler that keeps it; others pass it on.
        try {
            if (body_ref != nullptr) eval_block_ref(body, *body_ref, true);
            else eval_block_i(body, true);
        } catch (const runtime::Thrown& thrown) {
            if (thrown.value != runtime::thrown_return && thrown.value != runtime::thrown_exit) throw;
            caught = thrown.value;
        }
    } else {
        stack::set_result_only(unset_cell());
    }
    if (body_ended(caught, name)) return;
    if (mask != 0) throw_pending();  // native code called us: it cannot poll
}

// The call of a function whose arguments are on the stack. switching: the
// function's trace attribute switches tracing for its body.
// body_ref: the calling step's hold on the body's plan (null: none).
template <bool switching>
__attribute__((always_inline)) inline void run_function(const Cell& fn, const Cell& name, std::uint32_t mask,
                                                        const PlanRef* body_ref = nullptr) {
    const NodeId fctx = function::context_of(fn);
    const Cell code = *cell_at(fn.code_extra(), function::extra_code);  // the extra block, read in place

    if (code.is(TypeId::integer) && code.int_value() != 0) {
        const routine::Entry* entry = routine::entry(code.int_value());
        if (entry == nullptr) runtime::raise_error(ErrorCategory::internal, "not-done");
        StorageScope storage(fctx, static_cast<std::int32_t>(stack::index_of(stack::base())));
        Cell* args = stack::base();
        const std::uint32_t caught = runtime::catch_throws(
            runtime::thrown_return, [&] { entry->call(args); });
        if (caught == runtime::thrown_return || caught == runtime::thrown_exit) {
            runtime::clear_thrown();
            stack::return_result();  // the compiled body's own frame
        } else if (caught != 0) {
            runtime::unwind_to_catch();
        }
        return;
    }

    run_body<switching>(fn, *cell_at(fn.code_extra(), function::extra_body), name, mask, body_ref);
}

// Whether a word that holds an operator stands at next of code, before end
// and before the code's tail now (a call may have shrunk the code).
__attribute__((always_inline)) inline bool operator_after(NodeId code, std::int32_t next, std::int32_t end) {
    if (next >= end) return false;  // the usual call, last in its block: the code is not read
    const SeriesBuffer* buf = memory::buffer(code);
    const Cell* const after = reinterpret_cast<const Cell*>(buf->head) + next;
    if (after >= reinterpret_cast<const Cell*>(buf->tail) || !after->is(TypeId::word)) return false;
    const Cell* const value = peek_word_value(*after);  // eval_operators stops there too
    return value != nullptr && value->is(TypeId::op);
}

// operators_after when a word that holds an operator follows the call at
// next; else next.
__attribute__((always_inline)) inline std::int32_t operators_after_call(NodeId code, std::int32_t next, std::int32_t end, Cell* start_top,
                                         std::int32_t pos) {
    return operator_after(code, next, end) ? operators_after(code, next, end, start_top, pos) : next;
}

// A call step's end, once its callee returned: the frame popped, the result
// moved into the cell of the value called.
__attribute__((always_inline)) inline void end_call(NodeId code, std::int32_t next, const Cell& word) {
    stack::pop_frame_inline();
    tracing::trace(Event::return_, code, next, &word, stack::top() - 1);
    Cell* const top = stack::top();
    top[-2] = top[-1];
    stack::set_top(top - 1);
}

// end_call, then the operators after the call, up to end.
__attribute__((always_inline)) inline std::int32_t end_call_step(NodeId code, std::int32_t next, std::int32_t end,
                                                                 Cell* start_top, std::int32_t pos, const Cell& word) {
    end_call(code, next, word);
    return operators_after_call(code, next, end, start_top, pos);
}


}  // namespace kiv::interpreter
