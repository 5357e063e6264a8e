// The compiled form of code: a block run a second time gets a plan of
// steps, decoded by compiler.cpp and run by steps.cpp in place of the
// walker, which each step gives way to when anything differs from what it
// was decoded under. Included by those two files only.
#pragma once

#include "runtime/evaluator/interpreter_private.h"

#include "runtime/datatypes/words.h"

#include <memory>
#include <type_traits>

namespace kiv::interpreter {

// A block run a second time gets a plan: for each position where an
// expression starts, a step decoded once, when the position is first run, from
// the cells and the values their words hold then. Steps hold node ids only
// (copies of the code's word cells, the code indexes of literals): nothing
// the collector must see, nothing a compaction moves.
//
// A step is checked against the values its words hold now before it does
// anything, and gives way to the walker (returns -1) on any difference: a
// word that holds something else, an operator redefined (the op! value is
// compared with the one decoded), a value of another type, a stack near its
// end. So a redefined word never runs a stale step, and the walker raises
// every error where it always did. A step does what the walker does for its
// expression, frames and all; what it saves is the decoding.
//
// Plans live in a bounded side table keyed by the code's node and checked
// against the buffer's modification stamp (memory::touch): the first run
// gives the block a stamp of its own, any change of its cells resets it, and
// a plan runs only while the stamp is the one it was made under. The stamp
// is checked before every expression, since a block may change itself while
// it runs.


// Whether word is bound to a slot of a plain or a function's context, which
// takes a store as set_word makes it (an object's field may run on-change).
inline bool plain_slot_word(const Cell& word) {
    const NodeId ctx = word.word_context();
    return ctx != 0 && word.word_index() >= 0 &&
           reinterpret_cast<const Cell*>(memory::buffer(ctx)->head)->context_kind() !=
               static_cast<std::uint32_t>(context::Kind::object);
}

struct Step;

struct Operand {
    // evaluated: a chain's operand that is an expression of its own (a
    // paren, a call), run by a step of its own, or by the walker;
    // index: `word/1` or `word/:i`, a series read by an integer (index_read),
    // or a longer path of such indexes and fields (`a/:i/:j`, `o/items/:i`,
    // read by selector_read); quoted: a simple value's head that is a
    // lit-word, whose value is its word! (kept in word)
    enum class Kind : std::uint8_t { none, literal, word, path, evaluated, index, quoted };
    Cell word{};  // word: a copy of the code's word, read through its binding; quoted: the word! it gives
    // A word of a context whose values live in a series: that series and the
    // buffer it had at the last read. While the node still has that buffer
    // (no expansion, no compaction moved it), the value is read from it
    // directly. The context lives as long as the code's word refers to it.
    mutable const SeriesBuffer* seen = nullptr;
    mutable NodeId values = 0;
    std::int32_t at = 0;  // the cell's code index
    // path: `word/field` of an object, the word above and the field's symbol
    // (0 for other paths), the path's node and stamp (the path may change
    // apart from the code), the index its last read found and the one found
    // before that, in objects of another layout (-1: none yet; an index
    // past 16 bits is not kept)
    symbol::SymbolId field_sym = 0;
    NodeId path = 0;
    std::uint32_t path_stamp = 0;
    mutable std::int16_t field_index = -1;
    mutable std::int16_t field_other = -1;
    // The word list of the object in which a read last found the field at
    // field_index, and the collections that gave nodes back so far, low 32
    // bits (operand_field; 0: none)
    mutable NodeId field_words = 0;
    // index: the index cell's position in the path; a longer path of
    // selectors (selector_read): -1 - the path's head
    std::int32_t selector = 0;
    // word: the bindings version under which the word was last found to
    // hold the value the step was decoded for (a function or an operator;
    // 0: never), which it holds still while the version is the same
    // (holds_decoded); versioned: the word is one of a plain context or an
    // object's, with values of its own, whose every store notes what it
    // overwrites (an object's field stores too, however they are made)
    mutable std::uint64_t version = 0;
    Kind kind = Kind::none;
    bool on_stack = false;  // a function's context: its values live on the argument stack
    bool versioned = false;
    // In a plan shared by the copies of a method (compiler.cpp), what the
    // operand names in each copy's own cells (relative_word, own_path):
    // a word of the copy's function context (own_function) or its object's
    // (own_object), kept unbound in word; and a path, each copy's own
    // (own_path). 0 elsewhere.
    std::uint8_t own = 0;
    static constexpr std::uint8_t own_function = 1, own_object = 2, own_path = 4;
    static constexpr std::uint8_t own_words = own_function | own_object;
    mutable std::uint32_t field_cycle = 0;  // see field_words
};
static_assert(sizeof(Operand) == 72, "an operand fits its place in a step as before");

// The word a shared plan's operand names (Operand::own) in the cells of the
// copy that runs it: the cell at its index, or its path's head word.
inline const Cell& relative_word(const Operand& o, const Cell* cells) {
    const Cell& c = cells[o.at];
    const TypeId t = c.type();
    if (t == TypeId::path || t == TypeId::set_path || t == TypeId::get_path || t == TypeId::lit_path)
        return *block::cell_at(c.series_node(), c.series_head());
    return c;
}
// The path a shared plan's operand names (Operand::own_path) in the cells of
// the copy that runs it, when it bears the stamp the step was decoded under;
// else 0. Such an operand's path field names a node that never bears that
// stamp, so that the checks made of other operands' paths fail for it, and
// only then is this one made.
__attribute__((noinline)) inline NodeId own_path(const Operand& o, const Cell* cells) {
    if ((o.own & Operand::own_path) == 0) return 0;
    const Cell& c = cells[o.at];
    const TypeId t = c.type();
    if (t != TypeId::path && t != TypeId::set_path && t != TypeId::get_path && t != TypeId::lit_path) return 0;
    return memory::buffer(c.series_node())->stamp == o.path_stamp ? c.series_node() : 0;
}
// The word naming the frame of a call through path: its last.
inline const Cell& path_label(NodeId path) { return *block::cell_at(path, block::tail_of(path) - 1); }
// A shared plan's operand's word as the running copy binds it (Operand::own):
// its word, with the binding of relative_word.
__attribute__((noinline)) inline Cell own_word(const Operand& o, const Cell* cells) {
    Cell w = o.word;
    const Cell& r = relative_word(o, cells);
    w.set_word(r.word_context(), w.word_symbol(), r.word_index());
    return w;
}

// The value of an operand that reads nothing (a literal, a lit-word), or null.
inline const Cell* fixed_operand(const Operand& o, const Cell* cells) {
    if (o.kind == Operand::Kind::literal) return &cells[o.at];
    return o.kind == Operand::Kind::quoted ? &o.word : nullptr;
}

inline bool arithmetic(FastOp k) {
    return k == FastOp::add || k == FastOp::subtract || k == FastOp::multiply;
}

// a k b for an arithmetic k into v; false when the result leaves 32 bits
// (the action goes on to float!).
__attribute__((always_inline)) inline bool arithmetic_result(FastOp k, std::int64_t a, std::int64_t b, std::int64_t& v) {
    v = k == FastOp::add ? a + b : k == FastOp::subtract ? a - b : a * b;  // 32 x 32 bits: no 64-bit overflow
    return v >= INT32_MIN && v <= INT32_MAX;
}

// An integer operator of a simple expression.
struct Infix {
    Cell op{};      // the op! its word held when decoded, compared bit for bit
    Operand oper;   // the operator's word
    FastOp k = FastOp::none;
    Operand right;  // an integer literal or a word (a chain's: any operand)
    const Step* operand = nullptr;  // an evaluated right operand's step (null: the walker's)
    // A chain's operator from a native or an action: the entry of the one its
    // op! comes from, which the op! compared bit for bit keeps true (null: a
    // function!'s operator, or a native with no entry, called otherwise)
    natives::Entry native = nullptr;
    actions::Entry action = nullptr;
    // A function!'s operator that first tries a kernel (KernelHead): the runs
    // in a row its kernel declined (7 // 2.5), past a few not tried again
    mutable std::uint8_t kernel_misses = 0;
    // The op!'s function found to have its call shape built (built_shape),
    // which it keeps from then on: not looked at again
    mutable bool shape_built = false;
    // A simple value's operator whose right operand is an integer! literal
    // (i + 1, n < 2): its value, which the code's cells keep while the step's
    // stamp holds, read with no look at them. A plan copied or renamed to
    // other cells clears int_literal: the cells are read then.
    bool int_literal = false;
    std::int32_t literal = 0;
};

struct Plan;

// A step's hold on the plan of a block it runs (a branch, a function's body):
// the plan found by its last run, trusted while no plan has been deleted
// since (plan_deaths), the node is the same and its stamp the plan's, so the
// run skips plan_for's lookup. Anything else goes through plan_for again.
// Once found so (held_live), the plan and the node's stamp are marked
// trusted and the hold is taken at once while no trusted stamp has changed
// and no trusted plan died since (drops, memory::stamp_drops): the node's
// stamp is then still the one it was.
struct PlanRef {
    mutable Plan* plan = nullptr;
    mutable std::uint64_t deaths = 0;
    mutable std::uint64_t drops = 0;  // 0: not found live yet
    // 0 with a plan: the plan a family of copies shares for their first runs
    // (compiler.cpp), which the last run took; no block is held then, and
    // the next copy's first run may take it again (family_first_run).
    mutable NodeId code = 0;
    // A step of a family's shared plan (compiler.cpp): the blocks it enters
    // are a copy's in its first runs, which may run by their family's plan
    // too. Elsewhere only a function's body may.
    bool family = false;
};

// The runs in a row a pure call may give way before it is not tried again
// (Step::frameless_misses; a lone one's block stops trying it).
constexpr std::uint8_t pure_tries = 4;
constexpr int max_infix = 4;
constexpr int max_arguments = 4;
// Step::after_checks of a call of a function! that is not direct because
// some argument is a chain or a paren (decode_chained): each argument is
// computed with no frame before anything is pushed (run_chained_call), as a
// direct call computes simple ones, its types and after_checks decoded as a
// direct call's. Its leaf_misses count the runs in a row one could not be
// computed so; past a few, the framed call at once (the bit cleared).
constexpr std::uint8_t chained_call_bit = 0x80;
constexpr std::int32_t max_plan_cells = 1 << 16;

enum class StepKind : std::uint8_t {
    none,      // the walker's: nothing decoded here
    simple,    // a simple expression (simple_value), pushed
    set_word,  // a set-word of a simple expression (set_word_simple)
    set_path,  // a set-path of a simple expression (set_path_simple)
    call,      // a word holding a function of plain shape (call_plain)
    branch,    // if, unless or either with a simple condition or a call, and literal blocks
    set_call,  // a set-word of a call (eval_set_word), the call a step of its own
    counter,   // a set-word of its own word and one integer operator (n: n + k), stored in place
    field_counter,  // the same for an object's field (o/x: o/x + k)
    paren,     // a paren, maybe an integer operator with a paren after it, as the walker runs them
    set_operators,  // a set-word of a simple head and operators, a paren first among their operands
    path_call,  // a method call: a `word/field` path to an object's function! of plain shape
    set_field_word,  // a set-word of a simple expression bound to an object's field
    refined_call,  // a word's function called through a path of refinements (copy/part x 2)
    chain,     // operands and operators of any kind (decode_chain), pushed
    set_path_call,  // a set-path of a call or a chain (eval_set_path), the value a step of its own
    set_chain,  // a set-word of a chain that may compute with no frame (Frameless), into a plain slot
    paren_chain,  // a chain that may compute with no frame where it is pushed (Frameless::pushed)
    // In a plan shared by the copies of a method (compiler.cpp): a set-word
    // step whose set-word, a copy's own, names a frame (shared_kind says
    // which step), run with the set-word bound as the running copy binds it
    own_set,
    // A direct call of a function! that first tries a kernel (KernelHead:
    // mod i 7), decoded as a call step would be: run_kernel_call
    kernel_call,
};

// Whether a chain may be computed with no frame (pure_chain_run), decided at
// decode: its plain operands held numbers then (integer!, float!, char!, or
// an index read, not known), its evaluated ones are parens or calls whose
// leaf computes them (Step::pure). A chain of other values (pairs, dates,
// money, a call of another kind) never tries.
enum class Frameless : std::uint8_t {
    never,
    stored,  // where its value is stored straight into a slot or a field (set_chain, run_set_path_call)
    pushed,  // there, and where it is pushed too (a paren_chain step): some operand is a paren
             // or a leaf's call, which the chain's own operators would compute with a frame
};

// What a direct call of a function! reads from its extra block, which
// stays as it is for one function once its body is a block and its shape
// built: the body cell, the shape, the cells past the frame's base that a
// call needs room for (the shape's cells and locals, and the margin the
// walker's bound keeps), and whether slots follow the arguments. Kept for
// the function a step decoded, bit for bit, while no collection has given
// nodes back since (cycle): a function freed and its node ids given to
// another would match the decoded cell bit for bit. A step's function
// renamed in place (a plan copied to another copy of a method,
// take_own_method) has its Callee reset to none found with it.
// No member starts set: a call finds one on its stack only when the step's
// does not serve (Step::callee starts as none found).
struct Callee {
    Cell body;
    NodeId shape;
    std::int32_t room;
    NodeId fctx;  // the function's context (function::context_of)
    bool slots;
    std::uint64_t cycle;  // collector::state.node_cycles when found
};
inline constexpr Callee no_callee{Cell{}, 0, 0, 0, false, ~std::uint64_t{0}};

// What run_branch_function found in the body of the callee a call step
// decoded (Step::callee): the body's branch step and each block's lone step,
// from plans found live. Kept while memory::stamp_drops stays what it was
// then, as held_live trusts a ref: no trusted stamp of the body or of a
// block moved, and no plan trusted since then was deleted. A block's lone
// step null: not found yet. Kept in the room of the plan that keeps the
// step (decode_function; a plan's copy keeps its own).
struct BranchHeld {
    // frame_reads: whether the condition and the blocks' lone values read the
    // called function's slots only through its frame (FrameReads), found once
    // the lone steps of the blocks are held: below frame_reads_tried, the
    // runs that looked and found them not all held yet
    static constexpr std::uint8_t frame_reads_tried = 250, frame_reads_only = 251, frame_reads_not = 252;
    std::uint64_t drops = 0;  // 0: nothing held
    const Step* branch = nullptr;
    const Step* lone[2] = {nullptr, nullptr};
    const Plan* plans[2] = {nullptr, nullptr};  // the plans they belong to
    NodeId body = 0;  // the body's node
    std::uint8_t frame_reads = 0;
    bool compares = false;     // the branch's condition compares integers (integer_comparison)
    bool int_argument = false;  // the call's argument is a word's integer and a literal (integer_operand)
};

// What the runs of a paren step found of its parens (the paren and the one
// after its operator): each one's cell as the block held it, and the lone
// direct call of a function! that the live plan of its ref holds from its
// head to its tail (paren_pushed), so that its next runs take the call at
// once. Kept while memory::stamp_drops stays what it was then, as held_live
// trusts a ref (no trusted stamp moved, no plan trusted since then was
// deleted), for the block it was found in: a step of a family's shared plan
// runs for the copies' blocks. Kept in the room of the plan that keeps the
// step (decode_paren; a plan's copy keeps its own).
struct ParenHeld {
    std::uint64_t drops[2] = {0, 0};  // 0: not found
    NodeId code[2] = {0, 0};          // the block that holds the paren
    const Step* call[2] = {nullptr, nullptr};
    Cell paren[2]{};
};

struct Step {
    Operand target;  // set-word: its word; set-path: its index; call: the function's word;
                     // a chain that is a set_chain's value: the set-word, bound
                     // to a plain or a function's context
    Operand head;    // the simple value's first cell
    Operand after;   // a word after the simple value (a branch: after its blocks):
                     // it must not hold an operator
    // The operators after the head, infix_count of them, kept among the
    // plan's steps (add_infix), where they stay as long as the step does.
    Infix* infix = nullptr;
    // branch: the native the word held, compared bit for bit. mutable: a
    // direct method call re-aims at the copy of its method it meets
    // (run_method_direct), fn and callee together
    mutable Cell fn{};
    Cell label{};  // path_call: the path's field word, which names the call's frame;
                   // refined_call: the path's word
    // call: the leading arguments decoded (for the arity the function had
    // then), each a simple value step at its index
    const Step* args[max_arguments] = {};  // a chain: args[0] its evaluated head's step
    PlanRef plans[2];  // branch: its blocks' plans; call: the called function's body's;
                       // paren: its own and its operand's
    // call of a native or action (run_native_call), and of one whose
    // arguments are all simple values (direct, run_direct_call): fn holds the
    // value called, compared bit for bit, so the entry and the arguments'
    // typesets copied from its shape stay true; after_checks has bit i set
    // when argument i is followed by a word that no later argument's read
    // rules out as an operator.
    // (a routine's: call_routine_entry)
    natives::Entry native_entry = nullptr;
    actions::Entry action_entry = nullptr;
    actions::Leaf leaf = nullptr;  // an action's, native's or routine's usual case without a frame, when it has one
    std::uint64_t types[max_arguments] = {};  // type_bit of each type the argument takes
    std::int32_t next = 0;  // the index after the expression (not for calls; a paren step: after its operand)
    std::uint32_t stamp = 0;  // the plan's: an argument run before may have changed the code
    // The plan's tail, set with the stamp (stamp_step): the end the walker
    // fixes for an expression that starts while the code is as decoded
    // (eval_expr_i). Operators that a call's value meets after the call ran
    // are taken up to it, however the call made the code grow; to_tail for a
    // step with no stamp, whose runs read no operator after code ran.
    std::int32_t tail = to_tail;
    std::int32_t arg_at = -1;  // an argument: its index
    // branch: its blocks' indexes (all and any: their block's); refined_call: the shape indexes of the
    // refinements its path names, in the path's order (refinements of them)
    std::int32_t blocks[2] = {0, 0};
    natives::Native native = natives::Native::either;  // branch, all, any, case or while: which one
    // mutable: a paren_chain whose tries with no frame are over becomes a
    // chain (run_paren_chain), which run_chain runs at once
    mutable StepKind kind = StepKind::none;
    std::uint8_t infix_count = 0;
    std::uint8_t argc = 0;
    bool native_call = false;  // set_call: its value is a direct call with a leaf (set_leaf_call)
    bool direct = false;
    // A call of a native or an action whose leaf only reads, its positional
    // arguments all decoded, each a simple value, such a call of its own
    // (`not tail? p`) or a direct call of a function! (`not empty? q`, its
    // value computed while its body is a lone value that changes nothing);
    // or of `all` or `any` on a literal block (no leaf;
    // native says which, blocks[0] is the block's index, plans[0] holds its
    // plan): its value may be computed with no frame (pure_call), next its end.
    bool pure = false;
    // Bits below max_arguments; a chained call's chained_call_bit besides.
    mutable std::uint8_t after_checks = 0;
    // refined_call: the refinements its path names when the decode found
    // them all in the callee's shape, once each, with evaluated arguments
    // after a plain shape's (at most two): the call is made from blocks with
    // no walk of the path; 0: the walk's (call_path)
    std::uint8_t refinements = 0;
    // The leaf declined the step's arguments at a loop's pass with no block
    // entry (run_lone_leaf): the entry that runs the step next, on the same
    // arguments, goes straight to the call. A flag left standing only costs
    // one run the leaf.
    mutable bool leaf_declined = false;
    // A direct call with a leaf: the runs in a row the leaf declined (a put
    // of text keys, which its leaf leaves to the action); past a few, the
    // call goes straight to its frame. A while's direct call: the same for
    // its iterations with no frame (while_call). Another call of a native or an action
    // with a leaf: the runs in a row its arguments and leaf computed with no
    // frame gave way (run_leaf_arguments), at once past the tries when its
    // arguments are not all values or calls that read.
    // A native call that run_leaf_arguments could never take, and a direct
    // call with neither a leaf nor code of its own (while_call, switch_call),
    // have leaf_tries from their decode (decode_native), so that their
    // dispatch tests one byte.
    // A chained call of a function! (no leaf): see chained_call_bit.
    mutable std::uint8_t leaf_misses = 0;
    // A chain, or a leaf call that is a chain's operand: the runs in a row
    // it could not be computed with no frame (pure_chain_tried,
    // frameless_operand), past a few tried no more; a set-word of a call,
    // the runs that found its callee's body more than a lone value
    // (run_set_value_call), which past a few take the framed call at once.
    mutable std::uint8_t frameless_misses = 0;
    Frameless frameless = Frameless::never;  // a chain: where it is computed with no frame
    // How loop passes may bind it beyond a simple value's cells (steps.cpp,
    // bind_shape), told by its shape once: 0 until then.
    mutable std::uint16_t bound_shape = 0;  // two bytes: the bytes from kind to bare fill two words
    // How a block whose only step this is, from its head to its tail, runs
    // it with no block entry of its own (eval_block_ref; set by decode_step).
    enum class Lone : std::uint8_t {
        no,
        value,  // it neither calls nor raises: run_lone_step, run_set_field_word
        entry,  // a direct call of a function!, a branch on a simple condition: lone_entry
        paren,  // a paren step, whose block entry is made late, only where it is read: run_lone_paren
        // a chain that may be computed with no frame (Frameless), or a set_chain: run_lone_chain.
        // Never in place of a function's frame: a body of one chain still pushes it, so that
        // the calls with no frame a chain's operands make stay as shallow as they were
        chain,
    };
    mutable Lone lone = Lone::no;  // a lone pure call that keeps giving way becomes no (run_lone_pure)
    // Whether an expression native (any, all) may run it with no frame of
    // its own (Expressions::next_polled; set by decode_step with bare_of).
    bool bare = false;
    StepKind shared_kind = StepKind::none;  // an own_set step: the step it is
    // A native call step that run_leaf_arguments takes, some argument of it a
    // chain or a kernel_call: its leaf's arguments computed by mixed_leaf_call
    bool mixed_arguments = false;
    // A branch on a call or a chain (argc 1): how run_branch_call tries its
    // condition with no frame (set by decode_branch): a leaf's call, a chain
    // (pure_chain_value), a pure call (pure_value), a direct call of a
    // function! (function_condition; none once its body keeps proving more
    // than a lone value), a method's call (method_value, the same), or none.
    enum class Condition : std::uint8_t { none, leaf, chain, pure, function, method };
    mutable Condition condition = Condition::none;
    // A set_field_word step of its own field and one arithmetic operator
    // (x: x + k in a method): counted in the field's cell where it can be
    // (count_field_word).
    bool counts = false;
    // A direct call of a function! whose callee's body looked, when decoded
    // (decode_function), like one branch on a simple condition with a block
    // that may be computed with no frame: what its runs found in that body,
    // kept in its plan's room, so that its calls go to code made for that
    // kind of body (run_branch_function, which checks it all at each run,
    // gives way to run_direct_function on any difference, and makes a step
    // whose planned body is of another kind general: null). Null for the
    // other calls (run_direct_function). A direct refined call of a
    // function! whose callee's body looked so: not null while its calls go
    // to run_refined_branch, which gives way to run_refined_function on any
    // difference (and reads nothing kept here).
    // A paren step (decode_paren): what its runs found of its parens, kept
    // in its plan's room, as held is a call's.
    union {
        mutable BranchHeld* held = nullptr;
        mutable ParenHeld* parens;
    };
    // A direct call of a function! (decode_function): what its calls read
    // from the extra block of the function decoded (fn), found by the first
    // run that called fn itself (Callee).
    mutable Callee callee = no_callee;
};

// The runs in a row a leaf may decline before its call stops trying it
// (Step::leaf_misses).
constexpr std::uint8_t leaf_tries = 4;

// Whether the leaf of fn, a native, action or routine with one, only reads:
// a native's and a routine's do, an action's as its table says.
__attribute__((always_inline)) inline bool leaf_reads_only(const Cell& fn) {
    return fn.is(TypeId::native) || fn.is(TypeId::routine) ||
           actions::leaf_reads_only(static_cast<Action>(fn.code_entry()));
}

// The entry of a native call step (Step::native_call) of a routine! (a
// routine of plain shape, no refinement and no local, whose code is the
// library's, not a host's): the code of the routine that stands below the
// frame, the value called, on the arguments at the frame's base, as
// call_routine calls it.
void call_routine_entry(bool, const std::int32_t*);

// The arg_at of a get or literal argument's step at pos (decode_quoted):
// no index, so that the runs that fetch a call's arguments one by one by
// the shape of the function called now (step_argument) take none of it; a
// direct call, whose native is the one decoded, reads its cell.
constexpr std::int32_t quoted_at(std::int32_t pos) { return -2 - pos; }

// Step::Lone::chain for a chain s that may be computed with no frame whose
// operands are all plain (no paren, no call): one whose computation gives
// way then meets a value of another type, and its block entry runs it
// next. An evaluated operand may give way for a while (a plan not made
// yet), where the entry's own try would repeat the lone one's.
inline Step::Lone plain_chain(const Step& s) {
    if (s.frameless == Frameless::never || s.head.kind == Operand::Kind::evaluated) return Step::Lone::no;
    for (std::int32_t i = 0; i < s.infix_count; ++i)
        if (s.infix[i].right.kind == Operand::Kind::evaluated) return Step::Lone::no;
    return Step::Lone::chain;
}

// The Lone of s, a step that ends at next, in a plan of tail cells.
inline Step::Lone lone_of(const Step& s, std::int32_t tail) {
    if (s.kind == StepKind::set_chain)  // its end is its chain's
        return s.args[0]->next < tail ? Step::Lone::no : plain_chain(*s.args[0]);
    if (s.next < tail) return Step::Lone::no;
    switch (s.kind) {
    case StepKind::simple:
    case StepKind::set_word:
    case StepKind::counter:
    case StepKind::field_counter:
    case StepKind::set_field_word: return Step::Lone::value;
    case StepKind::call:
        if (s.direct) return s.leaf != nullptr ? Step::Lone::value : s.native_call ? Step::Lone::no : Step::Lone::entry;
        return s.pure ? Step::Lone::value : Step::Lone::no;  // a pure call that is not direct: run_lone_pure
    case StepKind::branch: return s.argc == 0 ? Step::Lone::entry : Step::Lone::no;
    case StepKind::paren: return Step::Lone::paren;
    case StepKind::chain:
    case StepKind::paren_chain: return plain_chain(s);
    case StepKind::set_call:  // a direct call of a function! into a plain slot (run_set_value_call)
        return s.target.kind == Operand::Kind::word ? Step::Lone::value : Step::Lone::no;
    case StepKind::set_path:  // into an object's field (run_lone_field_store)
        return s.target.kind == Operand::Kind::path ? Step::Lone::value : Step::Lone::no;
    default: return Step::Lone::no;
    }
}

// The bare of s: a value that neither calls nor raises, or a direct call
// whose action or native has a leaf.
inline bool bare_of(const Step& s) {
    switch (s.kind) {
    case StepKind::simple:
    case StepKind::set_word:
    case StepKind::counter: return true;
    case StepKind::call: return s.direct && s.leaf != nullptr;
    default: return false;
    }
}

// A loop body's steps as loop passes collect them (steps.cpp), kept on the
// body's plan so that a loop entered often collects them once.
struct LoopBody;
struct LoopBodyFree {
    void operator()(LoopBody* body) const;
};

// A plan and its steps live in few allocations: the plan, its position
// table and its first steps in one, further steps in chunks of growing size
// (new_plan, keep_step), the steps' operators among them (add_infix). A
// kept step never moves, as running code holds pointers to steps (args, a
// branch's condition) and a recursive run may add steps under a running
// one; the plan frees them all at once.
struct Plan {
    NodeId code = 0;
    std::uint32_t stamp = 0;
    std::int32_t tail = 0;
    std::int32_t users = 0;  // block runs using it
    // A plan shared by the copies of a method for their blocks' first runs
    // (compiler.cpp): the copies' family, else 0. Its operands name what is
    // each copy's own relatively (Operand::own).
    std::uint32_t family = 0;
    std::int32_t family_block = 0;  // the block's place in the copies' bodies
    bool orphan = false;     // dropped from the table while in use: the last user frees it
    // memory::stamp_drops when a PlanRef last found it live (held_live), 0
    // for never: its deletion then moves the count. Once the count has moved
    // past it, no ref takes it at once any more, and it goes uncounted.
    std::uint64_t trusted_at = 0;
    const Step** at = nullptr;  // per position: null until decoded, then its step (maybe no_step)
    std::byte* room = nullptr;   // the newest chunk's room, kept steps first
    std::byte* spare = nullptr;  // what is free of it, up to spare_end
    std::byte* spare_end = nullptr;
    void* chunks = nullptr;     // chunks after the first, newest first, each led by its link and size
    std::int32_t step_count = 0;
    std::size_t bytes = 0;      // what its allocations hold
    std::size_t own_bytes = 0;  // what the first of them holds
    mutable std::unique_ptr<LoopBody, LoopBodyFree> loop_body;  // null until a loop collects it
};

// Stamps s, a step of plan: the plan's stamp and tail (Step::stamp, Step::tail).
inline void stamp_step(const Plan& plan, Step& s) {
    s.stamp = plan.stamp;
    s.tail = plan.tail;
}

// --- The plan table (compiler.cpp) ---------------------------------------------------------

// A block's entry in the plan table: its node, the stamp of the cells its
// plan describes, and the plan (null until its second run). Entries are made
// whole ({...}, the rest zero) and have no default values of their own, so
// that the table is all zero bytes before any block runs, with no start-up
// pass that writes it.
struct PlanEntry {
    NodeId code;
    std::uint32_t stamp;
    Plan* plan;
    // A block of a method's copy (copied_blocks): the copies' family and the
    // block's place in their bodies; fresh until its first run.
    std::uint32_t family;
    std::uint16_t block;
    bool fresh;
    std::uint8_t early;  // a template's copy: its runs by the family's shared plan so far
    NodeId contexts[2];  // the copy's function context and its object's
};
// Entries are found by the code's node id through PlanTable::slots, which
// holds each node's place in the table (0, a blank entry no code matches, for a
// node with none): no two blocks share a place, so a block keeps its plan
// whatever ids the other blocks bear. Programs that copy blocks as they run
// (an object's methods, made for each object) give each copy a node of its
// own; a dead block's entry goes when the collector gives its node back,
// and a new block finds the table full only when plan_entries blocks that
// have run live at once (one then gives its place up, take_entry).
constexpr std::uint32_t plan_entries = (1u << 14) - 1;
struct PlanTable {
    PlanEntry entries[plan_entries + 1];
    // Per node id, read-only outside compiler.cpp; left to the system's zero
    // pages where no block ever ran, so that only ids of run code take
    // memory. Beside the entries, so that one address reaches both.
    std::uint16_t slots[memory::table_slots];
};
extern PlanTable plan_table;
static_assert(std::is_trivially_default_constructible_v<PlanTable>, "the plan table starts as zero pages");
static_assert(plan_entries <= 0xFFFF, "a place fits PlanTable::slots");
// code's entry, or the blank one (whose code is 0, no node's) when it has none.
inline PlanEntry& entry_of(NodeId code) { return plan_table.entries[plan_table.slots[code]]; }
// The plan the table holds for code's cells as they are now, or null: no
// run counted, nothing made (made_plan without the hold).
inline Plan* made_plan_of(NodeId code) {
    const PlanEntry& e = entry_of(code);
    return e.code == code && e.plan != nullptr && e.stamp == memory::buffer(code)->stamp && e.stamp != 0 && compiling
               ? e.plan
               : nullptr;
}

// The plan of blk for this run, held until leave_plan, or null (see compiler.cpp).
Plan* plan_for(const Cell& blk);
// plan_for for a block entry, which runs the expressions with the block as
// the current code: for a copy of a method, maybe the plan its family shares
// for first runs (Plan::family), which only such an entry may run.
Plan* entry_plan_for(const Cell& blk);
// entry_plan_for, its plan kept in ref for the block's next run; a family's
// only where shared (else plan_for's), kept in ref with no block.
Plan* entry_plan_for(const Cell& blk, const PlanRef& ref, bool shared);
// Whether blk, a copy's block, runs its first runs by the family's plan
// that ref keeps (entry_plan_for, shared): counted as entry_plan_for counts
// such a run (the caller holds the plan for it); else nothing is done.
bool family_first_run(const Cell& blk, const PlanRef& ref);
// The plan blk (a block or a paren) already has, held until leave_plan, or
// null: unlike plan_for, looking does not count as a run, and it neither
// makes a plan nor takes a slot from another block's.
Plan* made_plan(const Cell& blk);
// A new plan of code (tail cells) made under stamp, its positions not decoded.
Plan* new_plan(NodeId code, std::uint32_t stamp, std::int32_t tail);
// Frees a plan that no table entry and no block run holds.
void delete_plan(Plan* plan);
// A block of bytes for what a plan keeps beside its steps (a loop's body),
// from the lists plans take their storage from; given back by
// give_plan_block with the same bytes.
void* take_plan_block(std::size_t bytes);
void give_plan_block(void* p, std::size_t bytes);
// A copy of s kept among plan's steps, where it stays until the plan goes.
const Step* keep_step(Plan& plan, const Step& s);
// A blank step kept among plan's steps, to be decoded where it stays (no
// copy made), or given back by drop_step.
Step& start_step(Plan& plan);
// Gives back s, from start_step, when its decode failed, and what was kept
// after it (only s refers to that), while all of it lies in the newest chunk.
void drop_step(Plan& plan, Step& s);
// A new operator at the end of s's, kept among plan's steps.
Infix& add_infix(Plan& plan, Step& s);
extern std::uint64_t plan_deaths;  // plans deleted so far: a PlanRef taken before may dangle
extern const Step no_step;         // a position the walker keeps

// The step at pos, decoded (no_step when the walker keeps it).
const Step* decode_step(Plan& plan, NodeId code, std::int32_t pos);
// Makes o the word at of cells.
void decode_word(const Cell* cells, std::int32_t at, Operand& o);
// The shape of fn, built now when no call has built it yet; 0 when its spec fails.
NodeId decoded_shape(const Cell& fn);
// The type bits (type_bit) of the types typeset ts takes.
std::uint64_t type_bits(const Cell& ts);
// The shape of fn for a step about to call it: decoded_shape past the first call's.
inline NodeId step_shape(const Cell& fn) {
    const NodeId cache = built_shape(fn);
    return cache != 0 ? cache : decoded_shape(fn);
}

// Ends a block run that held plan.
inline void leave_plan(Plan* plan) {
    if (--plan->users == 0 && plan->orphan) delete_plan(plan);
}

// Whether the plan a block run holds for code still describes it, with tracing off.
inline bool plan_live(const Plan* plan, NodeId code) {
    return plan->stamp == memory::buffer(code)->stamp && !tracing::state.on;
}

// held_live past its first test: the plan ref holds checked in full, and
// remembered as live.
bool held_live_checked(const PlanRef& ref, NodeId code);
// Whether ref holds a plan made for code's cells as they are now (tracing
// aside): at once while no stamp dropped since it was last found so.
// A ref of a step that runs another block each time (a method's body of
// another copy) fails at once, with no call.
__attribute__((always_inline)) inline bool held_live(const PlanRef& ref, NodeId code) {
    if (ref.code != code) return false;
    return ref.drops == memory::stamp_drops || held_live_checked(ref, code);
}

// --- Functions that first try a kernel ------------------------------------------------------

// A function! whose body begins `r: kernel* a b if r [return r]` (mod,
// modulo, replace: a native kernel's usual case, the function's own steps
// for the rest): r a word of the function's context, kernel* a native with
// a leaf (or one for heads alone, natives::head_leaf), its arguments words
// or get-words of the function's arguments, `if` and `return` the natives.
// A call of it that takes no refinement gives the kernel's value when its
// leaf computes one that `if` takes, with no frame and no body run, as
// nothing in that run could be seen but its value and what it changed;
// else the call goes on as it would have, and the body calls the kernel
// again. Found by
// recheck_kernel from the body's cells and the words' values, and kept per
// function (kernel_heads, by its extra block's node) while the function is
// the same bit for bit, the body and its `[return r]` keep their stamps
// (any change of their cells drops them), no word that held a function has
// been stored into (the bindings version) and no collection gave nodes back.
// A function! whose whole body is one call of such a kernel, a native or an
// action with a leaf that only reads (`empty?* data`, `pick s 1`), takes
// its arguments from the function's or from literal numbers and chars in
// the body, and its value is the call's, whatever the leaf computes
// (KernelHead::whole).
struct KernelHead {
    Cell fn{};      // the function, bit for bit
    NodeId body = 0;  // the body's node and its `[return r]`'s, with their stamps
    NodeId then = 0;
    std::uint32_t body_stamp = 0;
    std::uint32_t then_stamp = 0;
    std::uint64_t version = 0;  // context::bindings_version
    std::uint64_t cycle = 0;    // collector::state.node_cycles
    natives::Leaf leaf = nullptr;  // the kernel's; null: the function is none such
    std::uint64_t fn_types[max_arguments] = {};  // what the function's arguments take
    std::uint64_t types[max_arguments] = {};     // what the kernel's take, no called type among them
    std::uint8_t from[max_arguments] = {};       // the function's argument each of the kernel's is
    std::uint8_t argc = 0;     // the kernel's arguments
    std::uint8_t fn_argc = 0;  // the function's
    bool whole = false;        // the body is the kernel's call alone: its value is the call's
    // Two arguments, the kernel's the function's in their order, both taking
    // integer! on both sides: two integers need no check of their types
    bool two_integers = false;
};
inline constexpr std::uint32_t kernel_head_slots = 64;
extern KernelHead kernel_heads[kernel_head_slots];
// KernelHead::from of a kernel's argument that is a literal of a whole body,
// kept in its slot's row of kernel_literals (out of the head, which keeps
// the size of a shift).
inline constexpr std::uint8_t kernel_literal_arg = 0xff;
extern Cell kernel_literals[kernel_head_slots][max_arguments];
// Finds again what fn's slot of kernel_heads holds, kept there; null when fn
// is no such function (that kept too, while its body stays as it is).
const KernelHead* recheck_kernel(const Cell& fn);
// The KernelHead of fn, a function!, or null (see KernelHead).
__attribute__((always_inline)) inline const KernelHead* kernel_head(const Cell& fn) {
    const KernelHead& e = kernel_heads[fn.code_extra() & (kernel_head_slots - 1)];
    if (!same_cell(e.fn, fn) || e.version != context::bindings_version ||
        e.cycle != collector::state.node_cycles || memory::buffer(e.body)->stamp != e.body_stamp ||
        memory::buffer(e.then)->stamp != e.then_stamp) [[unlikely]]
        return recheck_kernel(fn);
    return e.leaf != nullptr ? &e : nullptr;
}
// The runs in a row a kernel may decline at one call before that call stops
// trying it (Infix::kernel_misses, a kernel_call's Step::leaf_misses).
constexpr std::uint8_t kernel_tries = 4;
// The value of a call of k's function on args, its arguments, when the
// kernel's leaf computes one that the body's `if` takes (any, for a whole
// body's kernel): into out. False,
// having done nothing, otherwise (an argument of a type the function or the
// kernel does not take: the call raises its error as it would).
// fn_checked: the caller checked the function's types (a direct call step's).
template <bool fn_checked = false>
__attribute__((always_inline)) inline bool kernel_value(const KernelHead& k, const Cell* args, Cell& out) {
    if constexpr (!fn_checked) {
        for (std::int32_t i = 0; i < k.fn_argc; ++i)
            if (!has_type(k.fn_types[i], args[i].type())) return false;
    }
    Cell kargs[max_arguments];
    for (std::int32_t i = 0; i < k.argc; ++i) {
        kargs[i] = k.from[i] != kernel_literal_arg ? args[k.from[i]] : kernel_literals[&k - kernel_heads][i];
        if (!has_type(k.types[i], kargs[i].type())) return false;
    }
    if (!k.leaf(kargs)) return false;
    if (!k.whole && (logic::false_result_q(kargs[0]) || kargs[0].is(TypeId::unset))) return false;
    out = kargs[0];
    return true;
}

}  // namespace kiv::interpreter
