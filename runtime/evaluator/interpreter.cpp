// The interpreter's walker. Every level takes code as (block node, index) and re-reads
// cells after anything that may allocate or evaluate. A pending exit (see the
// header) makes each level return at once, leaving the stacks as the exit's
// unwinding set them; the public entries turn it into a throw at the border.
//
// Where frames are pushed, and why. A frame is the unit that errors, exits and
// the collector see, so one is pushed only where one of them needs it:
// - every call of a native, action, routine or function (named by the word
//   that called it: an error's `where` and the call trace read these names);
// - a set-word and a set-path while their value is evaluated (named frames
//   too: an error in the value names the word being set, as it always did);
// - an operator's call, also when the integer fast path below computes the
//   result after evaluating a paren or a call as its right operand.
// Blocks, parens, branch and loop bodies and function bodies push none: they
// run above the caller's top (eval_block_i). Working values live on the
// argument stack, where the collector marks them, not in linked roots.
//
// Most of the time goes to four places, each with a fast path that leaves
// the general code in charge of everything unusual:
// - eval_block_i: a set-word, set-path or expression of plain values and
//   integer operators computed in the block's loop (quick_expression);
// - eval_expr_i: a word read through its binding (peek_word_value), an
//   integer operator computed in place (fast_integer), a call of plain shape
//   made in one step (call_plain);
// - fetch_i: the call shape's positional arguments, for calls that name no
//   refinement (fetch_plain when every one is evaluated);
// - eval_path_i: object fields through the path caches.
// A block run more than once also gets a plan of decoded steps (steps.h:
// compiler.cpp decodes them, steps.cpp runs them and the block loop), which
// the block loop and the argument fetch run in place of these where they
// apply. The fast paths are off while tracing, so the tracer sees every event.
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/interpreter_private.h"

#include "runtime/core/assert.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"

#include <algorithm>
#include <cstdlib>

namespace kiv::interpreter {

Cell code_cell{};
std::uint32_t pending = 0;
bool compiling = true;

namespace {

LanguageError pending_error{};  // the error of a pending runtime::thrown_error

void mark_code_cell() { collector::mark_cell(code_cell); }

const Cell& body_word() { return words::word(words::Word::body); }
const Cell& anon_word() { return words::word(words::Word::anon); }

inline void push_or_result(const Cell& v, bool sub) {
    if (sub) stack::push(v);
    else stack::set_result_only(v);
}

// A block cell of code at index pos, for trace events and error arguments.
Cell block_at(NodeId code, std::int32_t pos) {
    Cell c;
    c.reset(TypeId::block);
    c.set_series_node(code);
    c.set_series_head(pos);
    return c;
}

// The value of a word met in code; the slow path raises the lookup errors.
inline Cell word_value(const Cell& word) {
    const Cell* slot = context::peek_word_cell(word);
    return slot != nullptr ? *slot : *context::get_word_cell(word);
}

std::int32_t eval_path_i(const Cell& path, NodeId code, std::int32_t pos, std::int32_t end,
                         PathMode mode, PathRecord* record);
inline std::int32_t eval_operators(NodeId code, std::int32_t pos, std::int32_t end, bool no_infix, bool sub,
                                   Cell* start_top, std::int32_t start);
// Where a call's arguments come from and what names its frame (call_value_i).
struct CallSite {
    NodeId code = 0;             // the code the arguments are read from (0: none, for apply and paths)
    std::int32_t pos = 0;        // the index of the first argument
    std::int32_t end = to_tail;  // where the arguments must end
    const Cell* path = nullptr;  // the path that named the function: its refinements follow the name
    std::int32_t path_from = 0;  // the index in the path of the first refinement
    const Cell* name = nullptr;  // the frame's word; null: the word before pos, else the path, else <anon>
    std::uint32_t mode = 0;      // the apply mode (0: a call from code)
    bool sub = false;            // push the value, else make it the frame's result
    bool in_place = false;       // an operator's call: its left operand already stands at the top
    const Step* call = nullptr;  // the call step whose decoded arguments run where they apply
};
std::int32_t call_value_i(const Cell& fn, const CallSite& site);
std::int32_t set_word_simple(const Cell& sw, NodeId code, std::int32_t pos, std::int32_t end, bool sub);
std::int32_t set_path_simple(const Cell& sp, NodeId code, std::int32_t pos, std::int32_t end, bool sub);

// --- The argument cache ----------------------------------------------------------

bool is_symbol(const Cell& w, symbol::SymbolId sym) {
    return symbol::resolve_alias(w.word_symbol()) == symbol::resolve_alias(sym);
}

}  // namespace

NodeId build_cache(const Cell& fn) {
    const bool nat = is_native_type(fn.type()) ||
                     (fn.is(TypeId::op) && is_native_type(fn.op_source()));
    const NodeId spec = function::spec_node(fn);
    Cell cache;
    block::make_at(cache, 8);
    collector::Root keep(cache);
    const symbol::SymbolId local_sym = words::refinement(words::Ref::local).word_symbol();
    const symbol::SymbolId return_sym = words::id(words::Sym::return_);
    std::int32_t locals = 0, refinements = 0, slot = 0;
    std::int32_t n = tail_of(spec);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell c = *cell_at(spec, i);
        const TypeId t = c.type();
        if (t == TypeId::word || t == TypeId::get_word || t == TypeId::lit_word ||
            t == TypeId::set_word) {
            const bool ret = t == TypeId::set_word;
            if (ret && !is_symbol(c, return_sym))
                runtime::raise_error(ErrorCategory::script, "bad-func-def", &c);
            Cell* ts;
            if (i + 1 < n && cell_at(spec, i + 1)->is(TypeId::block) &&
                block::count_from_head(*cell_at(spec, i + 1)) > 0) {
                const Cell types = *cell_at(spec, i + 1);
                ts = typeset::make_from_spec_in(cache, types);
            } else {
                ts = typeset::make_default_in(cache);
            }
            const ArgKind kind = ret                       ? ArgKind::return_type
                                 : t == TypeId::get_word   ? ArgKind::get
                                 : t == TypeId::lit_word   ? ArgKind::literal
                                                           : ArgKind::evaluated;
            ts->set_typeset_arg(static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(i));
            if (!ret) ++slot;
        } else if (t == TypeId::refinement) {
            if (is_symbol(c, local_sym)) {
                std::int32_t j = i;
                while (j < n && !cell_at(spec, j)->is(TypeId::set_word)) ++j;
                locals = j - i;
                i = j;  // the set-word after the locals is skipped as well
                continue;
            }
            Cell* r = block::append_copy(cache, c);
            r->set_word_index(nat ? ++refinements : slot);  // ordinal, or the flag's slot
            ++slot;
        }
        n = tail_of(spec);
    }
    const std::int32_t count = tail_of(keep.cell().series_node());
    const NodeId node = memory::alloc_bytes(static_cast<std::int32_t>(sizeof(CallShape) + count * sizeof(Cell)));
    SeriesBuffer* buf = memory::buffer(node);
    buf->tail = buf->head + sizeof(CallShape) + count * sizeof(Cell);
    CallShape shape{};
    shape.cells = count;
    shape.positional = count;
    shape.locals = nat ? 0 : locals;
    shape.native = nat ? 1 : 0;
    Cell* const out = reinterpret_cast<Cell*>(buf->head + sizeof(CallShape));
    for (std::int32_t i = 0; i < count; ++i) {
        Cell e = *cell_at(keep.cell().series_node(), i);
        if (e.is(TypeId::refinement)) {
            e.set_word_context(0);  // the shape holds no references: only the symbol counts
            if (shape.refinements++ == 0) shape.positional = i;
            if (!nat) ++shape.tail_cells;
        } else if (i >= shape.positional && arg_kind(e) != ArgKind::return_type) {
            if (!nat) ++shape.tail_cells;  // a refinement's argument: none until given
        }
        out[i] = e;
    }
    // A return type after the arguments takes none: the positional cells end
    // before it, so that a call naming no refinement fetches the arguments
    // alone (the walks over every cell skip it).
    while (shape.positional > 0 && arg_kind(out[shape.positional - 1]) == ArgKind::return_type) --shape.positional;
    shape.plain = 1;
    shape.fetchable = 1;
    for (std::int32_t i = 0; i < shape.positional; ++i) {
        if (arg_kind(out[i]) != ArgKind::evaluated) shape.plain = 0;
        if (arg_kind(out[i]) == ArgKind::return_type) shape.fetchable = 0;
    }
    std::memcpy(buf->head, &shape, sizeof shape);
    Cell made;
    made.reset(TypeId::binary);
    made.set_series_node(node);
    *cache_slot(fn) = made;
    return node;
}

namespace {

// --- Fetching arguments -------------------------------------------------------------

// The word of the argument that cache typeset ts stands for.
Cell argument_word(const Cell& fn, const Cell& ts) {
    Cell w = *cell_at(function::spec_node(fn), static_cast<std::int32_t>(ts.typeset_arg_spec_index()));
    w.set_type(TypeId::word);
    return w;
}

}  // namespace

void check_argument(const Cell& fn, const Cell& name, const Cell& ts, const Cell& value) {
    if (typeset::contains(ts, value.type())) return;
    const Cell dt = datatype::of(value.type());
    const Cell arg = argument_word(fn, ts);
    runtime::raise_error(ErrorCategory::script, "expect-arg", &name, &dt, &arg);
}

namespace {

// Pushes one argument of the given kind from code at pos; returns the index after.
// evaluated: a whole expression, operators included unless no_infix (the right
// operand of an operator takes none); apply_one_value limits it to one cell.
// get: the cell as it stands. literal: the cell as it stands, except that a
// paren, a get-word or a get-path in that place is evaluated (a literal
// argument can still be computed on purpose).
std::int32_t fetch_one(const Cell& fn, const Cell& name, const Cell& ts, NodeId code,
                       std::int32_t pos, std::int32_t end, bool no_infix, std::uint32_t mode) {
    end = clamp_end(code, end);
    if (pos >= end) {
        const Cell arg = argument_word(fn, ts);
        runtime::raise_error(ErrorCategory::script, "no-arg", &name, &arg);
    }
    switch (arg_kind(ts)) {
    case ArgKind::evaluated:
        return eval_expr_i(code, pos, (mode & apply_one_value) ? pos + 1 : end, no_infix, true,
                           false);
    case ArgKind::get: {
        const Cell c = *cell_at(code, pos);
        tracing::trace(Event::fetch, code, pos, nullptr, &c);
        stack::push(c);
        tracing::trace(Event::push, code, pos, nullptr, &c);
        return pos + 1;
    }
    default: {
        Cell c = *cell_at(code, pos);
        if (c.is(TypeId::paren)) {
            eval_block_i(c, false);
            if (pending) return pos + 1;
        } else if (c.is(TypeId::get_word)) {
            stack::push(*context::get_word_cell(c));
        } else if (c.is(TypeId::get_path)) {
            eval_path_i(c, code, pos + 1, end, {.get = true, .sub = true}, nullptr);
        } else {
            stack::push(c);
        }
        return pos + 1;
    }
    }
}

// fetch_one of an argument from code, by the call step's decoded argument
// where it runs when the argument is evaluated: the decoded-th such argument
// fetched (counted here), as decode_refined_arguments decodes them.
std::int32_t fetch_stepped(const Step* call, std::int32_t& decoded, const Cell& fn, const Cell& name,
                           const Cell& ts, NodeId code, std::int32_t pos, std::int32_t end, bool no_infix,
                           std::uint32_t mode) {
    if (call != nullptr && mode == 0 && arg_kind(ts) == ArgKind::evaluated) {
        const std::int32_t next = run_argument(*call, decoded++, code, pos);
        if (next >= 0) return next;
    }
    return fetch_one(fn, name, ts, code, pos, end, no_infix, mode);
}

// Finds the refinement named by item in the cache; returns its cache index.
bool has_refinements(NodeId cache) {
    for (std::int32_t i = 0, n = tail_of(cache); i < n; ++i)
        if (cell_at(cache, i)->is(TypeId::refinement)) return true;
    return false;
}

std::int32_t find_refinement(NodeId cache, const Cell& item, const Cell& name) {
    const std::int32_t n = shape_at(cache).cells;
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell* e = shape_cells(cache) + i;
        if (e->is(TypeId::refinement) && is_symbol(*e, item.word_symbol())) return i;
    }
    runtime::raise_error(ErrorCategory::script, "no-refine", &name, &item);  // as written: zz in a path
}

}  // namespace

// The end of every argument fetch: a native or action runs now; a function!
// gets its local slots (the /local flag false, the rest none).
std::int32_t finish_fetch(const Cell& fn, NodeId code, std::int32_t pos, const Cell& name,
                          bool nat, std::int32_t locals, const std::int32_t* refs) {
    tracing::trace(Event::call, code, code ? pos : -1, &name, &fn);
    if (nat) {
        if (fn.is(TypeId::native)) {
            natives::Entry entry = natives::entry(static_cast<std::int32_t>(fn.code_entry()));
            if (entry == nullptr) runtime::raise_error(ErrorCategory::internal, "not-done");
            entry(false, refs);
        } else {
            actions::Entry entry = actions::entry(static_cast<Action>(fn.code_entry()));
            if (entry == nullptr) runtime::raise_error(ErrorCategory::internal, "not-done");
            entry(refs);
        }
    } else if (locals > 0) {
        stack::push(logic::false_value);
        for (std::int32_t i = 1; i < locals; ++i) stack::push(none::value);
    }
    return pos;
}

// A function! called with no refinement named: its refinement flags and
// their arguments' slots as not given (false, none). Returns its local count.
std::int32_t push_unnamed_slots(NodeId cache) {
    const CallShape& shape = shape_at(cache);
    if (shape.tail_cells > 0) {
        const Cell* cells = shape_cells(cache);
        for (std::int32_t i = shape.positional; i < shape.cells; ++i) {
            if (cells[i].is(TypeId::refinement)) stack::push(logic::false_value);
            else if (arg_kind(cells[i]) != ArgKind::return_type) stack::push(none::value);
        }
    }
    return shape.locals;
}

namespace {

// The block at pos of code when no word follows it (no operator can take it
// as its left operand), else null.
inline const Cell* literal_block(NodeId code, std::int32_t pos, std::int32_t end) {
    if (code == 0) return nullptr;
    const SeriesBuffer* buf = memory::buffer(code);
    const Cell* const at = reinterpret_cast<const Cell*>(buf->head) + pos;
    const Cell* const tail = reinterpret_cast<const Cell*>(buf->tail);
    if (pos >= end || at >= tail || !at->is(TypeId::block)) return nullptr;
    return pos + 1 >= end || at + 1 >= tail || !at[1].is(TypeId::word) ? at : nullptr;
}

// A get or literal argument, cache cell i, of a call from code that names no
// refinement, as fetch_i fetches it: the cell as fetch_one takes it, or
// unset for an optional literal argument at the end. Pushes it and checks
// it; returns the index after it.
__attribute__((noinline)) std::int32_t fetch_quoted(const Cell& fn, NodeId cache, std::int32_t i, NodeId code,
                                                    std::int32_t pos, std::int32_t end, const Cell& name) {
    const Cell e = shape_cells(cache)[i];
    if (pos >= clamp_end(code, end) && arg_kind(e) == ArgKind::literal && typeset::contains(e, TypeId::unset)) {
        stack::push(unset_cell());
        return pos;
    }
    pos = fetch_one(fn, name, e, code, pos, end, false, 0);
    if (pending) return pos;
    check_argument(fn, name, e, *(stack::top() - 1));
    return pos;
}

}  // namespace

// One evaluated argument of a call that no decoded step computed: a literal
// block as it stands, a simple value where it stands, else the evaluator.
// Pushes it and checks it against cache cell i; returns the index after it.
std::int32_t fetch_evaluated_argument(const Cell& fn, NodeId cache, std::int32_t i, NodeId code,
                                      std::int32_t pos, std::int32_t end, const Cell& name) {
    if (const Cell* blk = literal_block(code, pos, end)) {  // a branch or a body
        stack::push(*blk);
        const Cell& e = shape_cells(cache)[i];
        if (!typeset::contains(e, TypeId::block)) check_argument(fn, name, e, *blk);
        return pos + 1;
    }
    std::int32_t next = simple_value(code, pos, end, false, *stack::top());
    if (next >= 0) {
        stack::push_slot();
    } else {
        const Cell e = shape_cells(cache)[i];
        next = fetch_one(fn, name, e, code, pos, end, false, 0);
        if (pending) return next;
    }
    const Cell& e = shape_cells(cache)[i];
    const Cell& value = *(stack::top() - 1);
    if (!typeset::contains(e, value.type())) check_argument(fn, name, e, value);
    return next;
}

std::int32_t fetch_plain_argument(const Cell& fn, NodeId cache, std::int32_t i, NodeId code,
                                  std::int32_t pos, std::int32_t end, const Cell& name) {
    if (arg_kind(shape_cells(cache)[i]) != ArgKind::evaluated) return fetch_quoted(fn, cache, i, code, pos, end, name);
    return fetch_evaluated_argument(fn, cache, i, code, pos, end, name);
}

// The common call: from code, no refinement named, nothing preset, every
// positional cell an argument, tracing off. Each evaluated argument is
// computed where it stands when simple_value can (straight into the free
// cell at the top), else evaluated; then a function! gets its refinement and
// local slots as not given. The shape's cells are re-read after each
// evaluation, which may collect and move them.
std::int32_t fetch_plain(const Cell& fn, NodeId cache, NodeId code, std::int32_t pos,
                         std::int32_t end, const Cell& name, const Step* call) {
    const std::int32_t positional = shape_at(cache).positional;
    const bool plain = shape_at(cache).plain;  // no argument a get or literal one
    for (std::int32_t i = 0; i < positional; ++i) {
        // A decoded argument runs only while the code is as it was decoded.
        const std::int32_t next = call != nullptr ? run_argument(*call, i, code, pos) : -1;
        if (next < 0) {
            pos = plain ? fetch_evaluated_argument(fn, cache, i, code, pos, end, name)
                        : fetch_plain_argument(fn, cache, i, code, pos, end, name);
            if (pending) return pos;
            continue;
        }
        pos = next;
        if (pending) return pos;
        const Cell& e = shape_cells(cache)[i];
        const Cell& value = *(stack::top() - 1);
        if (!typeset::contains(e, value.type())) check_argument(fn, name, e, value);
    }
    const bool nat = is_native_type(fn.type());
    const std::int32_t locals = nat ? 0 : push_unnamed_slots(cache);
    return finish_fetch(fn, code, pos, name, nat, locals, no_refinements.data());
}

namespace {

// Fetches the arguments of fn into the callee's frame, whose base is already
// pushed (base[0] the result slot, or an operator's left operand), then runs a
// native or action, or leaves a function's slots for call_function_i.
//
// The argument frame a function! gets mirrors its context: one slot per
// argument, then per refinement a logic! flag followed by its arguments'
// slots, then /local's flag and its words; natives and actions get only the
// arguments given, and the refs table tells them, per refinement ordinal,
// the offset from the base of its first argument (actions::unused when off).
//
// Refinements come three ways: after a path's function name (f/only/part),
// named in an apply block (mode apply_named), or as logic! values in order
// (apply_positional). `active` follows the latest refinement: its arguments
// are fetched when it is on and skipped (but still consumed from an apply
// block) when it is off. The path and named forms are handled after the
// spec walk because they may name refinements in any order: each one found
// is set on and its arguments fetched into their slots.
//
// preset: the leading arguments already on the stack from the base (an
// operator's left operand, or both operands when the interpreter evaluated the
// right one itself); they are only checked. Any preset argument makes the
// call an operator's: its next argument takes no operator after it.
//
// call: the call step whose decoded arguments compute the evaluated ones,
// counted in the order they are fetched, where they run (null: none).
std::int32_t fetch_i(const Cell& fn_in, NodeId code, std::int32_t pos, std::int32_t end,
                     const Cell* path, std::int32_t path_from, const Cell& name,
                     std::uint32_t mode, std::int32_t preset, const Step* call = nullptr) {
    const bool in_place = preset > 0;
    const Cell fn = fn_in;
    const bool nat = is_native_type(fn.type());
    const NodeId cache = shape_of(fn);
    if (mode == 0 && path == nullptr && preset == 0 && shape_at(cache).fetchable && !tracing::state.on)
        return fetch_plain(fn, cache, code, pos, end, name);
    std::int32_t refs[max_refinements];
    if (nat) std::fill(refs, refs + max_refinements, actions::unused);  // read by natives only
    if (preset == 1) stack::push_slot();  // the left operand already stands at the base
    Cell* const base = stack::base();
    std::int32_t given = 0;
    std::int32_t locals = 0;

    // A call from code with no refinements named: the positional arguments
    // one after the other, then for a function! its refinement flags and
    // their arguments as not given (false, none) and its locals.
    if (mode == 0 && path == nullptr) {
        const std::int32_t positional = shape_at(cache).positional;
        for (std::int32_t i = 0; i < positional; ++i) {
            const Cell e = shape_cells(cache)[i];
            const ArgKind kind = arg_kind(e);
            if (kind == ArgKind::return_type) continue;
            if (given < preset) {
                check_argument(fn, name, e, base[given++]);
                continue;
            }
            if (pos >= clamp_end(code, end) && kind == ArgKind::literal &&
                typeset::contains(e, TypeId::unset)) {
                stack::push(unset_cell());  // an optional literal argument at the end
                continue;
            }
            if (kind == ArgKind::evaluated && !tracing::state.on) {
                // A block or number argument evaluates to itself; when no word
                // follows it (no operator can), it is pushed without a visit
                // to the evaluator.
                Cell c;
                const std::int32_t next = simple_value(code, pos, end, in_place, c);
                if (next >= 0) {
                    stack::push(c);
                    pos = next;
                    check_argument(fn, name, e, c);
                    continue;
                }
            }
            pos = fetch_one(fn, name, e, code, pos, end, in_place, 0);
            if (pending) return pos;
            check_argument(fn, name, e, *(stack::top() - 1));
        }
        if (!nat) locals = push_unnamed_slots(cache);
        return finish_fetch(fn, code, pos, name, nat, locals, refs);
    }

    bool active = true;
    std::int32_t decoded = 0;  // the evaluated arguments fetched, for fetch_stepped
    const std::int32_t n = shape_at(cache).cells;
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell e = shape_cells(cache)[i];
        if (e.is(TypeId::typeset)) {
            const ArgKind kind = arg_kind(e);
            if (kind == ArgKind::return_type) continue;
            if (active) {
                if (given < preset) {
                    check_argument(fn, name, e, base[given++]);
                    continue;
                }
                const bool code_left = pos < clamp_end(code, end);
                if (mode > 0 && !code_left) {
                    stack::push(none::value);
                } else if (!code_left && kind == ArgKind::literal &&
                           typeset::contains(e, TypeId::unset)) {
                    stack::push(unset_cell());
                } else {
                    pos = fetch_stepped(call, decoded, fn, name, e, code, pos, end, in_place, mode);
                    if (pending) return pos;
                    check_argument(fn, name, e, *(stack::top() - 1));
                }
            } else {
                if (!nat) stack::push(none::value);
                if (mode == apply_positional && path == nullptr && pos < clamp_end(code, end)) {
                    pos = fetch_one(fn, name, e, code, pos, end, false, mode);
                    if (pending) return pos;
                    stack::pop(1);
                }
            }
        } else if (e.is(TypeId::refinement)) {
            if (mode > 0 && path == nullptr && pos < clamp_end(code, end) && !(mode & apply_named)) {
                Cell any_ts;
                typeset::make_at(any_ts, typeset::default_words[0], typeset::default_words[1],
                                 typeset::default_words[2]);
                pos = fetch_one(fn, name, any_ts, code, pos, end, false, mode);
                if (pending) return pos;
                Cell* v = stack::top() - 1;
                if (!v->is(TypeId::logic)) {
                    const Cell dt = datatype::of(v->type());
                    Cell r = e;
                    r.set_type(TypeId::word);
                    runtime::raise_error(ErrorCategory::script, "expect-arg", &name, &dt, &r);
                }
                active = v->logic_value() == 1;
                if (nat) {
                    stack::pop(1);
                    if (active) refs[e.word_index() - 1] = static_cast<std::int32_t>(stack::top() - base);
                }
            } else {
                if (!nat) stack::push(logic::false_value);
                if (!(mode > 0 && pos >= clamp_end(code, end))) active = false;
            }
        }
    }
    if (!nat) locals = shape_at(cache).locals;

    // Refinements named by a path after the function's name, or in the code.
    const bool named_in_code = (mode & apply_named) && path == nullptr;
    std::int32_t item_index = path_from;
    const std::int32_t path_tail = path ? tail_of(path->series_node()) : 0;
    while (path ? item_index < path_tail : named_in_code && pos < clamp_end(code, end)) {
        Cell item = path ? *cell_at(path->series_node(), item_index++) : *cell_at(code, pos);
        bool on = true;
        if (path) {
            if (item.is(TypeId::get_word)) {
                on = logic::true_value_q(*context::get_word_cell(item), false);
            } else if (!item.is(TypeId::word)) {
                runtime::raise_error(ErrorCategory::script, "bad-refine", &item);
            }
        } else {
            if (!item.is(TypeId::refinement)) {
                if (mode > 0 && !has_refinements(cache)) break;  // the end of the arguments
                runtime::raise_error(ErrorCategory::script, "bad-refine", &item);
            }
            ++pos;
            if (pos < clamp_end(code, end)) {
                pos = eval_expr_i(code, pos, end, false, true, false);
                if (pending) return pos;
                on = logic::true_value_q(*(stack::top() - 1), false);
                stack::pop(1);
            } else {
                on = false;
            }
        }
        const std::int32_t at = find_refinement(cache, item, name);
        const Cell r = shape_cells(cache)[at];
        Cell* flag = nullptr;
        const Cell dup = path ? *path : item;
        if (nat) {
            if (on) {
                if (refs[r.word_index() - 1] != actions::unused)
                    runtime::raise_error(ErrorCategory::script, "dup-refine", &dup);
                refs[r.word_index() - 1] = static_cast<std::int32_t>(stack::top() - base);
            }
        } else {
            flag = base + r.word_index();
            if (!flag->is(TypeId::logic) || flag->logic_value() != 0)
                runtime::raise_error(ErrorCategory::script, "dup-refine", &dup);
            logic::make_at(*flag, on);
        }
        std::int32_t k = 1;
        for (std::int32_t j = at + 1; j < n; ++j, ++k) {
            const Cell e = shape_cells(cache)[j];
            if (!e.is(TypeId::typeset) || arg_kind(e) == ArgKind::return_type) break;
            if ((mode & apply_one_value) && !on) {
                ++pos;
                continue;
            }
            pos = fetch_stepped(call, decoded, fn, name, e, code, pos, end, false, mode);
            if (pending) return pos;
            if (!on) {
                stack::pop(1);
                continue;
            }
            check_argument(fn, name, e, *(stack::top() - 1));
            if (!nat) {
                base[r.word_index() + k] = *(stack::top() - 1);
                stack::pop(1);
            }
        }
    }

    return finish_fetch(fn, code, pos, name, nat, locals, refs);
}

// --- Calls --------------------------------------------------------------------------

// A call from code or from apply. The frame's label is the word that named the
// function (errors report it), or <anon>. The function value is pushed first
// and the result replaces it, so the value stays rooted while its arguments
// are evaluated (they may rebind the word it came from); an operator's call
// (in_place) finds its left operand where the function would be, and its
// caller roots the operator.
std::int32_t call_value_i(const Cell& fn_in, const CallSite& site) {
    const Cell fn = fn_in;
    const NodeId code = site.code;
    std::int32_t pos = site.pos;
    const std::int32_t end = site.end;
    const Cell* const path = site.path;
    const std::int32_t path_from = site.path_from;
    const std::uint32_t mode = site.mode;
    const bool in_place = site.in_place;
    Cell label;
    if (site.name != nullptr) label = *site.name;
    else if (mode == 0 && code != 0 && pos > 0) label = *cell_at(code, pos - 1);
    else if (path != nullptr) label = *path;
    else label = anon_word();
    if (!label.is(TypeId::word)) label = anon_word();
    if (tracing::wanted(Event::open)) {
        if (in_place) stack::push_slot();
        tracing::trace_event(Event::open, code, pos, nullptr, &label);
        if (in_place) stack::pop(1);
    }
    if (!in_place) stack::push(fn);  // the result replaces it
    switch (fn.type()) {
    case TypeId::native:
    case TypeId::action:
        stack::push_frame(&label, stack::FrameType::call, own_frame);
        pos = fetch_i(fn, code, pos, end, path, path_from, label, mode, in_place, site.call);
        break;
    case TypeId::routine:
        stack::push_frame(&label, stack::FrameType::call, own_frame);
        pos = fetch_i(fn, code, pos, end, path, path_from, label, mode, in_place, site.call);
        if (!pending) call_routine(fn);
        break;
    case TypeId::function: {
        const NodeId ctx = label.word_context();  // read by compiled bodies only
        // A function frame with no context to restore (ctx 0), interpreted and polling.
        stack::push_frame(&label, stack::FrameType::function, own_frame);
        pos = fetch_i(fn, code, pos, end, path, path_from, label, mode, in_place, site.call);
        if (!pending) call_function_i(fn, ctx, label, 0);
        break;
    }
    default:
        KIV_ASSERT(false, "call_value on a value that is not a function");
    }
    if (pending) return pos;
    if (site.sub) stack::pop_frame();
    else stack::return_result();
    tracing::trace(Event::return_, code, pos, &label, stack::top() - 1);
    if (!in_place) {
        Cell* top = stack::top();
        top[-2] = top[-1];
        stack::pop(1);
    }
    return pos;
}

}  // namespace

std::int32_t call_path(const Cell& fn, const Cell& path, NodeId code, std::int32_t pos, const Cell& name,
                       const Step& call) {
    return call_value_i(fn, {.code = code, .pos = pos, .end = to_tail, .path = &path,
                             .path_from = path.series_head() + 1, .name = &name, .sub = true, .call = &call});
}

// ctx is the argument of compiled bodies; our compiled code reads its
// arguments from the stack only, so it goes unused.
void call_function_i(const Cell& fn_in, [[maybe_unused]] NodeId ctx, const Cell& name,
                     std::uint32_t mask) {
    const Cell fn = fn_in;
    if ((mask | fn.function_trace_flags()) == 0) return run_function<false>(fn, name, mask);
    // Tracing switched for this call, by the mask or the function's trace
    // attribute, comes back as it was; switched by `trace` alone, it lasts.
    struct TraceRestore {
        bool on;
        ~TraceRestore() { tracing::set_on(on); }
    } restore{tracing::state.on};
    if (restore.on && mask != 0 && (tracing::state.callback_mask & mask) == 0)
        tracing::set_on(false);
    run_function<true>(fn, name, mask);
}

// The operators after a call step's call (eval_operators).
__attribute__((noinline)) std::int32_t operators_after(NodeId code, std::int32_t next, std::int32_t end,
                                                       Cell* start_top, std::int32_t pos) {
    return eval_operators(code, next, end, false, true, start_top, pos);
}

// --- Blocks and expressions ------------------------------------------------------------

// The traced evaluator of a block: an eval frame of its own, so that the
// tracer's base/top pair and its enter/exit events frame the block. Kept
// apart, so that eval_block_i does not pay for it.
__attribute__((noinline)) void eval_block_traced(const Cell& blk, bool into_caller) {
    CodeScope scope;
    const NodeId code = blk.series_node();
    std::int32_t pos = blk.series_head();
    stack::push_frame(&body_word(), stack::FrameType::eval, own_frame);
    const tracing::CodeKind kind(code, blk.type());
    tracing::trace(Event::enter, code, pos, nullptr, nullptr);
    code_cell = blk;
    code_cell.set_type(TypeId::block);
    collector::safe_point();  // as in eval_block_i
    if (pos >= tail_of(code)) {
        stack::set_result_only(unset_cell());
    } else {
        for (;;) {
            code_cell.set_series_head(pos);
            pos = eval_expr_i(code, pos, to_tail, false, false, false);
            if (pending) return;
            if (pos >= tail_of(code)) break;
            stack::reset();
            collector::safe_point();
        }
        collector::safe_point();  // the block's value is in the frame's first slot
    }
    tracing::trace(Event::exit, code, tail_of(code), nullptr, stack::base());
    if (into_caller) stack::return_result();
    else stack::pop_frame();
}

// The expressions a block's loop computes without a visit to the evaluator,
// pushing the value as eval_expr_i would: a set-word or set-path whose value
// is a simple expression, or a simple expression alone (simple_value).
// Returns the index after it, or -1 (nothing done). Tracing is off.
__attribute__((noinline)) std::int32_t quick_expression(const Cell& at, NodeId code, std::int32_t pos) {
    switch (at.type()) {
    case TypeId::set_word: return set_word_simple(at, code, pos, to_tail, true);
    case TypeId::set_path: return set_path_simple(at, code, pos, to_tail, true);
    default: {
        const std::int32_t next = simple_value(code, pos, to_tail, false, *stack::top());
        if (next >= 0) stack::push_slot();
        return next;
    }
    }
}

// The end of a set-word's frame: the value at base[1] stored for the
// set-word at base[0], then made the frame's value (pushed when sub, else
// the caller's result).
void store_set_word(bool sub) {
    Cell* base = stack::base();
    // A bound word is stored straight into its slot, as a bound word is read
    // (slot_store: an object's field marked as set); fields of objects with
    // handlers (on-change), unbound words and unset values take the full path.
    Cell* slot = base[1].is(TypeId::unset) ? nullptr : peek_word_value(*base);
    if (slot == nullptr || !slot_store(*base, slot, base[1])) word::set_value(*base, base[1]);
    base = stack::base();
    base[0] = base[1];
    stack::keep_first();
    if (sub) stack::pop_frame();
    else stack::return_result();
}

namespace {

std::int32_t eval_set_word(const Cell& sw, NodeId code, std::int32_t pos, std::int32_t end, bool sub) {
    stack::push_frame(&sw, stack::FrameType::call, own_frame);
    stack::push(sw);
    tracing::trace(Event::push, code, pos, nullptr, &sw);
    ++pos;
    if (pos >= end) runtime::raise_error(ErrorCategory::script, "need-value", &sw);
    pos = eval_expr_i(code, pos, end, false, true, false);
    if (pending) return pos;
    tracing::trace(Event::set, code, pos, &sw, stack::base() + 1);
    store_set_word(sub);
    return pos;
}

// value: a set-path step whose decoded value (its argument 0) computes the
// value where it runs (null: none).
std::int32_t eval_set_path(const Cell& sp, NodeId code, std::int32_t pos, std::int32_t end, bool sub,
                           const Step* value = nullptr) {
    tracing::trace(Event::push, code, pos, nullptr, &sp);
    ++pos;
    if (pos >= end) runtime::raise_error(ErrorCategory::script, "need-value", &sp);
    const collector::NodeHold hold(sp.series_node());  // the value may drop the path from its code
    stack::push_frame(&words::word(words::Word::set_path), stack::FrameType::call, own_frame);
    const std::int32_t next = value != nullptr ? run_argument(*value, 0, code, pos) : -1;
    pos = next >= 0 ? next : eval_expr_i(code, pos, end, false, true, false);
    if (pending) return pos;
    tracing::trace(Event::set, code, pos, &sp, stack::base());
    if (value == nullptr || tracing::state.on || !store_set_path(*value, sp)) {
        eval_path_i(sp, code, pos, end, {.set = true, .sub = true}, nullptr);
        if (pending) return pos;
    }
    stack::keep_first();  // the set-path's value is the value stored
    if (sub) stack::pop_frame();
    else stack::return_result();
    return pos;
}

}  // namespace

std::int32_t set_path_step(const Cell& sp, NodeId code, std::int32_t pos, const Step& value) {
    return eval_set_path(sp, code, pos, tail_of(code), true, &value);
}

namespace {

// The right operand is an integer literal or a word holding one: computed
// into left with no frame at all. The stacks must have room for the frame and
// cells the call would push, so a stack overflow is raised where it always was.
bool integer_operator(FastOp k, NodeId code, std::int32_t pos, std::int32_t end, Cell* left) {
    if (!stack::room_for(1, left + 3))
        return false;
    const SeriesBuffer* buf = memory::buffer(code);
    const Cell* at = reinterpret_cast<const Cell*>(buf->head) + pos + 1;
    if (pos + 1 >= end || at >= reinterpret_cast<const Cell*>(buf->tail)) return false;
    const Cell* right = at;
    if (at->is(TypeId::word)) {
        right = peek_word_value(*at);
        if (right == nullptr) return false;
    }
    if (!right->is(TypeId::integer)) return false;
    if (!fast_integer(k, left->int_value(), right->int_value(), left)) return false;
    stack::set_top(left + 1);
    return true;
}

}  // namespace

// The value of a simple expression at pos, computed where it stands with
// nothing that can fail or be seen: a value that evaluates to itself or a
// word holding a plain value, then integer operators whose right operand is
// an integer or a word holding one (as integer_operator). Returns the index
// after the expression, or -1, having changed nothing, when it needs the
// evaluator. The caller checks that tracing is off.
// The value cell of an object's field named by path, read as eval_object_path
// reads it, or null.
__attribute__((noinline)) const Cell* path_field(const Cell& path) {
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    if (!object_field(path, holder, index)) return nullptr;
    return field_value(holder->object_context(), index);
}

std::int32_t simple_value(NodeId code, std::int32_t pos, std::int32_t end, bool no_infix, Cell& out) {
    if (code == 0 || !stack::room_for(2, stack::top() + 4))
        return -1;  // the evaluator raises the stack overflow where it always did
    const SeriesBuffer* buf = memory::buffer(code);
    const Cell* const head = reinterpret_cast<const Cell*>(buf->head);
    const Cell* const tail = reinterpret_cast<const Cell*>(buf->tail);
    const Cell* const stop = end < tail - head ? head + end : tail;
    const Cell* at = head + pos;
    if (at >= stop) return -1;
    const TypeId t = at->type();
    if (t == TypeId::word) {
        const Cell* v = peek_word_value(*at);
        if (v == nullptr || !plain_value(v->type())) return -1;
        out = *v;
    } else if (inert_argument(t)) {
        out = *at;
    } else if (t == TypeId::path) {
        const Cell* v = path_field(*at);
        if (v == nullptr || !plain_value(v->type())) return -1;
        out = *v;
    } else {
        return -1;
    }
    ++at;
    if (!no_infix) {
        while (at < stop && at->is(TypeId::word)) {
            const Cell* value = peek_word_value(*at);
            if (value == nullptr || !value->is(TypeId::op)) break;
            if (!out.is(TypeId::integer) || at + 1 >= stop) return -1;
            const FastOp k = fast_op(*value);
            if (k == FastOp::none) return -1;
            const Cell* right = at + 1;
            if (right->is(TypeId::word)) {
                right = peek_word_value(*right);
                if (right == nullptr) return -1;
            }
            if (!right->is(TypeId::integer)) return -1;
            if (!fast_integer(k, out.int_value(), right->int_value(), &out)) return -1;
            at += 2;
        }
    }
    return static_cast<std::int32_t>(at - head);
}

namespace {

// A set-word whose value is a simple expression, stored into a plain or
// function context's slot: no frame, as nothing in it can raise an error
// that would name the word. Returns the index after the value, or -1
// (nothing done) for the general path.
std::int32_t set_word_simple(const Cell& sw, NodeId code, std::int32_t pos, std::int32_t end, bool sub) {
    Cell value;
    const std::int32_t next = simple_value(code, pos + 1, end, false, value);
    if (next < 0) return -1;
    Cell* const slot = peek_word_value(sw);
    if (slot == nullptr ||
        reinterpret_cast<const Cell*>(memory::buffer(sw.word_context())->head)->context_kind() ==
            static_cast<std::uint32_t>(context::Kind::object))
        return -1;
    context::store_value(*slot, value);
    // As the framed path leaves it: the value pushed, and in the result slot when !sub.
    stack::push(value);
    if (!sub) stack::set_result(value);
    return next;
}

// A set-path to an object's field (o/x: o/x + 1) whose value is a simple
// expression: stored with no frame, as the framed path stores it, unless the
// object has handlers (on-change runs code, whose errors the frame names).
// Returns the index after the value, or -1 (nothing done).
std::int32_t set_path_simple(const Cell& sp, NodeId code, std::int32_t pos, std::int32_t end, bool sub) {
    Cell value;
    const std::int32_t next = simple_value(code, pos + 1, end, false, value);
    if (next < 0) return -1;
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    if (!object_field(sp, holder, index) || holder->object_handlers() != 0) return -1;
    const Cell o = *holder;
    object::set_field(o, index, value);  // ownership as the object's own path code
    stack::push(value);
    if (!sub) stack::set_result(value);
    return next;
}

}  // namespace

// Any other right operand (a paren, a call, a path): the operator's frame is
// pushed first, as the full call pushes it, so that an error in the operand
// names the operator as it always did; the operand is evaluated after the left
// one, then computed here when both are integers, else handed to the action
// or native with both arguments in place. Returns the index after the operand.
// paren: the operand is the paren after the operator, run with this hold on
// its plan (a paren step's), as the walker would run it.
std::int32_t operator_evaluated(FastOp k, const Cell& op, const Cell& word, NodeId code,
                                std::int32_t pos, std::int32_t end, const PlanRef* paren) {
    Cell fn = op;
    fn.set_type(op.op_source());
    // Built now, while the word still holds the operator: the operand may rebind it.
    shape_of(fn);
    Cell* const base = stack::push_frame(&word, stack::FrameType::call, own_frame);
    stack::push_slot();  // base[0] is the left operand
    if (paren != nullptr) {
        eval_paren_ref(*cell_at(code, pos + 1), *paren);
        pos += 2;
    } else if (!tracing::state.on && cell_at(code, pos + 1)->is(TypeId::paren)) {
        eval_block_i(*cell_at(code, pos + 1), false);  // what eval_expr_i does with it, untraced
        pos += 2;
    } else {
        pos = eval_expr_i(code, pos + 1, end, true, true, false);
    }
    if (pending) return pos;
    if (!base[1].is(TypeId::integer) || !fast_integer(k, base[0].int_value(), base[1].int_value(), base))
        return operator_called(fn, word, code, pos, end);
    stack::pop_frame();  // the result stays where the left operand stood
    return pos;
}

std::int32_t operator_called(const Cell& fn, const Cell& word, NodeId code, std::int32_t pos, std::int32_t end) {
    pos = fetch_i(fn, code, pos, end, nullptr, 0, word, 0, 2);
    if (!pending) stack::pop_frame();  // the result stays where the left operand stood
    return pos;
}

// One expression: the value at pos, with its arguments when it calls, then any
// operators after it. sub: the value is pushed (an argument, a block's
// expression); else it goes to the frame's result slot. start_top marks where
// the expression's value will stand when pushed: an operator takes its left
// operand from there and leaves its result there, so a chain a + b * c is
// computed strictly left to right in one cell. end is clamped to the code's
// tail on entry because code may shrink while it runs.
std::int32_t eval_expr_i(NodeId code, std::int32_t pos, std::int32_t end, bool no_infix, bool sub,
                         bool literal_functions, bool simple_tried) {
    end = clamp_end(code, end);
    KIV_ASSERT(pos < end, "eval_expr_i past the end of its code");
    Cell* const start_top = stack::top();
    const std::int32_t start = pos;
    const Cell v = *cell_at(code, pos);
    tracing::trace(Event::fetch, code, pos, nullptr, &v);
    switch (v.type()) {
    case TypeId::paren:
        // sub: the block leaves its value pushed; else it is the result.
        eval_block_i(v, !sub);
        if (pending) return pos + 1;
        ++pos;
        break;
    case TypeId::set_word:
        if (!tracing::state.on && !simple_tried) {
            const std::int32_t next = set_word_simple(v, code, pos, end, sub);
            if (next >= 0) {
                pos = next;
                break;
            }
        }
        pos = eval_set_word(v, code, pos, end, sub);
        if (pending) return pos;
        break;
    case TypeId::set_path:
        if (!tracing::state.on && !simple_tried) {
            const std::int32_t next = set_path_simple(v, code, pos, end, sub);
            if (next >= 0) {
                pos = next;
                break;
            }
        }
        pos = eval_set_path(v, code, pos, end, sub);
        if (pending) return pos;
        break;
    case TypeId::get_word: {
        const Cell value = word_value(v);
        push_or_result(value, sub);
        tracing::trace(Event::push, code, pos, nullptr, &value);
        ++pos;
        break;
    }
    case TypeId::lit_word: {
        Cell w = v;
        w.set_type(TypeId::word);
        push_or_result(w, sub);
        ++pos;
        break;
    }
    case TypeId::word: {
        const Cell value = word_value(v);
        const TypeId t = value.type();
        if (t == TypeId::unset) runtime::raise_error(ErrorCategory::script, "no-value", &v);
        if (is_function_type(t)) {
            const NodeId cache = t != TypeId::routine && !tracing::state.on ? built_shape(value) : 0;
            pos = cache != 0 && shape_at(cache).fetchable
                      ? call_plain(value, cache, code, pos + 1, end, sub, v)
                      : call_value_i(value, {.code = code, .pos = pos + 1, .end = end, .name = &v, .sub = sub});
            if (pending) return pos;
        } else if (t == TypeId::op) {
            runtime::raise_error(ErrorCategory::script, "no-op-arg", &v);
        } else {
            push_or_result(value, sub);
            tracing::trace(Event::push, code, pos, nullptr, &value);
            ++pos;
        }
        break;
    }
    case TypeId::path:
        pos = eval_path_i(v, code, pos + 1, end, {.sub = sub}, nullptr);
        if (pending) return pos;
        break;
    case TypeId::get_path:
        pos = eval_path_i(v, code, pos + 1, end, {.get = true, .sub = sub}, nullptr);
        break;
    case TypeId::lit_path: {
        Cell p = v;
        p.set_type(TypeId::path);
        p.set_series_extra(0);
        push_or_result(p, sub);
        ++pos;
        break;
    }
    case TypeId::op:
        runtime::raise_error(ErrorCategory::internal, "not-done");
    case TypeId::native:
    case TypeId::action:
    case TypeId::function:
    case TypeId::routine:
        if (literal_functions) {
            push_or_result(v, sub);
            ++pos;
        } else {
            pos = call_value_i(v, {.code = code, .pos = pos + 1, .end = end, .name = &anon_word(), .sub = sub});
            if (pending) return pos;
        }
        break;
    case TypeId::issue:
        if (pos + 1 < end && cell_at(code, pos + 1)->is(TypeId::block) &&
            (is_symbol(v, words::id(words::Sym::system)) ||
             is_symbol(v, words::id(words::Sym::system_global))))
            runtime::raise_error(ErrorCategory::internal, "kiv-system");
        [[fallthrough]];
    default:
        push_or_result(v, sub);
        tracing::trace(Event::push, code, pos, nullptr, &v);
        ++pos;
        break;
    }
    return eval_operators(code, pos, end, no_infix, sub, start_top, start);
}

namespace {

// The operators after an expression's first value, which stands at
// start_top (sub) or in the result slot; start is where the expression began.
// Returns the index after the expression.
__attribute__((always_inline)) inline std::int32_t eval_operators(NodeId code, std::int32_t pos, std::int32_t end,
                                                                bool no_infix, bool sub, Cell* const start_top,
                                                                std::int32_t start) {
    // Operators: strictly left to right; the right operand takes no operator.
    // The word after the value is looked up through its binding only (an
    // unbound word cannot be an operator). A left operand that went to the
    // result slot is moved to start_top first, where the operator's frame
    // will have its base: the left operand becomes the call's first argument
    // without a copy, and the result lands where the next operator looks.
    bool infix = false;
    while (!no_infix) {
        const SeriesBuffer* buf = memory::buffer(code);  // the code may have changed under the call
        const Cell* at = reinterpret_cast<const Cell*>(buf->head) + pos;
        if (pos >= end || at >= reinterpret_cast<const Cell*>(buf->tail)) break;
        const Cell w = *at;
        if (!w.is(TypeId::word)) break;
        const Cell* value = peek_word_value(w);
        if (value == nullptr || !value->is(TypeId::op)) break;
        tracing::trace(Event::fetch, code, pos, nullptr, &w);
        if (!sub && !infix && start_top != stack::base()) *start_top = *stack::base();
        stack::set_top(start_top);
        const FastOp k = tracing::state.on || !start_top->is(TypeId::integer) ? FastOp::none
                                                                             : fast_op(*value);
        if (k != FastOp::none) {
            if (integer_operator(k, code, pos, end, start_top)) {
                pos += 2;
                infix = true;
                continue;
            }
            if (pos + 1 < end) {
                pos = operator_evaluated(k, *value, w, code, pos, end);
                if (pending) return pos;
                infix = true;
                continue;
            }
        }
        Cell fn = *value;
        const TypeId source = fn.op_source();
        if (source == TypeId::function || source == TypeId::routine) {
            fn = *function::extra_cell(fn, function::extra_op);
        } else {
            fn.set_type(source);
        }
        collector::Root keep(fn);
        pos = call_value_i(keep.cell(),
                           {.code = code, .pos = pos + 1, .end = end, .name = &w, .sub = true, .in_place = true});
        if (pending) return pos;
        infix = true;
    }
    if (infix && !sub) stack::set_result_only(*start_top);
    if (!sub && tracing::wanted(Event::expr)) {
        const Cell ref = block_at(code, start);
        tracing::trace_event(Event::expr, code, pos, &ref, stack::base());
    }
    return pos;
}

// --- Paths ------------------------------------------------------------------------------

// Scalars whose fields a set-path changes (t/minute: 30): the walk holds a
// copy of them, which must go back to the word or container it came from.
bool changes_in_place(TypeId t) {
    return t == TypeId::time || t == TypeId::pair || t == TypeId::tuple || t == TypeId::date ||
           t == TypeId::point2d || t == TypeId::point3d || t == TypeId::money || t == TypeId::event;
}

// Path caches. A field step of a path (a word after an object) remembers the
// index its lookup found last, in a small table keyed by the path block and
// the element's position. A hit is checked the way field_named checks a
// layout: the word at the remembered index of the object's context must
// carry the element's symbol, whatever object it is (a path block reused
// after a collection, an object of another layout fail this). A miss looks
// the field up by symbol and remembers it. `self` is never remembered: it
// has rules of its own.
struct PathCacheEntry {
    NodeId path;
    std::int32_t element;
    std::int32_t index;
};
constexpr std::size_t path_cache_size = 256;
PathCacheEntry path_cache[path_cache_size];

inline PathCacheEntry& path_cache_entry(NodeId pnode, std::int32_t at) {
    return path_cache[(pnode * 8u + static_cast<std::uint32_t>(at)) % path_cache_size];
}

// field_index past a miss of its cache: the lookup, remembered. Out of line,
// so that a hit saves no registers for it.
__attribute__((noinline)) std::int32_t field_index_missed(NodeId pnode, std::int32_t at, NodeId ctx,
                                                          const Cell& element) {
    if (is_symbol(element, words::id(words::Sym::self))) return -1;
    const std::int32_t index = context::find_symbol(ctx, element.word_symbol(), true);
    if (index >= 0) path_cache_entry(pnode, at) = PathCacheEntry{pnode, at, index};
    return index;
}

// The index of field `element` (a word!) in the object context ctx, or -1
// when it has none, or when it is `self`.
__attribute__((always_inline)) inline std::int32_t field_index(NodeId pnode, std::int32_t at, NodeId ctx,
                                                               const Cell& element) {
    const PathCacheEntry& e = path_cache_entry(pnode, at);
    if (e.path == pnode && e.element == at && field_named(ctx, e.index, element.word_symbol())) return e.index;
    return field_index_missed(pnode, at, ctx, element);
}

}  // namespace

// o/x, o/x/y, o/x: and :o/x with objects all along and plain words after the
// first: read or stored through the path caches, with none of the general
// walk's working cells. Returns false, having changed nothing, for any path
// that needs the general walk (tracing, a function to call, an unset field,
// `self` after the head, ...).
// The object that holds the last field of path (a word holding an object,
// `self` in a method's body among them, then plain words, objects all
// along) and that field's index, through the path caches; false for any
// other path. holder is valid until the next allocation.
bool object_field(const Cell& path, const Cell*& holder, std::int32_t& index) {
    const NodeId pnode = path.series_node();
    const std::int32_t head = path.series_head();
    const std::int32_t tail = tail_of(pnode);
    if (head + 2 > tail) return false;
    const Cell* first = cell_at(pnode, head);
    if (!first->is(TypeId::word)) return false;
    const Cell* cur = value_cell(*first);
    for (std::int32_t i = head + 1;; ++i) {
        if (cur == nullptr || !cur->is(TypeId::object)) return false;
        const Cell element = *cell_at(pnode, i);
        if (!element.is(TypeId::word)) return false;
        const NodeId ctx = cur->object_context();
        index = field_index(pnode, i - head, ctx, element);
        if (index < 0) return false;
        if (i + 1 == tail) {
            holder = cur;
            return true;
        }
        cur = field_value(ctx, index);
    }
}

namespace {

// index_read of series by the value of a path's paren (pure_paren_value),
// into out; false, having done nothing, where either gives way.
__attribute__((noinline)) bool paren_read(const Cell& series, const Cell& paren, Cell& out) {
    Cell index;
    return pure_paren_value(paren, index) && index_read(series, index, out);
}

// selector_read of the path's cells from head up to end (its tail, or the
// last selector for a store's container).
bool read_selectors(NodeId pnode, std::int32_t head, std::int32_t end, Cell& out) {
    if (head < 0 || head + 2 > end || !cell_at(pnode, head)->is(TypeId::word)) return false;
    const Cell* cur = peek_word_value(*cell_at(pnode, head));
    Cell read;  // the element a series gave
    bool field = false;  // cur is an object's field
    for (std::int32_t i = head + 1; i < end; ++i) {
        if (cur == nullptr) return false;
        const Cell element = *cell_at(pnode, i);
        if (element.is(TypeId::word)) {
            if (!cur->is(TypeId::object)) {  // a block's value after the word (o/items/b), a scalar's component (o/pos/x)
                Cell value;
                if (!component_read(*cur, element, value)) return false;
                read = value;
                cur = &read;
                field = false;
                continue;
            }
            const NodeId ctx = cur->object_context();
            const std::int32_t index = field_index(pnode, i - head, ctx, element);
            if (index < 0) return false;
            cur = field_value(ctx, index);
            field = true;
            continue;
        }
        Cell value;
        if (element.is(TypeId::integer) || element.is(TypeId::get_word)) {
            const Cell* const index = path_index(element);
            if (index == nullptr || !index_read(*cur, *index, value)) return false;
        } else if (!element.is(TypeId::paren) || !paren_read(*cur, element, value)) {
            return false;
        }
        read = value;
        cur = &read;
        field = false;
    }
    if (cur == nullptr || (field && cur->is(TypeId::unset))) return false;  // the walk raises no-value
    out = *cur;
    return true;
}

}  // namespace

bool selector_read(NodeId pnode, std::int32_t head, Cell& out) {
    return read_selectors(pnode, head, tail_of(pnode), out);
}

namespace {

// selector_store through a path whose last element is no integer! and no
// get-word: a paren's value as the index, or a word naming a field.
__attribute__((noinline)) bool selector_store_other(NodeId pnode, std::int32_t head, std::int32_t tail,
                                                    const Cell& value) {
    const Cell last = *cell_at(pnode, tail - 1);
    Cell container;
    if (last.is(TypeId::paren)) {
        Cell index;
        return pure_paren_value(last, index) && read_selectors(pnode, head, tail - 1, container) &&
               index_store(container, index, value);
    }
    if (last.is(TypeId::word)) {
        // A field of the object the selectors before it read (a/1/value: v),
        // stored as the object's path code stores it, where that runs no code.
        if (!read_selectors(pnode, head, tail - 1, container) || !container.is(TypeId::object) ||
            container.object_handlers() != 0)
            return false;
        const std::int32_t index = field_index(pnode, tail - 1 - head, container.object_context(), last);
        if (index < 0) return false;  // no such field, or self: the walk raises invalid-path
        object::set_field(container, index, value);
        return true;
    }
    return false;
}

}  // namespace

bool selector_store(NodeId pnode, std::int32_t head, const Cell& value) {
    const std::int32_t tail = tail_of(pnode);
    if (head < 0 || tail < head + 3) return false;
    const Cell last = *cell_at(pnode, tail - 1);
    if (!last.is(TypeId::integer) && !last.is(TypeId::get_word)) return selector_store_other(pnode, head, tail, value);
    const Cell* const index = path_index(last);
    Cell container;
    return index != nullptr && read_selectors(pnode, head, tail - 1, container) &&
           index_store(container, *index, value);
}

namespace {

// The keys a map!'s path step reads and stores in place (eval_map_path,
// index_read, index_store): integers, strings and words.
bool map_path_key(TypeId t) {
    switch (t) {
    case TypeId::integer: case TypeId::string: case TypeId::word: case TypeId::set_word:
    case TypeId::get_word: case TypeId::lit_word:
        return true;
    default:
        return false;
    }
}

// index_read of a map! by such a key: the value, or none when absent.
bool map_key_read(const Cell& m, const Cell& key, Cell& out) {
    if (!map_path_key(key.type())) return false;
    const Cell* const pair = map::find_pair(m, key);
    out = pair != nullptr ? pair[1] : none::value;
    return true;
}

// component_read of a block: the value after a word, as the block's path step
// selects it. Out of line, so that component_read only jumps to its readers
// and the scalars' reads save no registers.
__attribute__((noinline)) bool block_word_read(const Cell& blk, const Cell& element, Cell& out) {
    if (!element.is(TypeId::word)) return false;
    out = block::select_word(blk, element, false);
    return true;
}

}  // namespace

bool component_read(const Cell& value, const Cell& element, Cell& out) {
    switch (value.type()) {
    case TypeId::pair: return pair::component(value, element, out);
    case TypeId::tuple: return tuple::component(value, element, out);
    case TypeId::date: return date::component(value, element, out);
    case TypeId::time: return time::component(value, element, out);
    case TypeId::money: return money::amount_component(value, element, out);
    case TypeId::block: return block_word_read(value, element, out);
    default: return false;
    }
}

bool component_store(const Cell& word, const Cell& index, const Cell& value) {
    Cell* const slot = peek_word_value(word);
    if (slot == nullptr || reinterpret_cast<const Cell*>(memory::buffer(word.word_context())->head)->context_kind() ==
                               static_cast<std::uint32_t>(context::Kind::object))
        return false;
    Cell changed = *slot;
    bool stored = false;
    switch (changed.type()) {
    case TypeId::pair: stored = pair::set_component(changed, index, value); break;
    case TypeId::tuple: stored = tuple::set_component(changed, index, value); break;
    case TypeId::time: stored = time::set_component(changed, index, value); break;
    default: break;
    }
    if (stored) context::store_value(*slot, changed);
    return stored;
}

bool index_read(const Cell& series, const Cell& index, Cell& out) {
    if (!index.is(TypeId::integer))
        return series.is(TypeId::map) ? map_key_read(series, index, out) : component_read(series, index, out);
    switch (series.type()) {
    case TypeId::map:
        return map_key_read(series, index, out);
    case TypeId::block:
        // Within the block, the element as it stands: no handler needed.
        if (const Cell* const element = block_element(series, index)) {
            out = *element;
            return true;
        }
        break;
    case TypeId::paren: case TypeId::hash: case TypeId::string: case TypeId::binary: case TypeId::vector:
        break;
    default:
        return component_read(series, index, out);  // a scalar's component, or nothing
    }
    // The step the path walk takes, which for an integer only reads.
    Cell value = series, element = index;
    PathStep step;
    step.index = 1;
    step.last = true;
    out = *registry::handler<Action::eval_path>(series.type())(&value, &element, nullptr, step);
    return true;
}

bool index_store(const Cell& series, const Cell& index, const Cell& value) {
    const TypeId t = series.type();
    if (t == TypeId::map) return map_path_key(index.type()) && map::put_in_room(series, index, value);
    if (t == TypeId::block) {
        Cell args[3] = {series, index, value};
        return actions::poke_leaf(args);
    }
    // A char into a string, a char or an integer into a binary: the path's
    // step stores it with nothing to refuse and nobody to tell.
    if (!(t == TypeId::string ? value.is(TypeId::char_)
                              : t == TypeId::binary && (value.is(TypeId::char_) || value.is(TypeId::integer))) ||
        !index.is(TypeId::integer))
        return false;
    const std::int32_t i = index.int_value();
    const std::int32_t head = series.series_head();
    if ((memory::buffer(series.series_node())->flags & memory::flag_owned) != 0 || head < 0 || i < 1 ||
        i > series::buffer_length(series) - head)
        return false;
    Cell target = series, element = index, stored = value;
    PathStep step;
    step.index = 1;
    step.last = true;
    registry::handler<Action::eval_path>(t)(&target, &element, &stored, step);
    return true;
}

namespace {

// A read of a path of selectors (selector_read), or a store through one
// (selector_store), as the walk makes it; false, having done nothing, for
// any other path or store, and for a function! that the walk would call.
// Longer paths than word/index come here from eval_index_path.
bool eval_selector_path(const Cell& path, PathMode mode) {
    const NodeId pnode = path.series_node();
    const std::int32_t head = path.series_head();
    if (mode.set) {
        const Cell value = *stack::base();
        if (!selector_store(pnode, head, value)) return false;
        push_or_result(value, mode.sub);
        return true;
    }
    Cell found;
    if (!selector_read(pnode, head, found) ||
        (!mode.get && is_function_type(found.type())))
        return false;
    push_or_result(found, mode.sub);
    return true;
}

// A path of two cells, word/index, whose word holds a series that index_read
// or index_store takes and whose index is an integer! or a get-word holding
// one, or a scalar and an element naming its component (component_read,
// component_store), or for a read a block! and a word (component_read): read
// or stored as the path's step does it, with none of the walk's working
// cells; a longer path read by eval_selector_path. False, having done
// nothing, for any other path, for a store index_store leaves to the walk,
// and for a function! read that the walk would call.
bool eval_index_path(const Cell& path, PathMode mode) {
    const NodeId pnode = path.series_node();
    const std::int32_t head = path.series_head();
    if (head < 0 || head + 2 != tail_of(pnode))
        return head >= 0 && head + 2 < tail_of(pnode) && eval_selector_path(path, mode);
    const Cell* const cells = cell_at(pnode, head);
    if (!cells[0].is(TypeId::word) || !(index_element(cells[1]) || cells[1].is(TypeId::word))) return false;
    Cell scratch;
    const Cell* const index = selector_index(cells[1], scratch);
    const Cell* const series = peek_word_value(*cell_at(pnode, head));  // read after a paren's value
    if (series == nullptr || index == nullptr) return false;
    const bool scalar = changes_in_place(series->type());
    // A block's value after a word is read here; stored by the walk, which finds the key.
    if (!index->is(TypeId::integer) && !scalar && (mode.set || !series->is(TypeId::block) || !index->is(TypeId::word)))
        return false;
    if (mode.set) {
        const Cell value = *stack::base();
        if (scalar ? !component_store(cells[0], *index, value) : !index_store(*series, *index, value))
            return false;
        push_or_result(value, mode.sub);
        return true;
    }
    Cell found;
    if (!index_read(*series, *index, found) || (!mode.get && is_function_type(found.type()))) return false;
    push_or_result(found, mode.sub);
    return true;
}

bool eval_object_path(const Cell& path, PathMode mode) {
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    if (!object_field(path, holder, index)) return false;
    if (mode.set) {
        const Cell o = *holder;
        const Cell value = *stack::base();
        object::set_field(o, index, value);  // ownership and on-change as the object's own path code
        push_or_result(value, mode.sub);
        return true;
    }
    const Cell* cur = field_value(holder->object_context(), index);
    if (cur == nullptr) return false;
    if (cur->is(TypeId::unset)) return false;
    if (!mode.get && is_function_type(cur->type())) return false;
    push_or_result(*cur, mode.sub);
    return true;
}

// A path of two cells, word/key, whose word holds a map! and whose key is a
// word, or a get-word holding an integer!, string! or word, or an integer! or
// string! itself: read or set as the path's step for a map! does it, with
// none of the walk's working cells. False, having done nothing, for any
// other path, and for a function! read that the walk would call.
bool eval_map_path(const Cell& path, PathMode mode) {
    const NodeId pnode = path.series_node();
    const std::int32_t head = path.series_head();
    if (head < 0 || head + 2 != tail_of(pnode)) return false;
    const Cell* const cells = cell_at(pnode, head);
    if (!cells[0].is(TypeId::word)) return false;
    const Cell* const holder = peek_word_value(cells[0]);
    if (holder == nullptr || !holder->is(TypeId::map)) return false;
    Cell key = cells[1];
    if (key.is(TypeId::get_word)) {
        const Cell* const value = peek_word_value(key);
        if (value == nullptr) return false;
        key = *value;
    }
    if (!map_path_key(key.type())) return false;
    const Cell m = *holder;
    if (mode.set) {
        const Cell value = *stack::base();
        map::set(m, key, value, false, &path);
        push_or_result(value, mode.sub);
        return true;
    }
    Cell found = m;
    map::select_plain(found, key);
    if (!mode.get && is_function_type(found.type())) return false;
    push_or_result(found, mode.sub);
    return true;
}

// The general walk of eval_path_i, apart so that the object fast path does
// not pay for its frame.
__attribute__((noinline)) std::int32_t eval_path_walk(const Cell& path_in, NodeId code, std::int32_t pos,
                                                      std::int32_t end, PathMode mode,
                                                      PathRecord* record) {
    const Cell path = path_in;
    const NodeId pnode = path.series_node();
    const std::int32_t head = path.series_head();
    if (head >= tail_of(pnode)) runtime::raise_error(ErrorCategory::script, "empty-path");
    tracing::trace(Event::enter, pnode, head, nullptr, nullptr, TypeId::path);
    Cell* const saved_top = stack::top();
    // Working cells on the argument stack, where the collector sees them.
    Cell* const cur = stack::push(none::value);
    Cell* const parent = stack::push(none::value);
    Cell* const parent_element = stack::push(none::value);
    Cell* const selector = stack::push(none::value);
    Cell* const parent_selector = stack::push(none::value);
    Cell* const path_copy = stack::push(path);
    // A function met on the way is called, the rest of the path its
    // refinements; the working cells go first.
    const auto call_found = [&](const Cell fn, std::int32_t from, const Cell name) {
        stack::set_top(saved_top);
        const std::int32_t next = call_value_i(fn, {.code = code, .pos = pos, .end = end, .path = &path,
                                                    .path_from = from, .name = &name, .sub = mode.sub});
        if (!pending) tracing::trace(Event::exit, pnode, tail_of(pnode), nullptr, stack::top() - 1, TypeId::path);
        return next;
    };
    std::int32_t i = head + 1;
    if (record != nullptr && record->level > 0) {
        i = head + record->level;
        *cur = record->value;
        *parent = record->container;
        record->level = 0;
    } else {
        const Cell first = *cell_at(pnode, head);
        tracing::trace(Event::fetch, pnode, head, nullptr, &first, TypeId::path);
        if (!first.is(TypeId::word)) runtime::raise_error(ErrorCategory::script, "word-first", &path);
        *cur = *context::get_word_cell(first);
        if (is_function_type(cur->type())) {
            if (mode.set) runtime::raise_error(ErrorCategory::script, "invalid-path-set", &path);
            if (mode.get) runtime::raise_error(ErrorCategory::script, "invalid-path-get", &path);
            return call_found(*cur, head + 1, first);
        }
        if (cur->is(TypeId::unset)) runtime::raise_error(ErrorCategory::script, "unset-path", &path, &first);
        *parent_element = first;
    }
    for (; i < tail_of(pnode); ++i) {
        const Cell element = *cell_at(pnode, i);
        const bool last = i + 1 >= tail_of(pnode);
        if (element.is(TypeId::get_word)) {
            *selector = *context::get_word_cell(element);
        } else if (element.is(TypeId::paren)) {
            if (record != nullptr) {
                record->level = i - head + 1;
                record->kind = PathPlace::other;
                record->value = *cur;
                record->container = *parent;
                stack::set_top(saved_top);
                return pos;
            }
            eval_block_i(element, false);
            if (pending) return pos;
            *selector = *(stack::top() - 1);
            stack::pop(1);
        } else {
            *selector = element;
        }
        if (selector->is(TypeId::unset))
            runtime::raise_error(ErrorCategory::script, "invalid-path", &path, &element);
        // A field read of an object by a word (system/words/all): found
        // through the path cache, as the object's handler finds it by its
        // lookup; a missing, unset or `self` field left to the handler.
        if (element.is(TypeId::word) && cur->is(TypeId::object) && !(mode.set && last)) {
            const NodeId ctx = cur->object_context();
            const std::int32_t index = field_index(pnode, i - head, ctx, element);
            const Cell* const slot = index >= 0 ? field_value(ctx, index) : nullptr;
            if (slot != nullptr && !slot->is(TypeId::unset)) {
                *parent_selector = element;
                *parent = *cur;
                *parent_element = element;
                *cur = *slot;
                if (!mode.set && !mode.get && is_function_type(cur->type())) return call_found(*cur, i + 1, element);
                continue;
            }
        }
        PathStep step;
        step.path = path_copy;
        step.parent = parent;
        step.parent_element = parent_element;
        step.index = i - head;
        step.pass_through = mode.pass_through;
        step.get = mode.get;
        step.last = last;
        // The type before the step: a handler may leave its result in cur
        // (an image's poke leaves the tuple there), which is no scalar to store back.
        const bool in_place = changes_in_place(cur->type());
        Cell* const result = actions::eval_path_typed(cur, selector, mode.set && last ? stack::base() : nullptr, step);
        if (mode.set && last && in_place) {
            // The handler changed a copy of a scalar (a time's minute): store
            // it back where it came from, the head word or its container.
            if (i == head + 1 && record == nullptr) {
                Cell head_word = *cell_at(pnode, head);
                word::set_value(head_word, *cur);
            } else if (i > head + 1) {
                PathStep up = step;
                up.parent = nullptr;
                up.parent_element = nullptr;
                up.index = step.index - 1;
                actions::eval_path_typed(parent, parent_selector, cur, up);
            }
        }
        *parent_selector = *selector;
        *parent = *cur;
        *parent_element = element;
        *cur = *result;
        if (!mode.set && !mode.get && is_function_type(cur->type())) return call_found(*cur, i + 1, element);
    }
    const Cell value = *cur;
    stack::set_top(saved_top);
    tracing::trace(Event::exit, pnode, tail_of(pnode), nullptr, &value, TypeId::path);
    push_or_result(value, mode.sub);
    return pos;
}

std::int32_t eval_path_i(const Cell& path_in, NodeId code, std::int32_t pos, std::int32_t end,
                         PathMode mode, PathRecord* record) {
    const Cell path = path_in;  // path_in may lie in code that a set's on-change moves
    if (!tracing::state.on && record == nullptr && !mode.pass_through &&
        (eval_object_path(path, mode) || eval_map_path(path, mode) || eval_index_path(path, mode)))
        return pos;
    return eval_path_walk(path, code, pos, end, mode, record);
}

}  // namespace

// --- Public entries ----------------------------------------------------------------------

void init() {
    const char* compile = std::getenv("KIV_COMPILE");  // "0": the walker runs everything
    compiling = compile == nullptr || std::strcmp(compile, "0") != 0;
    code_cell = unset_cell();
    collector::set_root(collector::RootStep::code_position, mark_code_cell);
    forget_plans_of_dead_blocks();
    tracing::init();
}

void eval_block(const Cell& blk, bool into_caller) {
    eval_block_i(blk, into_caller);
    if (pending) throw_pending();
}

void eval_block_tail(const Cell& blk, bool into_caller) { eval_block_i(blk, into_caller); }

void run_block(const Cell& blk) {
    Cell* const top = stack::top();
    eval_block(blk, false);
    stack::set_top(top);
}

bool run_plain_sets(const Cell& blk, NodeId ctx) {
    if (tracing::state.on || !blk.is(TypeId::block)) return false;
    const SeriesBuffer* const buf = memory::buffer(blk.series_node());
    const Cell* const cells = reinterpret_cast<const Cell*>(buf->head);
    const std::int32_t end = buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    const std::int32_t first = blk.series_head();
    if (first == end) return true;  // `make proto []`: nothing to store
    if (first < 0 || first > end || (end - first) % 2 != 0 || !stack::room_for(2, stack::top() + 4)) return false;
    // Every pair is checked before anything is stored, so the walker, when it
    // takes over, starts from an untouched state. Each store goes into ctx
    // and runs no code, and no word read below is bound to ctx: a store never
    // changes what a later pair reads.
    for (std::int32_t i = first; i < end; i += 2) {
        const Cell& sw = cells[i];
        const Cell& v = cells[i + 1];
        if (!sw.is(TypeId::set_word) || sw.word_context() != ctx || sw.word_index() < 0) return false;
        if (v.is(TypeId::word)) {
            if (v.word_context() == ctx) return false;
            const Cell* value = peek_word_value(v);
            if (value == nullptr || !plain_value(value->type())) return false;
        } else if (!inert_argument(v.type())) {
            return false;
        }
    }
    // In an object without change handlers a set-word's store is the value
    // alone, done here without set_word's lookups: the field is not marked
    // as set, since the object's maker clears the marks after its spec, nor
    // its old value noted (note_overwrite): the maker's context is new, so
    // no compiled code has yet found a function in one of its fields.
    const Cell& cc = *context::context_cell(ctx);
    const Cell& own = *context::owner(ctx);
    const bool plain_object = !cc.context_on_stack() &&
                              static_cast<context::Kind>(cc.context_kind()) == context::Kind::object &&
                              own.is(TypeId::object) && own.object_handlers() == 0;
    for (std::int32_t i = first; i < end; i += 2) {
        Cell sw = cells[i];
        const Cell& v = cells[i + 1];
        const Cell value = v.is(TypeId::word) ? *peek_word_value(v) : v;
        if (plain_object) {
            // A heap context's value cell: the index was checked above, and
            // a context never loses a word.
            block::cell_at(cc.context_values(), sw.word_index())[0] = value;
        } else {
            context::set_word(sw, value);
        }
    }
    return true;
}

std::uint32_t eval_loop_body(const Cell& body) {
    const std::uint32_t caught =
        runtime::catch_throws(runtime::thrown_break, [&] { eval_block_i(body, false); });
    std::uint32_t exit = caught != 0 ? caught : pending;
    if (exit == runtime::thrown_break || exit == runtime::thrown_continue) {
        if (caught != 0) runtime::clear_thrown();
        pending = 0;
        return exit;
    }
    if (caught != 0) runtime::unwind_to_catch();  // return, exit, throw: not the loop's
    return 0;  // a normal pass, or an exit left pending for the loop's caller
}

std::int32_t eval_next_polled(NodeId code, std::int32_t pos, std::int32_t end, bool sub) {
    stack::push_frame(&body_word(), stack::FrameType::call, own_frame);
    pos = eval_expr_i(code, pos, end, false, sub, false);
    if (!pending) stack::pop_frame();
    return pos;
}

std::int32_t eval_next(NodeId code, std::int32_t pos, std::int32_t end, bool sub) {
    pos = eval_next_polled(code, pos, end, sub);
    if (pending) throw_pending();
    return pos;
}

std::int32_t do_next(const Cell& blk) {
    const NodeId code = blk.series_node();
    const std::int32_t pos = blk.series_head();
    if (pos >= tail_of(code)) {
        stack::set_result_only(unset_cell());
        return pos;
    }
    stack::push_frame(&body_word(), stack::FrameType::call, own_frame);
    const std::int32_t next = eval_expr_i(code, pos, to_tail, false, false, false);
    if (pending) throw_pending();
    stack::return_result();
    return next;
}

std::int32_t call_value(const Cell& fn, NodeId code, std::int32_t pos, std::int32_t end, bool sub,
                        const Cell* path, const Cell* name, [[maybe_unused]] const Cell* owner,
                        std::uint32_t mode, bool in_place) {
    const std::int32_t from = path ? path->series_head() + 1 : 0;
    pos = call_value_i(fn, {.code = code, .pos = pos, .end = end, .path = path, .path_from = from,
                            .name = name, .mode = mode, .sub = sub, .in_place = in_place});
    if (pending) throw_pending();
    return pos;
}

std::int32_t eval_path(const Cell& path, NodeId code, std::int32_t pos, std::int32_t end,
                       PathMode mode, PathRecord* record) {
    pos = eval_path_i(path, code, pos, end, mode, record);
    if (pending) throw_pending();
    return pos;
}

void call_function(const Cell& fn, NodeId ctx, const Cell& name, std::uint32_t mask) {
    call_function_i(fn, ctx, name, mask);
    if (pending) throw_pending();
}

namespace {

// push_slots one cell at a time, each push checking the room: the way to
// the overflow error where the slots may not fit.
__attribute__((noinline, cold)) void push_slots_checked(const Cell& fn, NodeId shape, const Cell* args,
                                                        std::int32_t count, const Cell& name) {
    const std::int32_t cells = shape_at(shape).cells;
    const std::int32_t positional = shape_at(shape).positional;
    std::int32_t slot = 0;
    for (std::int32_t i = 0; i < cells; ++i) {
        const Cell e = shape_cells(shape)[i];
        if (e.is(TypeId::refinement)) {
            stack::push(slot < count ? args[slot] : logic::false_value);
        } else if (arg_kind(e) == ArgKind::return_type) {
            continue;
        } else if (slot < count) {
            if (i < positional) check_argument(fn, name, e, args[slot]);
            stack::push(args[slot]);
        } else {
            stack::push(none::value);
        }
        ++slot;
    }
    const std::int32_t locals = shape_at(shape).locals;
    for (std::int32_t i = 0; i < locals; ++i, ++slot)
        stack::push(slot < count ? args[slot] : i == 0 ? logic::false_value : none::value);
}

}  // namespace

Cell* place_slots(NodeId shape, const Cell* args, std::int32_t count, Cell* top) {
    const CallShape& sh = shape_at(shape);
    const std::int32_t cells = sh.cells;
    const std::int32_t positional = sh.positional;
    const std::int32_t locals = sh.locals;
    const Cell* const spec = shape_cells(shape);
    std::int32_t i = 0;
    std::int32_t slot = 0;
    if (sh.fetchable) {  // the positional cells are all arguments': each given one only checked
        for (const std::int32_t given = std::min(positional, count); i < given; ++i) {
            if (!typeset::contains(spec[i], args[i].type())) [[unlikely]]
                return nullptr;
            top[i] = args[i];
        }
        slot = i;
    }
    for (; i < cells; ++i) {
        const Cell& e = spec[i];
        if (e.is(TypeId::refinement)) {
            top[slot] = slot < count ? args[slot] : logic::false_value;
        } else if (arg_kind(e) == ArgKind::return_type) {
            continue;
        } else if (slot < count) {
            if (i < positional && !typeset::contains(e, args[slot].type())) [[unlikely]]
                return nullptr;
            top[slot] = args[slot];
        } else {
            top[slot] = none::value;
        }
        ++slot;
    }
    for (std::int32_t k = 0; k < locals; ++k, ++slot)
        top[slot] = slot < count ? args[slot] : k == 0 ? logic::false_value : none::value;
    return top + slot;
}

void push_slots(const Cell& fn, const Cell* args, std::int32_t count, const Cell& name) {
    const NodeId shape = shape_of(fn);
    const CallShape& sh = shape_at(shape);
    Cell* const top = stack::top();
    // The slots are at most the spec's cells and its locals: with room for
    // them all, each is written in place, with no test of the room per cell.
    // An argument of a type its slot refuses is raised one push at a time,
    // where the walker raises it, nothing having been pushed before.
    Cell* const end = stack::room_for(0, top + sh.cells + sh.locals) ? place_slots(shape, args, count, top) : nullptr;
    if (end == nullptr) [[unlikely]]
        return push_slots_checked(fn, shape, args, count, name);
    stack::set_top(end);
}

void call_routine(const Cell& r) {
    const Cell* code = function::extra_cell(r, function::extra_code);
    const routine::Entry* entry = code->is(TypeId::integer) ? routine::entry(code->int_value()) : nullptr;
    if (entry == nullptr) runtime::raise_error(ErrorCategory::internal, "not-done");
    if (r.routine_maker_flag()) {  // takes the argument cells under its own frame
        Cell* args = stack::base();
        stack::push_frame(&body_word(), stack::FrameType::call);
        entry->call(args);
        stack::pop_frame_reset();
        return;
    }
    entry->call(stack::base());
}

std::uint32_t exit_pending() { return pending; }
void clear_exit() { pending = 0; }

void hand_over_exit(std::uint32_t thrown) {
    if (stack::exit_polled()) {
        pending = thrown;
        return;
    }
    stack::hand_over(thrown);
}

void trace_epilog(const Cell& name) {
    const std::uint32_t kept = pending;
    pending = 0;
    // A return settles its value at the frame's base with the top there too:
    // the tracer's call, made at the top, would write over it.
    Cell* const top = stack::top();
    if (top == stack::base()) stack::set_top(top + 1);
    tracing::trace_event(Event::epilog, 0, -1, &name, nullptr);
    stack::set_top(top);
    pending = kept;
}

void pend_error(const LanguageError& e) {
    pending_error = e;
    pending = runtime::thrown_error;
}

void throw_pending() {
    const std::uint32_t value = pending;
    pending = 0;
    if (value == runtime::thrown_error) throw PendingError{pending_error};  // the next entry down takes it again
    stack::hand_over(value);
}

const Cell& current_code() { return code_cell; }

}  // namespace kiv::interpreter
