// What the datatypes use of the evaluator, and all they may use of it: a
// datatype module includes this header and none other of the evaluator's
// (tools/check_layers.py holds them to it). It offers the call-back entry
// (callback.h) for running a function the user gave, a block run for its
// effects, the few typed action entries the handlers call on values of other
// types, the call trace an error! records, and the natives' names. The
// evaluator's own headers include this one for the same declarations.
#pragma once

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"
#include "runtime/datatypes/registry.h"
#include "runtime/evaluator/callback.h"

#include <cstdint>

namespace kiv::actions {

// An action's spec as the language reads it: its word, then its arguments and
// refinements in order, a refinement's arguments after it ("series value
// /part length /only /dup count"). Empty for slots 7 to 9.
using Spec = ActionSpec;
// The spec of an action.
const Spec& spec(Action a);

// The raw handler of action a for value's type. A type without it raises
// script error expect-arg (the calling function's word, the datatype, the
// first argument's name).
registry::ErasedHandler lookup(const Cell& value, Action a);
// The same, typed for the slot.
template <Action A>
typename registry::Slot<A>::type lookup(const Cell& value) {
    return reinterpret_cast<typename registry::Slot<A>::type>(lookup(value, A));
}

// Ordering for sorting: logic! by value, natives/actions/ops by entry, function!
// and routine! by reference, all else the compare handler's order for op.
std::int32_t compare_order(Cell* left, Cell* right, CompareOp op);
// Appends the form of value to the text of out; limit < 0 means no limit.
// Returns the budget left.
std::int32_t form_to(Cell* value, NodeId out, std::int32_t limit);

}  // namespace kiv::actions

namespace kiv::interpreter {

// Evaluates blk from its head to its tail for what it does (an object's or an
// error's spec): its value is dropped and the argument stack left as it was.
// Errors and exits pass on as from any evaluation.
void run_block(const Cell& blk);
// run_block for a block of nothing but `set-word: value` pairs, each
// set-word bound by index to ctx, whose stores run no code, and each value a
// literal that evaluates to itself or a word (not of ctx) holding a value it
// yields as it stands: stored as the walker stores them, with no frame, and
// true, but for the fields' changed marks, which the caller (making an
// object) clears after. Anything else (or tracing on): nothing done, false.
bool run_plain_sets(const Cell& blk, NodeId ctx);

// The current-code cell: the block under evaluation, its head at the
// expression being evaluated; unset! when nothing is evaluated.
const Cell& current_code();

// The stamp of a buffer that has none (stamp 0): a new one, kept in it.
std::uint32_t give_stamp(SeriesBuffer* buf);
// Times the stamps went round; each time, every stamp may be given again.
extern std::uint32_t stamp_wraps;
// A stamp of node's cells as they are now, for tables of decoded blocks
// (parse's, the method templates'): the same while the cells stay unchanged
// (memory::touch), never given again to other cells. Gives the buffer a
// stamp when it has none.
inline std::uint64_t cells_stamp(NodeId node) {
    SeriesBuffer* const buf = memory::buffer(node);
    const std::uint32_t stamp = buf->stamp != 0 ? buf->stamp : give_stamp(buf);
    return std::uint64_t{stamp_wraps} << 32 | stamp;
}
// What a copied body is a copy of. A method's copy filled from a template's
// result: the family of copies filled from it (a stamp the result was
// given, never given to other cells), the copy's function context and its
// object's. A function's body copied from a source body (function::make_at,
// rebind_at): the source's node, and no contexts.
struct CopyOf {
    std::uint32_t family = 0;
    NodeId fn_ctx = 0;
    NodeId obj_ctx = 0;
};
// The blocks of a method's copy just filled from a template, preorder: its
// body, then the blocks nested in it, paths among them (runs: whether each
// is code, a block or a paren). Every copy of the family reads the same but
// for its own nodes and its two contexts: a block of one copy runs, from its
// first run, by a plan made for the same block of another (see compiler.cpp).
void copied_blocks(const CopyOf& copy, const NodeId* nodes, const bool* runs, std::int32_t count);
// copied_blocks for a template's copy, in two halves, so that the filler
// stamps each block as it carves it: the stamp its blocks take (the
// family's, given while compiling when its wraps are the stamps' wraps,
// else 0: they are planned on their own), then, with a stamp given, the
// entries of those of them that run (code: their places in the body).
std::uint32_t copies_stamp(std::uint32_t family, std::uint32_t wraps);
void copied_code_blocks(const CopyOf& copy, const NodeId* nodes, const std::uint8_t* code, std::int32_t count);
// The last blocks copied (the copy action), each with its source, in the
// place of the copy's node: a copy of code the program runs as it makes it
// (a block copied and done, a handler built for each window) is, at its
// first run, one family with the other copies of its source, and may run
// by a copy of their plan from then (see compiler.cpp). Noted for every
// copy, code or data: a store, where a look in the plan table would cost
// more; only a block's first run reads it.
struct CopySource {
    NodeId copy;
    NodeId source;
};
inline constexpr std::uint32_t copy_source_slots = 64;
extern CopySource copy_sources[copy_source_slots];
inline void note_copy(NodeId source, NodeId copy) { copy_sources[copy & (copy_source_slots - 1)] = {copy, source}; }
// The count series of a tree whose words were just bound from the context
// from to the context to, renaming one into the other and nothing else
// (context::rebind_renamed): each is given a new stamp, as a change of its
// cells would, and the plans of its blocks are renamed to read to where they
// read from, so that a spec made again from one prototype runs by one plan.
// False, with nothing renamed, when a plan of the tree is running (or the
// stamps went round on the way): the caller then touches the series.
bool renamed_blocks(const NodeId* nodes, std::int32_t count, NodeId from, NodeId to);
// Builds the call shape of the function! fn into its cache when no call has
// built it yet; a spec that fails leaves it unbuilt, for its call to raise.
void build_call_shape(const Cell& fn);
// The stamp cells_stamp gave node's cells, or 0 when they changed since
// (or none was given): reads only.
inline std::uint64_t current_stamp(NodeId node) {
    const std::uint32_t stamp = memory::buffer(node)->stamp;
    return stamp == 0 ? 0 : std::uint64_t{stamp_wraps} << 32 | stamp;
}

}  // namespace kiv::interpreter

namespace kiv::stack {

// The call trace up to, not including, frame end_depth: the words of the
// frames (not <body>/<anon>; at level 1 only those whose value is a
// function!). form_call_trace appends them to the text of out, each followed
// by a blank, and returns the budget left; collect_call_trace appends the
// words to blk.
std::int32_t form_call_trace(std::int32_t level, std::int32_t end_depth, NodeId out, std::int32_t limit);
void collect_call_trace(std::int32_t level, const Cell& blk, std::int32_t end_depth);

}  // namespace kiv::stack

namespace kiv::natives {

// The natives the runtime defines (the Native enum, native_count and
// native_names, by the index each spec in library/natives/*.kiv gives its
// native) and the refinement positions by name (refine::do_::next).
#include "generated/native_table.h"

}  // namespace kiv::natives
