// Action dispatch: the 62 generic actions, their specs, and the entries that
// read an action's arguments from the current frame, look up the handler of
// the first argument's datatype and call it. The specs, the refinement
// positions the entries read (refine::find::part) and the language's action
// values are all generated from runtime/evaluator/actions.table, so they
// cannot drift apart. Handlers live in the datatype modules (registry.h).
#pragma once

#include "runtime/core/cell.h"
#include "runtime/datatypes/registry.h"
#include "runtime/evaluator/services.h"
#include "runtime/core/memory.h"

#include <cstdint>

namespace kiv::actions {

// The spec of an action (spec), the handler lookup (lookup), compare_order
// and form_to are in services.h, which the datatypes use too.
// Mandatory arguments, refinements, and the arguments of refinement r (0-based).
std::int32_t argument_count(Action a);
std::int32_t refinement_count(Action a);
std::int32_t refinement_argument_count(Action a, std::int32_t r);

// An action entry: runs the action on the current frame's arguments (base,
// base + 1, ... in spec order) and leaves the result in the result slot.
// refinements: one per refinement in spec order, -1 when unused, else the
// index from the base of its first argument cell (null when it has none).
using Entry = void (*)(const std::int32_t* refinements);

// Fills the action table; once at start-up, after the datatype registrations.
void init();
// The entry of an action (null for slots 7 to 9, which have no word).
Entry entry(Action a);
// The entry of a call of action a that names some refinement: the same work
// as entry's, with no look for the calls that name none, which entry makes
// first for the actions that have a leaf.
Entry refined_entry(Action a);
// Runs action a on the current frame.
inline void call(Action a, const std::int32_t* refinements) { entry(a)(refinements); }

// The usual case of an action done without a frame, for a call that names no
// refinement, its arguments checked against the spec at args (args[0] gets
// the result). A leaf handles only cases that can neither fail nor evaluate
// (and allocate nothing but make's fresh series), so no error, collection or
// trace can see the missing frame; it returns false, having done nothing, for
// every other case.
using Leaf = bool (*)(Cell* args);
// The leaf of action a (append to a block with room; select and find in a
// map, and in a block of a value that compares by reading; put of an integer
// or word key, present or with room, or of a string! key present; even? and
// odd? of an integer, absolute and negate of an integer or a float!; pick in
// a block, an any-string! or an image! within its length; poke into an unowned
// block or image! within its length; length? of a block, an any-string! or a
// map!; take, remove, insert and change of one value at an unowned block's
// index, clear of an unowned block or string!; make of a block! or a string!
// of a small room), or null.
Leaf leaf(Action a);
// Whether action a's leaf only reads (all but those of append, put, poke,
// take, remove, insert, change and clear): run twice, it changes nothing.
bool leaf_reads_only(Action a);
// The leaves of pick and poke, which the path steps of an index take too.
bool pick_leaf(Cell* args);
bool poke_leaf(Cell* args);

// --- Typed entries for native code -------------------------------------------------

// compare action of value1's type with op; equality codes answer equal (true)
// or not; ordering codes the order's test. Values that cannot be ordered raise
// script error invalid-compare with an ordering code; equality gives false.
bool compare(Cell* value1, Cell* value2, CompareOp op);
// Appends the mold of value to the text of out (limit < 0: no limit).
std::int32_t mold_to(Cell* value, NodeId out, MoldOptions options, std::int32_t limit);
// One path step on value with element (slot 7): new_value is the value to
// store (null to read). A type without the step raises bad-path-type2 (no
// path) or bad-path-type (with the path cut after the element).
Cell* eval_path_typed(Cell* value, Cell* element, Cell* new_value, const PathStep& step);
// length? of value: its count, or -1 when the type answers none.
std::int32_t length_q(Cell* value);

// The index of a pick/poke argument: integer! and char! give their value,
// logic! 1 for true and 2 for false, anything else 0.
std::int32_t index_arg(const Cell& index);

// The unused-refinement marker of refinement arrays.
inline constexpr std::int32_t unused = -1;

}  // namespace kiv::actions
