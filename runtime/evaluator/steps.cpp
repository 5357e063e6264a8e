// The runner: a block's expressions run by its plan's steps (steps.h) where
// they are decoded, by the walker elsewhere; the steps themselves, each doing
// what the walker does for its expression, frames, events and errors alike,
// or giving way when anything differs from what it was decoded under; and a
// loop's passes through a body of lone steps, with no block entry.
#include "runtime/evaluator/steps.h"

#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/path.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"

#include <algorithm>
#include <type_traits>

namespace kiv::interpreter {

namespace {

// value_cell of w, a word of a copy's cells, where it is not bound by index
// to a context with values (`self`, or no value): out of line, so that the
// reads below keep no registers for it.
__attribute__((noinline)) Cell* own_word_other(const Cell& w) { return value_cell(w); }

// value_cell of w, a word of a copy's cells (read_own_word, read_own_field).
__attribute__((always_inline)) inline Cell* own_word_value(const Cell& w) {
    if (w.word_context() == 0 || w.word_index() < 0) [[unlikely]] return own_word_other(w);
    return peek_word_value(w);
}

// Whether w is a word (of any kind) of symbol sym.
__attribute__((always_inline)) inline bool own_word_named(const Cell& w, symbol::SymbolId sym) {
    return word::is_any_word(w.type()) && w.word_symbol() == sym;
}

// The value cell of a word a shared plan's operand names (Operand::own), as
// the running copy binds it: the word at the operand's index in the current
// code, which only a block entry runs such a plan under (entry_plan_for).
// Null, so that the step gives way, when the code holds no such word there.
// Its cells are read from the code's buffer once: a shared plan's words are
// read this way at every run of a copy's block by its family's plan.
__attribute__((noinline)) Cell* read_own_word(const Operand& o) {
    const SeriesBuffer* const code = memory::buffer(code_cell.series_node());
    if (o.at >= static_cast<std::int32_t>(static_cast<std::size_t>(code->tail - code->head) / sizeof(Cell)))
        return nullptr;
    const Cell* w = reinterpret_cast<const Cell*>(code->head) + o.at;
    if (path::is_path_type(w->type())) {  // a path's head
        const SeriesBuffer* const path = memory::buffer(w->series_node());
        if (w->series_head() != 0 || path->tail == path->head) return nullptr;
        w = reinterpret_cast<const Cell*>(path->head);
    }
    if (!own_word_named(*w, o.word.word_symbol())) return nullptr;
    return own_word_value(*w);
}

// Whether o, whose path's stamp is not the one decoded, is a shared plan's
// operand whose path is the running copy's own (Operand::own_path), as
// decoded; its checks read the decoded node, which never bears the stamp.
__attribute__((noinline)) bool own_path_live(const Operand& o, NodeId code) {
    return (o.own & Operand::own_path) != 0 && o.at < tail_of(code) && own_path(o, cell_at(code, 0)) != 0;
}

// read_word_slow of a word with no value cell: `self`, or a shared plan's
// own word, kept unbound.
__attribute__((noinline)) Cell* read_unbound_word(const Operand& o) {
    if ((o.own & Operand::own_words) != 0) return read_own_word(o);
    return value_cell(o.word);
}

// The value cell of an operand's word, as value_cell reads it.
__attribute__((noinline)) Cell* read_word_slow(const Operand& o) {
    // A shared plan's own word is kept unbound: straight to its read.
    if (o.word.word_context() == 0) return (o.own & Operand::own_words) != 0 ? read_own_word(o) : nullptr;
    Cell* const p = peek_word_value(o.word);
    if (p == nullptr) return read_unbound_word(o);  // maybe `self`
    const Cell& cc = *reinterpret_cast<const Cell*>(memory::buffer(o.word.word_context())->head);
    if (!cc.context_on_stack()) {
        o.values = cc.context_values();
        o.seen = memory::buffer(o.values);
    }
    return p;
}

// The value cell of o, a word, where read_word finds it with no call: a
// function's slot, or a cell of the values it read last; else null, with
// unknown set when read_word's call would have to look.
__attribute__((always_inline)) inline Cell* quick_word(const Operand& o, bool& unknown) {
    if (o.on_stack) {
        const std::uint32_t values =
            reinterpret_cast<const Cell*>(memory::buffer(o.word.word_context())->head)->context_values();
        if (values == 0) return nullptr;
        return context::stack_values_origin + (values - 1) + o.word.word_index();
    }
    if (o.values != 0 && memory::buffer(o.values) == o.seen)
        return reinterpret_cast<Cell*>(o.seen->head) + o.word.word_index();
    unknown = true;
    return nullptr;
}
// The value cell of o, a word: read_word_slow looks where quick_word cannot tell.
__attribute__((always_inline)) inline Cell* read_word(const Operand& o) {
    bool unknown = false;
    Cell* const p = quick_word(o, unknown);
    return unknown ? read_word_slow(o) : p;
}

// Whether the word of o holds decoded, the function or operator a step was
// decoded for, bit for bit: at once while the bindings version is the one
// under which it was last found to, else read and compared.
__attribute__((always_inline)) inline bool holds_decoded(const Operand& o, const Cell& decoded) {
    if (o.version == context::bindings_version) return true;
    const Cell* const p = read_word(o);
    if (p == nullptr || !same_cell(*p, decoded)) return false;
    if (o.versioned) o.version = context::bindings_version;
    return true;
}

// named_field of an operand's field (o.field_index, o.field_sym) in the
// object context ctx, its word list then kept in o as the one it was found
// in (operand_field).
__attribute__((noinline)) Cell* operand_field_found(const Operand& o, NodeId ctx) {
    Cell* const slot = named_field(ctx, o.field_index, o.field_sym);
    if (slot != nullptr) {
        o.field_words = reinterpret_cast<const Cell*>(memory::buffer(ctx)->head)->context_words();
        o.field_cycle = static_cast<std::uint32_t>(collector::state.node_cycles);
    }
    return slot;
}
// named_field of an operand's field in the object context ctx: at once
// where the context's word list is the one a read last found the field in
// at field_index (Operand::field_words), which holds the field's word there
// still: a shared word list never changes and one of an object's own only
// grows, and its node names the same list while no collection has given
// nodes back. Objects copied from one prototype share its list. Only object
// contexts share an object's list (a function's contexts share their
// function's), and those have values of their own, not on the stack: what
// named_field checks besides holds for any context that has the list.
__attribute__((always_inline)) inline Cell* operand_field(const Operand& o, NodeId ctx) {
    const Cell& cc = *reinterpret_cast<const Cell*>(memory::buffer(ctx)->head);
    if (cc.context_words() == o.field_words && o.field_cycle == static_cast<std::uint32_t>(collector::state.node_cycles))
        [[likely]]
        return reinterpret_cast<Cell*>(memory::buffer(cc.context_values())->head) + o.field_index;
    return operand_field_found(o, ctx);
}
// operand_field's first test alone, on the context cell cc: null where it
// does not hold.
__attribute__((always_inline)) inline Cell* operand_field_known(const Operand& o, const Cell& cc) {
    if (cc.context_words() == o.field_words && o.field_cycle == static_cast<std::uint32_t>(collector::state.node_cycles))
        return reinterpret_cast<Cell*>(memory::buffer(cc.context_values())->head) + o.field_index;
    return nullptr;
}
__attribute__((always_inline)) inline Cell* operand_field_known(const Operand& o, NodeId ctx) {
    return operand_field_known(o, *reinterpret_cast<const Cell*>(memory::buffer(ctx)->head));
}
// A field index found by a path's walk kept as o's (Operand::field_index),
// when it fits; the word list kept with the index it replaces goes.
inline void keep_field_index(const Operand& o, std::int32_t index) {
    if (index > INT16_MAX) return;
    o.field_index = static_cast<std::int16_t>(index);
    o.field_words = 0;
}

// object_field for a decoded path: the value cell of the field it names,
// the object holding it and the field's index; null when none. A
// `word/field` path whose word holds an object with the field at an index
// one of its last two reads found (any object of the same layout: copies
// of one prototype keep their words in order, and a field added goes after
// them) needs no walk and no lookup; two indexes serve a path that meets
// objects of two layouts in turn.
// read_field_slow of a shared plan's operand (Operand::own_path): while the
// running copy's path is as decoded, the field at the index the decode found
// in the object its word holds there, as read_field_at reads it; else the
// walk's.
// read_own_field where its quick read does not serve: the walk's, which
// keeps the index it finds for the copies of one prototype (own: the
// running copy's own path, or 0). Out of line, so that the quick read keeps
// no registers.
__attribute__((noinline)) Cell* read_own_field_walked(const Operand& o, const Cell& path, const Cell*& holder,
                                                      std::int32_t& index, NodeId own) {
    if (!object_field(path, holder, index)) return nullptr;
    if (own != 0 && index != o.field_index) keep_field_index(o, index);  // the copies of one prototype keep their words in order
    return const_cast<Cell*>(field_value(holder->object_context(), index));
}
__attribute__((noinline)) Cell* read_own_field(const Operand& o, const Cell& path, const Cell*& holder,
                                               std::int32_t& index) {
    // The running copy's own path where it is as decoded (own_path), read
    // here at once, its cells from their buffers once: its head word is the
    // one an own word reads.
    const SeriesBuffer* const code = memory::buffer(code_cell.series_node());
    if (o.field_sym == 0 ||
        o.at >= static_cast<std::int32_t>(static_cast<std::size_t>(code->tail - code->head) / sizeof(Cell)))
        return read_own_field_walked(o, path, holder, index, 0);
    const Cell& p = reinterpret_cast<const Cell*>(code->head)[o.at];
    if (!path::is_path_type(p.type())) return read_own_field_walked(o, path, holder, index, 0);
    const SeriesBuffer* const own_buf = memory::buffer(p.series_node());
    if (own_buf->stamp != o.path_stamp) return read_own_field_walked(o, path, holder, index, 0);
    if (o.field_index >= 0) {
        const Cell* obj = nullptr;
        if ((o.own & Operand::own_words) != 0) {
            const auto* const w = reinterpret_cast<const Cell*>(own_buf->head);  // read only past the tail's test
            if (p.series_head() == 0 && own_buf->tail != own_buf->head && own_word_named(*w, o.word.word_symbol()))
                obj = own_word_value(*w);
        } else {
            obj = read_word(o);
        }
        // The field by the word list its last read found it in, as
        // operand_field finds it: the copies of one prototype share theirs.
        Cell* slot;
        if (obj != nullptr && obj->is(TypeId::object) && (slot = operand_field(o, obj->object_context())) != nullptr) {
            holder = obj;
            index = o.field_index;
            return slot;
        }
    }
    return read_own_field_walked(o, path, holder, index, p.series_node());
}
__attribute__((noinline)) Cell* read_field_slow(const Operand& o, const Cell& path, const Cell*& holder,
                                                std::int32_t& index) {
    const bool cached = o.field_sym != 0 && memory::buffer(o.path)->stamp == o.path_stamp;
    if (!cached && (o.own & Operand::own_path) != 0) [[unlikely]] return read_own_field(o, path, holder, index);
    if (cached && o.field_other >= 0) {
        const Cell* const obj = read_word(o);
        if (obj != nullptr && obj->is(TypeId::object)) {
            if (Cell* const slot = named_field(obj->object_context(), o.field_other, o.field_sym)) {
                std::swap(o.field_index, o.field_other);
                o.field_words = 0;
                holder = obj;
                index = o.field_index;
                return slot;
            }
        }
    }
    if (!object_field(path, holder, index)) return nullptr;
    if (cached && index != o.field_index && index <= INT16_MAX) {
        o.field_other = o.field_index;
        keep_field_index(o, index);
    }
    return const_cast<Cell*>(field_value(holder->object_context(), index));
}
// The field at the index the operand keeps (o.field_index, at least 0), in
// the object its word holds (operand_field), with that object and index;
// null where the word holds no object or the object has no such field.
__attribute__((always_inline)) inline Cell* kept_field(const Operand& o, const Cell*& holder, std::int32_t& index) {
    const Cell* const obj = read_word(o);
    if (obj == nullptr || !obj->is(TypeId::object)) return nullptr;
    Cell* const slot = operand_field(o, obj->object_context());
    if (slot != nullptr) {
        holder = obj;
        index = o.field_index;
    }
    return slot;
}
__attribute__((always_inline)) inline Cell* read_field_at(const Operand& o, const Cell& path, const Cell*& holder,
                                                         std::int32_t& index) {
    if (o.field_index >= 0 && memory::buffer(o.path)->stamp == o.path_stamp)
        if (Cell* const slot = kept_field(o, holder, index)) return slot;
    return read_field_slow(o, path, holder, index);
}
// read_field_at for the path in the code at the operand's index.
__attribute__((always_inline)) inline Cell* read_field(const Operand& o, const Cell* cells, const Cell*& holder,
                                                      std::int32_t& index) {
    return read_field_at(o, cells[o.at], holder, index);
}
// read_field where the caller has found the path's stamp the one decoded
// (a method call's step, which gives way else): not looked at again.
__attribute__((always_inline)) inline Cell* read_stamped_field(const Operand& o, const Cell* cells,
                                                              const Cell*& holder, std::int32_t& index) {
    if (o.field_index >= 0)
        if (Cell* const slot = kept_field(o, holder, index)) return slot;
    return read_field_slow(o, cells[o.at], holder, index);
}

// The series and the index a decoded index path (decode_index) names now;
// false when the path changed or either has no value to read.
inline bool index_operands(const Operand& o, const Cell*& series, const Cell*& index) {
    if (memory::buffer(o.path)->stamp != o.path_stamp) return false;
    series = read_word(o);
    index = path_index(*cell_at(o.path, o.selector));
    return series != nullptr && index != nullptr;
}

// The value of the paren an index path's element is (word/(i + 1)), its
// pure_paren_value, into out; false where there is none to read so. The
// walk reads the path's word before it, which a pure paren cannot change.
bool paren_index_value(const Cell& paren, Cell& out);
inline bool paren_element(const Operand& o, Cell& out) {
    const Cell& element = *cell_at(o.path, o.selector);
    return element.is(TypeId::paren) && paren_index_value(element, out);
}

// store_index's store where index_store leaves it, into the series its word
// held: through a paren's value as the index (paren_element), or into a
// scalar's component (component_store).
__attribute__((noinline)) bool store_other_index(const Operand& o, const Cell series, const Cell& index,
                                                 const Cell& v) {
    if (index.is(TypeId::paren)) {
        Cell key;
        return paren_element(o, key) && index_store(series, key, v);
    }
    return component_store(o.word, index, v);
}

// read_index of an index path whose index is a paren (paren_element), the
// path's stamp checked: from the series its word holds, read before the
// paren's value as the walk reads it.
__attribute__((noinline)) bool read_paren_index(const Operand& o, Cell& out) {
    const Cell* const held = read_word(o);
    if (held == nullptr) return false;
    const Cell series = *held;
    Cell index, value;
    if (!paren_element(o, index)) return false;
    if (const Cell* const element = block_element(series, index)) {
        value = *element;
    } else if (!index_read(series, index, value)) {
        return false;
    }
    if (!plain_value(value.type())) return false;
    out = value;
    return true;
}

// index_read for a decoded index path (decode_index): the value it reads
// now, into out; false, having done nothing else (out, a scratch cell, may
// have been written), when the path changed, or its word or index holds what
// index_read does not take, or the value is not plain (the walk would call a
// function).
__attribute__((noinline)) bool read_index(const Operand& o, Cell& out) {
    const Cell* series;
    const Cell* index;
    Cell value;
    if (o.selector < 0) {  // a longer path
        if (memory::buffer(o.path)->stamp != o.path_stamp || !selector_read(o.path, -1 - o.selector, value) ||
            !plain_value(value.type()))
            return false;
        out = value;
        return true;
    }
    if (!index_operands(o, series, index)) return false;
    if (const Cell* const element = block_element(*series, *index)) {  // the usual read: no call
        if (!plain_value(element->type())) return false;
        out = *element;
        return true;
    }
    // Read into out, which its callers read only when the read holds.
    if (!index_read(*series, *index, out) || !plain_value(out.type())) return read_paren_index(o, out);
    return true;
}

// A right operand that is a path: an index path's value read into read,
// or an object field's value cell; null when the path gives way.
__attribute__((noinline)) const Cell* path_operand_read(const Operand& o, const Cell* cells, Cell& read) {
    if (o.kind == Operand::Kind::index) return read_index(o, read) ? &read : nullptr;
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    const Cell* const p = read_field(o, cells, holder, index);
    return p != nullptr && plain_value(p->type()) ? p : nullptr;
}

// The plain value of an object's field that the path operand o names,
// read where that makes no call: in an object of the word list the path's
// last read found it in (operand_field's first test), its word's value read
// with no call. Null where that does not tell (path_operand_read looks).
__attribute__((always_inline)) inline const Cell* quick_field_operand(const Operand& o) {
    if (o.kind != Operand::Kind::path || o.field_index < 0 || memory::buffer(o.path)->stamp != o.path_stamp)
        return nullptr;
    bool unknown = false;
    const Cell* const obj = quick_word(o, unknown);
    if (obj == nullptr || !obj->is(TypeId::object)) return nullptr;
    const Cell* const p = operand_field_known(o, obj->object_context());
    return p != nullptr && plain_value(p->type()) ? p : nullptr;
}

// path_operand_read, an object's field first tried where that makes no
// call (quick_field_operand), so that this part saves no registers.
__attribute__((noinline)) const Cell* path_operand(const Operand& o, const Cell* cells, Cell& read) {
    if (const Cell* const p = quick_field_operand(o)) return p;
    return path_operand_read(o, cells, read);
}

// The right operand of an integer operator as it stands now: a literal, a
// word's value cell, or a path's value (path_operand); null when the path
// gives way.
__attribute__((always_inline)) inline const Cell* right_operand(const Operand& o, const Cell* cells, Cell& read) {
    if (o.kind == Operand::Kind::literal) return &cells[o.at];
    if (o.kind == Operand::Kind::word) [[likely]] return read_word(o);
    return path_operand(o, cells, read);
}

// A call step's hold on the plan of the body of the function! it calls.
const PlanRef& body_plan(const Step& call) { return call.plans[0]; }

// StorageScope around a lone value step of a function's body (Step::Lone::value),
// which neither calls nor reaches a safe point: nothing collects while it
// runs, so the context's cell stays where it is and is found once.
class ValueStorageScope {
public:
    ValueStorageScope(NodeId ctx, std::int32_t index)
        : cc_(*reinterpret_cast<Cell*>(memory::buffer(ctx)->head)), saved_(cc_.context_stack_index()) {
        cc_.set_context_stack_index(index);
    }
    ~ValueStorageScope() { cc_.set_context_stack_index(saved_); }
    ValueStorageScope(const ValueStorageScope&) = delete;
    ValueStorageScope& operator=(const ValueStorageScope&) = delete;

private:
    Cell& cc_;
    std::int32_t saved_;
};

// The lone step (Step::Lone) that is the whole of blk by the live plan ref
// holds, or null; live: whether ref holds a live plan of blk, blk's head
// among its positions (eval_block_entered may then take it as it stands).
inline const Step* lone_step_of(const Cell& blk, const PlanRef& ref, bool& live);
// Where ref, which does not hold the plan of body, a method's, has taken
// the one the table has made for it (another copy's than the one the step
// last ran: its calls meet the copies of many objects in turn), the lone
// step of body by it, as lone_step_of finds it then; else null, live false.
const Step* switched_lone(const Cell& body, const PlanRef& ref, bool& live);
// eval_block_ref past a lone step (live: ref holds blk's live plan).
inline void eval_block_entered(const Cell& blk, const PlanRef& ref, bool live, bool into_caller);
// eval_block_entered of a called function's body, a block! whose plan ref
// holds live, run into the caller's result slot.
void body_entered_live(const Cell& body, const PlanRef& ref);
// eval_block_ref, inline (below).
inline void run_block_ref(const Cell& blk, const PlanRef& ref, bool into_caller);
// run_lone: the lone step s, the whole of blk by the live plan of ref, run
// with no block entry; false, having done nothing, when it gives way.
inline bool run_lone(const Cell& blk, const Step& s, const PlanRef& ref, bool into_caller);
// A lone value step s of code run with no block entry, its value pushed;
// false, having done nothing, when it gives way.
inline bool run_lone_value(const Step& s, NodeId code);
// A direct leaf call run with no frame, its value pushed; false, having
// done nothing, when it gives way.
bool run_lone_leaf(const Step& s, NodeId code);

// run_argument, inline in the argument loops of call steps.
std::int32_t step_argument(const Step& call, std::int32_t i, NodeId code, std::int32_t pos);

// fetch_evaluated_argument for a call step's argument that no decoded step
// computed: a literal block that no operator takes (the next cell no word
// that holds one now, as the walker's simple_value finds it) pushed as it
// stands and checked against cache cell i, with no call; anything else
// fetched by fetch_evaluated_argument. The index after it.
__attribute__((noinline)) std::int32_t fetch_step_argument(const Cell& fn, NodeId cache, std::int32_t i, NodeId code,
                                                           std::int32_t pos, std::int32_t end, const Cell& name) {
    const SeriesBuffer* const buf = memory::buffer(code);
    const Cell* const head = reinterpret_cast<const Cell*>(buf->head);
    const Cell* const tail = reinterpret_cast<const Cell*>(buf->tail);
    const Cell* const stop = end < tail - head ? head + end : tail;
    const Cell* const at = head + pos;
    if (at < stop && at->is(TypeId::block) && stack::room_for(2, stack::top() + 4)) {
        const Cell* const op = at + 1 < stop && at[1].is(TypeId::word) ? peek_word_value(at[1]) : nullptr;
        if (op == nullptr || !op->is(TypeId::op)) {
            const Cell blk = *at;
            stack::push_inline(blk);
            const Cell& e = shape_cells(cache)[i];
            if (!typeset::contains(e, TypeId::block)) check_argument(fn, name, e, blk);
            return pos + 1;
        }
    }
    return fetch_evaluated_argument(fn, cache, i, code, pos, end, name);
}

// A get or literal argument of a call step, shape cache cell i, at pos of
// code: the cell taken as it stands, as fetch_plain_argument takes it (a
// word, a lit-word, a block), pushed and checked against its typeset, with
// no call. -1, nothing done, for an argument the callee now evaluates (the
// step decoded for another value), for a cell that fetch evaluates or takes
// only as a get argument (a paren, a get-word, a get-path), or none there.
__attribute__((always_inline)) inline std::int32_t quoted_argument(const Cell& fn, NodeId cache, std::int32_t i,
                                                                   NodeId code, std::int32_t pos, std::int32_t end,
                                                                   const Cell& name) {
    if (arg_kind(shape_cells(cache)[i]) == ArgKind::evaluated) return -1;
    const SeriesBuffer* const buf = memory::buffer(code);
    const Cell* const at = reinterpret_cast<const Cell*>(buf->head) + pos;
    if (pos >= end || at >= reinterpret_cast<const Cell*>(buf->tail) || !stack::room_for(2, stack::top() + 4))
        return -1;
    const Cell c = *at;
    const TypeId t = c.type();
    if (t == TypeId::paren || t == TypeId::get_word || t == TypeId::get_path) return -1;
    stack::push_inline(c);
    const Cell& e = shape_cells(cache)[i];
    if (!typeset::contains(e, t)) check_argument(fn, name, e, c);
    return pos + 1;
}

// fetch_plain_argument for a call step's argument: an evaluated one by
// fetch_step_argument.
__attribute__((noinline)) std::int32_t fetch_step_plain_argument(const Cell& fn, NodeId cache, std::int32_t i,
                                                                 NodeId code, std::int32_t pos, std::int32_t end,
                                                                 const Cell& name) {
    if (arg_kind(shape_cells(cache)[i]) != ArgKind::evaluated)
        return fetch_plain_argument(fn, cache, i, code, pos, end, name);
    return fetch_step_argument(fn, cache, i, code, pos, end, name);
}

// The first count positional arguments of a call step's callee fn (its
// shape cache), from code at pos, under the call's frame: each by the step's
// decoded argument where it runs, else fetched as fetch_plain_argument
// fetches it (plain: the shape is known to be plain, its arguments all
// evaluated, so that their kinds need no look), and checked against its
// typeset. The index after them; an exit may be pending.
// quick: each decoded argument run inline (step_argument), a literal block
// no decode took pushed by fetch_step_argument; else both out of line, as
// the walker's fetches (a branch's condition, where the code inline would
// cost the branch's own run more than it saves). quoted (a native's call):
// a get or literal argument the decode placed taken as it stands
// (quoted_argument).
template <bool quick = true, bool quoted = false>
__attribute__((always_inline)) inline std::int32_t step_arguments(const Cell& fn, NodeId cache, NodeId code,
                                                                  std::int32_t pos, std::int32_t end,
                                                                  std::int32_t count, const Step& call,
                                                                  const Cell& word, bool plain) {
    std::int32_t at = pos;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t next = quick ? step_argument(call, i, code, at) : run_argument(call, i, code, at);
        if (next < 0) {
            std::int32_t taken;
            if constexpr (quick) {
                if (plain)
                    at = fetch_step_argument(fn, cache, i, code, at, end, word);
                else if (quoted && i < call.argc &&  // a get or literal argument
                         (call.args[i] == &no_step || call.args[i]->arg_at == quoted_at(at)) &&
                         (taken = quoted_argument(fn, cache, i, code, at, end, word)) >= 0)
                    at = taken;
                else
                    at = fetch_step_plain_argument(fn, cache, i, code, at, end, word);
            } else {
                at = plain ? fetch_evaluated_argument(fn, cache, i, code, at, end, word)
                           : fetch_plain_argument(fn, cache, i, code, at, end, word);
            }
            if (pending) return at;
            continue;
        }
        at = next;
        if (pending) return at;
        const Cell& e = shape_cells(cache)[i];
        const Cell& value = *(stack::top() - 1);
        if (!typeset::contains(e, value.type())) check_argument(fn, word, e, value);
    }
    return at;
}

// step_arguments of a native call step whose shape takes some argument as
// it stands (repeat i n [...]), out of line: the plain shape's loop stays small.
__attribute__((noinline)) std::int32_t quoted_arguments(const Cell& fn, NodeId cache, NodeId code, std::int32_t pos,
                                                        std::int32_t end, std::int32_t count, const Step& call,
                                                        const Cell& word) {
    return step_arguments<true, true>(fn, cache, code, pos, end, count, call, word, false);
}

// Pushes the slots of a call of shape cache past its arguments, as
// push_unnamed_slots and the locals after them push them: a shape with
// locals only (the usual one), when the stack has room for them all, by
// plain stores, with no test of the room for each. Out of line: a call of a
// function with no slots only tests for them.
__attribute__((noinline)) void push_call_slots(NodeId cache) {
    const CallShape& shape = shape_at(cache);
    const std::int32_t locals = shape.locals;
    Cell* const top = stack::top();
    if (shape.tail_cells == 0 && stack::room_for(0, top + locals)) [[likely]] {
        top[0] = logic::false_value;  // /local's own
        const Cell none_cell = none::value;
        for (std::int32_t i = 1; i < locals; ++i) top[i] = none_cell;
        stack::set_top(top + locals);
        return;
    }
    const std::int32_t pushed = push_unnamed_slots(cache);  // each push tests the room, as the walker's
    if (pushed > 0) {
        stack::push(logic::false_value);
        for (std::int32_t i = 1; i < pushed; ++i) stack::push(none::value);
    }
}

// run_body<false> of fn under its own frame, pushed, with no trace flags
// and tracing off (so no prolog event), its body a block of which
// lone_step_of found lone and live by the call step's hold on its plan
// (ref): a lone step run in place, a live plan entered with no second look
// at it (as run_direct_function's framed bodies run them), else the block
// by ref.
__attribute__((always_inline)) inline void run_planned_body(const Cell& fn, const Cell& body, const Cell& name,
                                                           const Step* lone, bool live, const PlanRef& ref) {
    StorageScope storage(function::context_of(fn), static_cast<std::int32_t>(stack::index_of(stack::base())));
    stack::set_body_flag(true);  // the function's own frame
    std::uint32_t caught = 0;
    try {  // see run_body
        if (lone != nullptr) {
            if (!run_lone(body, *lone, ref, true)) run_block_ref(body, ref, true);
        } else if (live) {
            body_entered_live(body, ref);  // checked: not again
        } else {
            run_block_ref(body, ref, true);
        }
    } catch (const runtime::Thrown& thrown) {
        if (thrown.value != runtime::thrown_return && thrown.value != runtime::thrown_exit) throw;
        caught = thrown.value;
    }
    body_ended(caught, name);
}

// run_function<false> of fn under its own frame, pushed, its slots filled,
// with no trace flags and tracing off, by a call step's hold on its body's
// plan (ref): a body that is a block by run_planned_body.
__attribute__((always_inline)) inline void run_step_body(const Cell& fn, const Cell& name, const PlanRef& ref) {
    const Cell* const extra = cell_at(fn.code_extra(), 0);
    const Cell& compiled = extra[function::extra_code];
    const Cell body = extra[function::extra_body];
    if ((compiled.is(TypeId::integer) && compiled.int_value() != 0) || !body.is(TypeId::block))
        return run_function<false>(fn, name, 0, &ref);
    bool live;
    const Step* const lone = lone_step_of(body, ref, live);
    run_planned_body(fn, body, name, lone, live, ref);
}

// A call step's call of a function! of plain shape (run_call): call_plain,
// fetch_plain and call_function_i in one, with the step's decoded arguments
// written straight into the callee's slots, then the operators after it.
// The frame, the events and the errors are those of call_plain: an argument
// that switches tracing on makes the body run through call_function_i, as
// it would there. operators: false for an operand that takes none after it.
[[gnu::always_inline]] inline std::int32_t function_step(const Cell& fn_in, NodeId cache, NodeId code,
                                                        std::int32_t pos, const Step& call, const Cell& word_in,
                                                        bool operators) {
    const Cell fn = fn_in;  // the word may be set by an argument: the value called stays
    const Cell word = word_in;
    const std::int32_t end = call.tail;
    Cell* const start_top = stack::top();
    stack::push(fn);  // the result replaces it
    stack::push_frame(&word, stack::FrameType::function, own_frame);
    const std::int32_t at = step_arguments(fn, cache, code, pos + 1, end, shape_at(cache).positional, call, word, false);
    if (pending) return at;
    if (const CallShape& shape = shape_at(cache); (shape.tail_cells | shape.locals) != 0) push_call_slots(cache);
    tracing::trace(Event::call, code, at, &word, &fn);
    if (fn.function_trace_flags() == 0 && !tracing::state.on) {
        // A body whose lone value neither calls nor raises (a method's
        // total: total + d) is run here, with no entry to the body: what
        // run_function adds is events, which are off, and exits, which a
        // value makes none of.
        const Cell* const extra = cell_at(fn.code_extra(), 0);
        const Cell& compiled = extra[function::extra_code];
        const Cell body = extra[function::extra_body];
        if (!(compiled.is(TypeId::integer) && compiled.int_value() != 0) && body.is(TypeId::block)) {
            bool live;
            const Step* const lone = lone_step_of(body, body_plan(call), live);
            if (lone != nullptr && lone->lone == Step::Lone::value) {
                const ValueStorageScope storage(function::context_of(fn),
                                                static_cast<std::int32_t>(stack::index_of(stack::base())));
                if (run_lone_value(*lone, body.series_node())) {
                    const Cell value = stack::top()[-1];
                    stack::set_result_only(value);
                    return end_call_step(code, at, operators ? end : at, start_top, pos, word);
                }
            }
            run_planned_body(fn, body, word, lone, live, body_plan(call));
        } else {
            run_function<false>(fn, word, 0, &body_plan(call));
        }
    } else {
        call_function_i(fn, word.word_context(), word, 0);
    }
    if (pending) return at;
    return end_call_step(code, at, operators ? end : at, start_top, pos, word);
}
__attribute__((noinline)) std::int32_t call_function_step(const Cell& fn, NodeId cache, NodeId code,
                                                          std::int32_t pos, const Step& call, const Cell& word,
                                                          bool operators = true) {
    return function_step(fn, cache, code, pos, call, word, operators);
}
// call_function_step of the function! a call step was decoded for (s.fn),
// which its word holds, of shape cache: all but the step read from it.
// Defined below, where it enters the body as a direct call does.
__attribute__((noinline)) std::int32_t decoded_function_step(const Step& s, NodeId cache, NodeId code,
                                                             std::int32_t pos);

// Whether fn, which the word of a direct call step of a function! holds in
// place of the one the step was decoded for (s.fn), takes the call as
// decoded: a function! that leaves tracing alone, whose shape, built, is
// plain, with the step's count of positional arguments, each taking the
// same types. Then the arguments the step computes and checks are the ones
// fetch_plain would fetch for fn.
__attribute__((noinline)) bool takes_decoded_call(const Step& s, const Cell& fn) {
    if (!fn.is(TypeId::function) || fn.function_trace_flags() != 0) return false;
    const NodeId cache = built_shape(fn);
    if (cache == 0 || !shape_at(cache).plain || shape_at(cache).positional != s.argc) return false;
    for (std::int32_t i = 0; i < s.argc; ++i)
        if (type_bits(shape_cells(cache)[i]) != s.types[i]) return false;
    return true;
}

// Whether the word after a simple value (if any) leaves it alone: a word
// that holds an operator now would take the value as its left operand.
__attribute__((always_inline)) inline bool ends_here(const Step& s) {
    if (s.after.kind != Operand::Kind::word) return true;
    const Cell* p = read_word(s.after);
    return p == nullptr || !p->is(TypeId::op);
}

// The float64 of a number operand (an integer! or a float!);
// false for any other value.
__attribute__((always_inline)) inline bool number_operand(const Cell& c, double& v) {
    if (c.is(TypeId::float_)) v = c.f64();
    else if (c.is(TypeId::integer)) v = c.int_value();
    else return false;
    return true;
}

// left k right for an arithmetic k, a float! on the left and a float! or an
// integer! on the right, into out as the float's action leaves it (a float!
// with a header of its own: no flag of the operand's kept); false, having
// done nothing, for any other right operand. out may be left or right.
inline bool float_result(FastOp k, const Cell& left, const Cell& right, Cell& out) {
    double b;
    if (right.is(TypeId::float_)) b = right.f64();
    else if (right.is(TypeId::integer)) b = right.int_value();
    else return false;
    const double a = left.f64();
    const double v = k == FastOp::add ? a + b : k == FastOp::subtract ? a - b : a * b;
    out.reset(TypeId::float_);
    out.set_f64(v);
    return true;
}

// a k b for a comparison k of float64s, as the comparison natives compare a
// float! with a float! or an integer!: equality as near-equal, an order
// false whenever either is NaN.
__attribute__((always_inline)) inline bool float_compare(FastOp k, double a, double b) {
    switch (k) {
    case FastOp::equal: return float_::near_equal(a, b);
    case FastOp::not_equal: return !float_::near_equal(a, b);
    default: return compare_floats(k, a, b);
    }
}

// One operator k of a simple value on the float! left: arithmetic into left
// (float_result), or a comparison, which only the last operator (last) may
// be, into out. False, having changed nothing, for any other right operand.
// done: the comparison ended the value.
__attribute__((always_inline)) inline bool float_operator(FastOp k, bool last, Cell& left, const Cell& right,
                                                          Cell& out, bool& done) {
    if (arithmetic(k)) return float_result(k, left, right, left);
    double b;
    if (!last || !number_operand(right, b)) return false;
    logic::make_at(out, float_compare(k, left.f64(), b));
    done = true;
    return true;
}

// The operators of a simple value whose head is the float! head, all of
// them arithmetic but the last, which may be a comparison (decode_value):
// each computed as float_result computes it, the comparison as its native
// compares a float! with a float! or an integer! (equality as near-equal, an
// order with NaN false); false when anything differs from what was decoded.
__attribute__((noinline)) bool float_infix(const Step& s, const Cell* cells, const Cell& head, Cell& out) {
    Cell left = head;
    Cell read;  // a path's value
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Infix& f = s.infix[i];
        if (!holds_decoded(f.oper, f.op)) return false;
        const Cell* r = right_operand(f.right, cells, read);
        bool done = false;
        if (r == nullptr || !float_operator(f.k, i + 1 == s.infix_count, left, *r, out, done)) return false;
        if (done) return true;
    }
    out = left;
    return true;
}

// integer::make_at(out, v) of out, a copy of head, an integer!: its header
// kept as it is (the type already integer!'s, the flag bits the head's).
__attribute__((always_inline)) inline void integer_after(Cell& out, const Cell& head, std::int32_t v) {
    out.set_header_from(head);
    out.clear_payload();
    out.set_int(v);
}

// The one integer operator of a simple value whose head is the integer!
// head, as integer_operators computes it: the common case (n + 1, i < n).
__attribute__((always_inline)) inline bool one_operator(const Step& s, const Cell* cells, const Cell& head,
                                                        Cell& out) {
    const Infix& f = s.infix[0];
    if (!holds_decoded(f.oper, f.op)) return false;
    std::int64_t b;
    if (f.int_literal) {
        b = f.literal;
    } else {
        Cell read_right;
        const Cell* const r = right_operand(f.right, cells, read_right);
        if (r == nullptr || !r->is(TypeId::integer)) return false;
        b = r->int_value();
    }
    const std::int64_t a = head.int_value();
    if (!arithmetic(f.k)) {
        logic::make_at(out, compare_integers(f.k, a, b));
        return true;
    }
    std::int64_t v;
    if (!arithmetic_result(f.k, a, b, v)) return false;
    integer_after(out, head, static_cast<std::int32_t>(v));
    return true;
}

// The comparison k of two char!s into out as char!'s compare makes it (code
// points as they are, no case folding); false, out untouched, for any other
// operator or operands.
inline bool char_comparison(FastOp k, const Cell& left, const Cell& right, Cell& out) {
    if (k == FastOp::none || arithmetic(k) || !left.is(TypeId::char_) || !right.is(TypeId::char_)) return false;
    logic::make_at(out, compare_integers(k, left.char_value(), right.char_value()));
    return true;
}

// The frame a simple value's operators read a function's arguments and
// locals from: the argument-stack cells of the context of the last such word
// read, found once for the operands of one context (a + b - 1 in a function's
// body reads its context's cell once, not three times).
struct FrameReads {
    NodeId context = 0;
    Cell* base = nullptr;

    // The slot of o, a word of a function's context, into p, as read_word
    // finds it; false when no call of the function runs.
    __attribute__((always_inline)) bool slot(const Operand& o, const Cell*& p) {
        const NodeId ctx = o.word.word_context();
        if (ctx != context) {
            const std::uint32_t values =
                reinterpret_cast<const Cell*>(memory::buffer(ctx)->head)->context_values();
            if (values == 0) return false;
            context = ctx;
            base = context::stack_values_origin + (values - 1);
        }
        p = base + o.word.word_index();
        return true;
    }
    // slot for the first word read.
    __attribute__((always_inline)) bool first_slot(const Operand& o, const Cell*& p) {
        const NodeId ctx = o.word.word_context();
        const std::uint32_t values = reinterpret_cast<const Cell*>(memory::buffer(ctx)->head)->context_values();
        if (values == 0) return false;
        context = ctx;
        base = context::stack_values_origin + (values - 1);
        p = base + o.word.word_index();
        return true;
    }
};

// An operand of a simple value (a literal, a word or a path) read through
// frame: a word of a function's context by its slot, the context found
// once. quick: only where no call is made, a literal's, a slot's or a word's
// among the values it read last, or an object's field as
// quick_field_operand finds it, else null (the read in full would look
// further; fields false: a path's too). A path's read may run a paren,
// after which the frame is found again. Null where the read gives way.
template <bool quick, bool fields = true>
__attribute__((always_inline)) inline const Cell* value_operand(const Operand& o, const Cell* cells, Cell& read,
                                                               FrameReads& frame) {
    if (o.kind == Operand::Kind::literal) return &cells[o.at];
    if (o.kind == Operand::Kind::word) [[likely]] {
        const Cell* p;
        if (o.on_stack) return frame.slot(o, p) ? p : nullptr;
        if (o.values != 0 && memory::buffer(o.values) == o.seen)
            return reinterpret_cast<Cell*>(o.seen->head) + o.word.word_index();
        return quick ? nullptr : read_word_slow(o);
    }
    if (quick) return fields ? quick_field_operand(o) : nullptr;
    frame.context = 0;
    return path_operand(o, cells, read);
}

// What a quick read (value_operand<true>) gives back when it cannot tell:
// the read in full must be made.
constexpr int not_quick = -1;

// Whether the operator f's word holds the op! decoded: quick, only by the
// bindings version (not_quick past it).
template <bool quick>
__attribute__((always_inline)) inline int operator_holds(const Infix& f) {
    if (quick) return f.oper.version == context::bindings_version ? 1 : not_quick;
    return holds_decoded(f.oper, f.op) ? 1 : 0;
}

// The n integer operators of a simple value on the integer! head (n: the
// step's count, each operator written out): 1 when computed into out, 0 when
// anything differs from what was decoded (not_quick: see value_operand). An
// integer result keeps the head's flag bits, as simple_value leaves them.
template <int n, bool quick, bool fields = true>
__attribute__((always_inline)) inline int integer_operators(const Step& s, const Cell* cells, const Cell& head,
                                                            Cell& out, FrameReads& frame) {
    std::int64_t left = head.int_value();
    Cell read;  // a path's value
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
        const Infix& f = s.infix[i];
        if (const int held = operator_holds<quick>(f); held != 1) return held;
        std::int64_t b;
        if (f.right.kind == Operand::Kind::literal && f.int_literal) {
            b = f.literal;
        } else {
            const Cell* const r = value_operand<quick, fields>(f.right, cells, read, frame);
            if (r == nullptr) return quick ? not_quick : 0;
            if (!r->is(TypeId::integer)) return 0;
            b = r->int_value();
        }
        std::int64_t v;
        if (f.k == FastOp::add) [[likely]] {
            v = left + b;
        } else if (f.k == FastOp::subtract) {
            v = left - b;
        } else if (f.k == FastOp::multiply) {
            v = left * b;
        } else {
            // A comparison ends the integers: an operator after it fails, as in simple_value.
            if (i + 1 < n) return 0;
            logic::make_at(out, compare_integers(f.k, left, b));
            return 1;
        }
        if (v < INT32_MIN || v > INT32_MAX) return 0;
        left = v;
    }
    integer_after(out, head, static_cast<std::int32_t>(left));
    return 1;
}

// The n operators of a simple value on the float! head, as float_infix
// computes them, each written out, the value kept as a float64 between them;
// the result as integer_operators gives it.
template <int n, bool quick>
__attribute__((always_inline)) inline int float_operators(const Step& s, const Cell* cells, const Cell& head,
                                                          Cell& out, FrameReads& frame) {
    double a = head.f64();
    Cell read;  // a path's value
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
        const Infix& f = s.infix[i];
        if (const int held = operator_holds<quick>(f); held != 1) return held;
        const Cell* const r = value_operand<quick>(f.right, cells, read, frame);
        if (r == nullptr) return quick ? not_quick : 0;
        double b;
        if (r->is(TypeId::float_)) b = r->f64();
        else if (r->is(TypeId::integer)) b = r->int_value();
        else return 0;
        if (f.k == FastOp::add) {
            a = a + b;
        } else if (f.k == FastOp::subtract) {
            a = a - b;
        } else if (f.k == FastOp::multiply) {
            a = a * b;
        } else {  // a comparison, which only the last operator may be
            if (i + 1 < n) return 0;
            logic::make_at(out, float_compare(f.k, a, b));
            return 1;
        }
    }
    out.reset(TypeId::float_);
    out.set_f64(a);
    return 1;
}

// The one operator of a simple value on a char! head, a comparison with a
// char! (current = #"a"), as chain_call would compute it; the result as
// integer_operators gives it.
template <bool quick>
__attribute__((always_inline)) inline int char_operator(const Step& s, const Cell* cells, const Cell& head, Cell& out,
                                                        FrameReads& frame) {
    if (s.infix_count != 1) return 0;
    const Infix& f = s.infix[0];
    if (const int held = operator_holds<quick>(f); held != 1) return held;
    Cell read;
    const Cell* const r = value_operand<quick>(f.right, cells, read, frame);
    if (r == nullptr) return quick ? not_quick : 0;
    return char_comparison(f.k, head, *r, out) ? 1 : 0;
}

// The one operator of a simple value whose head is a char!, a comparison
// with a char! (current = #"a"): as chain_call would compute it
// (char_operator); false for a head of any other type.
__attribute__((noinline)) bool char_infix_read(const Step& s, const Cell* cells, const Cell& head, Cell& out) {
    FrameReads frame;
    return char_operator<false>(s, cells, head, out, frame) == 1;
}
__attribute__((noinline)) bool char_infix(const Step& s, const Cell* cells, const Cell& head, Cell& out) {
    FrameReads frame;
    const int done = char_operator<true>(s, cells, head, out, frame);
    if (done != not_quick) return done == 1;
    return char_infix_read(s, cells, head, out);
}

// run_value of a step with operators, past the stack's room: the head read
// (a function's argument or local by its frame, which its operands of the
// same context share), then its operators by the head's type: integers
// (integer_operators), a float! (float_operators) or a char!
// (char_operator). The result as integer_operators gives it.
template <bool quick>
__attribute__((always_inline)) inline int operators_value(const Step& s, const Cell* cells, Cell& out,
                                                          bool check_after) {
    FrameReads frame;
    const Cell* p;
    Cell read;  // an index path's value
    if (s.head.kind == Operand::Kind::word) [[likely]] {
        if (s.head.on_stack) {
            if (!frame.first_slot(s.head, p)) return quick ? not_quick : 0;
        } else if (quick) {
            if (s.head.values == 0 || memory::buffer(s.head.values) != s.head.seen) return not_quick;
            p = reinterpret_cast<Cell*>(s.head.seen->head) + s.head.word.word_index();
        } else if ((p = read_word(s.head)) == nullptr) {
            return 0;
        }
    } else if (s.head.kind == Operand::Kind::literal) {
        p = &cells[s.head.at];
    } else if (quick) {
        if ((p = quick_field_operand(s.head)) == nullptr) return not_quick;
    } else if (s.head.kind == Operand::Kind::index) {
        if (!read_index(s.head, read)) return 0;
        p = &read;
    } else if (s.head.kind == Operand::Kind::path) {
        const Cell* holder = nullptr;
        std::int32_t index = 0;
        p = read_field(s.head, cells, holder, index);
        if (p == nullptr) return 0;
    } else {  // a lit-word: its word!, which no operator here takes
        return 0;
    }
    // Only an integer!, a float! or a char! head goes on, each a plain value.
    if (check_after && s.after.kind == Operand::Kind::word) {
        if (quick) {
            bool unknown = false;
            const Cell* const q = quick_word(s.after, unknown);
            if (unknown) return not_quick;
            if (q != nullptr && q->is(TypeId::op)) return 0;
        } else if (!ends_here(s)) {
            return 0;
        }
    }
    if (p->is(TypeId::integer)) [[likely]] {
        if (s.infix_count == 1) return integer_operators<1, quick>(s, cells, *p, out, frame);
        switch (s.infix_count) {
        case 2: return integer_operators<2, quick>(s, cells, *p, out, frame);
        case 3: return integer_operators<3, quick>(s, cells, *p, out, frame);
        default: return integer_operators<max_infix, quick>(s, cells, *p, out, frame);
        }
    }
    if (p->is(TypeId::float_)) {
        if (s.infix_count == 1) return float_operators<1, quick>(s, cells, *p, out, frame);
        switch (s.infix_count) {
        case 2: return float_operators<2, quick>(s, cells, *p, out, frame);
        case 3: return float_operators<3, quick>(s, cells, *p, out, frame);
        default: return float_operators<max_infix, quick>(s, cells, *p, out, frame);
        }
    }
    return p->is(TypeId::char_) ? char_operator<quick>(s, cells, *p, out, frame) : 0;
}

// infix_value's reads in full, out of line: the quick ones make no call,
// and so need none of the registers a call keeps.
__attribute__((noinline)) bool infix_value_read(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    return operators_value<false>(s, cells, out, check_after) == 1;
}
// infix_value past the stack's room: the quick reads, else the full ones.
__attribute__((always_inline)) inline bool infix_operators(const Step& s, const Cell* cells, Cell& out,
                                                           bool check_after) {
    const int done = operators_value<true>(s, cells, out, check_after);
    if (done != not_quick) return done == 1;
    return infix_value_read(s, cells, out, check_after);
}
__attribute__((noinline)) bool infix_value(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    if (!stack::room_for(2, stack::top() + 4)) return false;  // the walker raises the overflow
    return infix_operators(s, cells, out, check_after);
}
// infix_value past its room check, for a computation with no frame whose
// caller found more room than it asks for (pure_chain_tried's): nothing is
// pushed while it runs, so the room found holds.
__attribute__((noinline)) bool infix_value_in_room(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    return infix_operators(s, cells, out, check_after);
}

// infix_value of the lone value that is the body of a called function,
// where its call found room for the frame and every slot (and so the room
// infix_value looks for) and pointed the values of the function's context
// fctx at args: the words of fctx read their slots from args, with no look
// at the context's cell.
// The usual such value, integers on a word of the function's head (a + b -
// 1), is computed here; any other as infix_value computes it. Its quick
// reads leave a path to infix_value_read: such a body rarely holds one.
__attribute__((noinline)) bool body_infix_value(const Step& s, const Cell* cells, Cell& out, NodeId fctx,
                                                Cell* args) {
    FrameReads frame{fctx, args};
    const Cell* p;
    if (s.head.kind == Operand::Kind::word && s.head.on_stack && s.after.kind != Operand::Kind::word &&
        s.infix_count <= 3 && frame.slot(s.head, p) && p->is(TypeId::integer)) [[likely]] {
        const int done = s.infix_count == 1   ? integer_operators<1, true, false>(s, cells, *p, out, frame)
                         : s.infix_count == 2 ? integer_operators<2, true, false>(s, cells, *p, out, frame)
                                              : integer_operators<3, true, false>(s, cells, *p, out, frame);
        if (done != not_quick) return done == 1;
        return infix_value_read(s, cells, out, true);
    }
    return infix_value(s, cells, out, true);
}

// The value of a simple value's head that is a lit-word, out of line: a
// head rarely is one.
__attribute__((noinline)) const Cell* quoted_head(const Step& s) { return &s.head.word; }

// run_value of a step with no operator, where a read is not one of
// lone_value's: a head or a word after it read through read_word_slow, an
// index path's or an object path's head, a lit-word's.
__attribute__((noinline)) bool lone_value_read(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    const Cell* p;
    Cell read;  // an index path's value
    if (s.head.kind == Operand::Kind::path) {  // the usual cases here: an object's field, an index path
        const Cell* holder = nullptr;
        std::int32_t index = 0;
        p = read_field(s.head, cells, holder, index);
        if (p == nullptr || !plain_value(p->type())) return false;
    } else if (s.head.kind == Operand::Kind::index) {
        if (!read_index(s.head, read)) return false;
        p = &read;
    } else if (s.head.kind == Operand::Kind::word) {
        p = read_word(s.head);
        if (p == nullptr || !plain_value(p->type())) return false;
    } else if (s.head.kind == Operand::Kind::literal) {
        p = &cells[s.head.at];
    } else {  // a lit-word: its word!
        p = quoted_head(s);
    }
    if (check_after && !ends_here(s)) return false;
    out = *p;
    return true;
}

// What the word after a lone value holds, as lone_value_read finds it:
// no operator, an operator (the value is an operand), or unknown with no
// call (lone_value_read looks it up).
enum class After : std::uint8_t { plain, op, unknown };
__attribute__((always_inline)) inline After after_word(const Step& s) {
    bool unknown = false;
    const Cell* const q = quick_word(s.after, unknown);
    if (unknown) return After::unknown;
    return q != nullptr && q->is(TypeId::op) ? After::op : After::plain;
}

// lone_value_read of a step whose head may be an object's field path
// (`o/field`, the usual head that is not a word or a literal), the field
// first read where that makes no call: its word's value read with no call,
// the field found in an object of the word list its last read found it in
// (operand_field's first test), the word after it read with no call. So
// this part saves no registers; lone_value_read takes the rest.
__attribute__((noinline)) bool lone_head_read(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    const Operand& o = s.head;
    if (o.kind == Operand::Kind::path && o.field_index >= 0 && memory::buffer(o.path)->stamp == o.path_stamp) {
        bool unknown = false;
        const Cell* const obj = quick_word(o, unknown);
        if (obj != nullptr && obj->is(TypeId::object)) {
            const Cell& cc = *reinterpret_cast<const Cell*>(memory::buffer(obj->object_context())->head);
            if (cc.context_words() == o.field_words &&
                o.field_cycle == static_cast<std::uint32_t>(collector::state.node_cycles)) {
                const Cell* const p = reinterpret_cast<const Cell*>(memory::buffer(cc.context_values())->head) +
                                      o.field_index;
                if (!plain_value(p->type())) return false;
                if (check_after && s.after.kind == Operand::Kind::word) {
                    const After a = after_word(s);
                    if (a != After::plain) return a == After::unknown && lone_value_read(s, cells, out, check_after);
                }
                out = *p;
                return true;
            }
        }
    }
    return lone_value_read(s, cells, out, check_after);
}

// A simple value with no operator: a word's or a literal's, read with no
// call, the word after it too (lone_value_read takes the rest).
__attribute__((always_inline)) inline bool lone_value(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    bool unknown = false;
    const Cell* p;
    if (s.head.kind == Operand::Kind::word) {
        p = quick_word(s.head, unknown);
        if (p == nullptr) return unknown && lone_value_read(s, cells, out, check_after);
        if (!plain_value(p->type())) return false;
    } else if (s.head.kind == Operand::Kind::literal) {
        p = &cells[s.head.at];
    } else {
        return lone_head_read(s, cells, out, check_after);
    }
    if (check_after && s.after.kind == Operand::Kind::word) {
        const After a = after_word(s);
        if (a != After::plain) return a == After::unknown && lone_value_read(s, cells, out, check_after);
    }
    out = *p;
    return true;
}

// run_value inline, where a set-path's store computes its value (run_set_path,
// run_lone_field_store): no call and return around each store's value.
// run_value keeps its body written out: made a call of this, GCC inlined
// lone_value there otherwise, and every other read paid 2 to 4 more.
__attribute__((always_inline)) inline bool value_inline(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    if (s.infix_count != 0) return infix_value(s, cells, out, check_after);
    if (!stack::room_for(2, stack::top() + 4)) return false;  // the walker raises the overflow
    return lone_value(s, cells, out, check_after);
}

// Computes a step's simple value into out, as simple_value does; false,
// having changed nothing, when anything differs from what was decoded.
// check_after: the word after the value is checked too.
__attribute__((noinline)) bool run_value(const Step& s, const Cell* cells, Cell& out, bool check_after) {
    if (s.infix_count != 0) return infix_value(s, cells, out, check_after);
    if (!stack::room_for(2, stack::top() + 4)) return false;  // the walker raises the overflow
    return lone_value(s, cells, out, check_after);
}

// A direct call's argument or a branch's condition: its simple value as
// run_value computes it into out (the word after it not checked), with none
// or one operator inline. The caller has checked the stack's room as
// run_value checks it. frame: where the caller knows the slots of a called
// function's context (run_branch_function), its head word of a function's
// context read through it.
__attribute__((always_inline)) inline bool argument_value(const Step& a, const Cell* cells, Cell& out,
                                                          FrameReads* frame = nullptr) {
    const Cell* p;
    if (a.infix_count > 1) return infix_value(a, cells, out, false);  // run_value's, with no hop through it
    if (a.head.kind == Operand::Kind::word) {
        if (frame != nullptr && a.head.on_stack) p = frame->slot(a.head, p) ? p : nullptr;
        else p = read_word(a.head);
        if (p == nullptr) return false;
        if (a.infix_count == 0 || !p->is(TypeId::integer)) {  // an integer! is a plain value
            if (!plain_value(p->type())) return false;
            if (a.infix_count == 0) {
                out = *p;
                return true;
            }
        }
    } else if (a.head.kind == Operand::Kind::literal) {
        p = &cells[a.head.at];
        if (a.infix_count == 0) {
            out = *p;
            return true;
        }
    } else {
        return run_value(a, cells, out, false);
    }
    if (!p->is(TypeId::integer))  // char_infix takes a char! head and refuses any other
        return p->is(TypeId::float_) ? float_infix(a, cells, *p, out) : char_infix(a, cells, *p, out);
    return one_operator(a, cells, *p, out);
}

inline bool run_lone_step(const Plan& plan, NodeId code, std::int32_t pos);
// eval_block_ref, inline in the steps that run a branch, a body or a paren.
inline void run_block_ref(const Cell& blk, const PlanRef& ref, bool into_caller);
inline void run_paren_ref(const Cell& paren, const PlanRef& ref);
// run_paren_ref of the paren at pos of code, a lone call's inline.
inline void paren_pushed(const Step& s, std::int32_t i, NodeId code, std::int32_t pos);
// run_lone: the lone step s, the whole of blk by the live plan of ref, run
// with no block entry; false, having done nothing, when it gives way.
inline bool run_lone(const Cell& blk, const Step& s, const PlanRef& ref, bool into_caller);
// A block's lone step that takes no block entry (Step::Lone::entry), run as
// the whole of blk; false, having done nothing, when it gives way.
template <bool in_place>
inline bool lone_entry(const Cell& blk, NodeId code, std::int32_t pos, const Step& s, bool into_caller);

// A block's lone chain step s (Step::Lone::chain) of code computed with no
// frame and pushed, a set_chain's value stored too; false, having done
// nothing, when it cannot be computed so.
bool run_lone_chain(const Step& s, NodeId code);
// The lone step s of a block a branch or a switch chose, run with no block
// entry, its value pushed: a value, or a chain. False, having done nothing,
// when it gives way (the block is entered).
inline bool run_chosen_lone(const Step& s, NodeId code);

// ends_here for a branch step (or a field's counter, count_field_word),
// whose word after it most often begins the next expression with a call: a word found to hold a value that
// is called (a function, a native) and no operator holds it while the
// bindings version stays what it was then (every store over such a value
// moves it), as holds_decoded takes a step's function, so that it is read
// once. A word that held data is read each time: a store over data may
// make it an operator and moves nothing.
__attribute__((always_inline)) inline bool branch_ends_here(const Step& s) {
    const Operand& o = s.after;
    if (o.kind != Operand::Kind::word || o.version == context::bindings_version) return true;
    const Cell* const p = read_word(o);
    if (p == nullptr) return true;
    if (p->is(TypeId::op)) return false;
    if (o.versioned && context::calls_through(*p)) o.version = context::bindings_version;
    return true;
}

// The block (0 or 1) that an if, unless or either on cond runs, -1 for none,
// as the native tests cond (either raises on an unset one).
inline __attribute__((always_inline)) std::int32_t branch_chosen(natives::Native native, const Cell& cond) {
    switch (native) {
    case natives::Native::if_: return logic::false_result_q(cond) ? -1 : 0;
    case natives::Native::unless: return logic::false_result_q(cond) ? 0 : -1;
    default:  // true_result_q, inline but for its error
        return (cond.is(TypeId::unset) ? logic::true_result_q(cond) : !logic::false_result_q(cond)) ? 0 : 1;
    }
}

// branch_in_place's checks of s, a branch on a simple condition at cells,
// its value's place at: the native still held, the stack's room, the
// condition computed into cond and taken by the native. False, nothing
// done, where the step gives way. frames: the frames the room is checked
// for, one more where the function's frame is not yet pushed, so that the
// step gives way exactly where branch_in_place would under it; 0: the
// caller has found that room.
template <std::int32_t frames = 2>
__attribute__((always_inline)) inline bool branch_condition(const Step& s, const Cell* cells, Cell* at, Cell& cond,
                                                            FrameReads* frame = nullptr) {
    if (!holds_decoded(s.target, s.fn)) return false;
    // the walker raises the overflow (run_value's room too)
    if constexpr (frames != 0) {
        if (!stack::room_for(frames, at + 6)) return false;
    }
    if (!argument_value(s, cells, cond, frame)) return false;  // the word after is the blocks'
    if (!branch_ends_here(s)) return false;  // an operator takes the last block
    return has_type(s.types[0], cond.type());  // else the native refuses it: the walker raises the error
}

// branch_unframed past the native's choice of the block chosen: its lone
// value computed into at where it is a simple one, or one that neither
// calls nor raises (not simple_only).
template <bool simple_only>
__attribute__((always_inline)) inline bool unframed_chosen(const Step& s, const Cell* cells, Cell* at,
                                                           std::int32_t chosen, const Step*& lone, bool& live,
                                                           BranchHeld* held, FrameReads* frame) {
    const Cell& blk = cells[s.blocks[chosen]];
    if (held != nullptr && held->lone[chosen] != nullptr) {
        lone = held->lone[chosen];
        live = false;
    } else {
        lone = lone_step_of(blk, s.plans[chosen], live);
        if (held != nullptr) {  // null where none was found live
            held->lone[chosen] = lone;
            held->plans[chosen] = s.plans[chosen].plan;
        }
    }
    if (lone != nullptr && lone->lone == Step::Lone::value) {
        if (lone->kind == StepKind::simple) {
            // run_value_step's value, inline: the room is checked above.
            if (argument_value(*lone, cell_at(blk.series_node(), 0), *at, frame) && ends_here(*lone)) {
                stack::set_top(at + 1);
                return true;
            }
        } else if (!simple_only && run_lone_value(*lone, blk.series_node())) {
            return true;
        }
    }
    return false;
}

// branch_in_place's part with no frame, its condition cond computed: no
// block to run (none at at), or a chosen block whose lone value neither
// calls nor raises, computed into at (simple_only: a simple value only),
// as nothing could see the native's frame. True when that gave the value,
// at + 1 the top; else chosen is the block to run (-1 for an unset
// condition, which the native tests), lone and live as lone_step_of found
// its plan. held (run_branch_function's, null elsewhere): the chosen
// block's lone step as held there, else found and kept there; one taken
// from held is told by live false, as its ref is not looked at.
template <bool simple_only>
__attribute__((always_inline)) inline bool branch_unframed(const Step& s, const Cell* cells, Cell* at,
                                                           const Cell& cond, std::int32_t& chosen,
                                                           const Step*& lone, bool& live,
                                                           BranchHeld* held = nullptr, FrameReads* frame = nullptr) {
    if (cond.is(TypeId::unset)) return false;
    const bool truth = !logic::false_result_q(cond);
    if (s.native == natives::Native::if_ ? !truth : s.native == natives::Native::unless && truth) {
        *at = none::value;
        stack::set_top(at + 1);
        return true;
    }
    chosen = s.native == natives::Native::either && !truth ? 1 : 0;
    return unframed_chosen<simple_only>(s, cells, at, chosen, lone, live, held, frame);
}

// branch_unframed of a condition whose truth the caller found with no value
// made (compared_truth).
template <bool simple_only>
__attribute__((always_inline)) inline bool branch_unframed_truth(const Step& s, const Cell* cells, Cell* at,
                                                                 bool truth, std::int32_t& chosen, const Step*& lone,
                                                                 bool& live, BranchHeld* held, FrameReads* frame) {
    if (s.native == natives::Native::if_ ? !truth : s.native == natives::Native::unless && truth) {
        *at = none::value;
        stack::set_top(at + 1);
        return true;
    }
    chosen = s.native == natives::Native::either && !truth ? 1 : 0;
    return unframed_chosen<simple_only>(s, cells, at, chosen, lone, live, held, frame);
}

// The flat frame of a native that ran a block in place (a branch, a case,
// a switch) popped. Where the block switched tracing on, the native's
// return is traced as the walker traces it once the native's call returns,
// its value at value, its name read from the frame (the step may be gone
// once its block ran).
__attribute__((noinline, cold)) void trace_native_return(NodeId code, std::int32_t next, const Cell* value) {
    const Cell word = stack::frame_word(stack::popped_frame());
    tracing::trace(Event::return_, code, next, &word, value);
}
__attribute__((always_inline)) inline void pop_native_frame(NodeId code, std::int32_t next, const Cell* value) {
    stack::pop_flat_frame();
    if (tracing::state.on) [[unlikely]] trace_native_return(code, next, value);
}

// branch_in_place's part under the native's frame, flat: the condition is
// computed and the blocks stand in the code, so nothing is pushed for it to
// take (errors in the block count and name the frame all the same). The
// chosen block, or the native's choice on an unset condition, is run by
// its lone step or its plan, its value left at at. Where the block switched
// tracing on, the native's return is traced (traced), else left to the
// caller, which finds the frame popped.
template <bool traced = true>
__attribute__((always_inline)) inline void branch_framed(const Step& s, NodeId code, std::int32_t next,
                                                         const Cell* cells, Cell* at, const Cell& cond,
                                                         std::int32_t chosen, const Step* lone, bool live) {
    stack::push_flat_frame(s.target.word, own_frame);
    if (chosen < 0) {  // an unset condition: the native's own test, which may raise
        chosen = branch_chosen(s.native, cond);
        if (chosen < 0) {
            stack::pop_flat_frame();
            *at = none::value;
            stack::set_top(at + 1);
            return;
        }
    }
    // The chosen block stands where its value will: it is kept alive while
    // it runs, should the code drop it. Nothing of the step is read once it
    // runs, as that may drop the plan.
    at[0] = cells[s.blocks[chosen]];
    stack::set_top(at + 1);
    const Cell body = at[0];
    const PlanRef& plan = s.plans[chosen];
    if (lone == nullptr || !run_lone(body, *lone, plan, false)) {
        // A plan found live above still is (nothing ran since): its block
        // is entered with no second look at the ref or its lone step.
        if (live) eval_block_entered(body, plan, true, false);
        else run_block_ref(body, plan, false);
    }
    if (pending) return;
    if constexpr (traced) pop_native_frame(code, next, at + 1);
    else stack::pop_flat_frame();  // the caller traces the return
    at[0] = at[1];
    stack::set_top(at + 1);
}

// if, unless and either as their natives run them, called as call_plain
// calls them: the native's frame (errors in the branch name it), its
// arguments pushed and checked against its shape, the block run into the
// frame's result slot. Returns the index after the expression, or -1.
__attribute__((always_inline)) inline std::int32_t branch_in_place(const Step& s, NodeId code) {
    const Cell* const cells = cell_at(code, 0);
    Cell* const at = stack::top();
    Cell cond;
    if (!branch_condition(s, cells, at, cond)) return -1;
    const std::int32_t next = s.next;
    const Step* lone = nullptr;  // the chosen block's lone step, when it has one
    bool live = false;           // the chosen block's plan found live (not looked for: false)
    std::int32_t chosen = -1;      // the block to run, once known
    if (branch_unframed<false>(s, cells, at, cond, chosen, lone, live)) return next;
    // A lone chain needs no native's frame either: it neither calls nor raises.
    if (lone != nullptr && lone->lone == Step::Lone::chain && run_lone_chain(*lone, cells[s.blocks[chosen]].series_node()))
        return next;
    branch_framed(s, code, next, cells, at, cond, chosen, lone, live);
    return next;
}

__attribute__((noinline)) std::int32_t run_branch(const Step& s, NodeId code) { return branch_in_place(s, code); }

std::int32_t run_call_step(const Step& s, NodeId code, std::int32_t pos);
inline bool pure_chain_value(const Step& s, NodeId code, Cell& out);
// A paren step, as eval_expr_i runs the expression: the paren's block, then
// its operator, when it is still the one decoded, taking the paren after it
// as operator_evaluated takes it, then any operators after that. Anything
// else after the paren (another operator, changed code) is the walker's.
// run_paren past its paren, whose value is at start_top; end is where the
// expression ends, the code's tail when the paren began.
std::int32_t paren_rest(const Step& s, NodeId code, std::int32_t pos, Cell* start_top, std::int32_t end) {
    const std::int32_t next = pos + 1;
    if (s.infix_count == 1 && memory::buffer(code)->stamp == s.stamp && !tracing::state.on &&
        start_top->is(TypeId::integer) && next + 1 < end) {
        const Infix& f = s.infix[0];
        if (holds_decoded(f.oper, f.op)) {
            stack::set_top(start_top);  // the left operand becomes the operator's base
            const Cell fn = f.op;
            const std::int32_t after = operator_evaluated(f.k, fn, f.oper.word, code, next, end, &s.plans[1]);
            if (pending) return after;
            return operators_after_call(code, after, end, start_top, pos);
        }
    }
    return operators_after_call(code, next, end, start_top, pos);
}

__attribute__((noinline)) std::int32_t run_paren(const Step& s, NodeId code, std::int32_t pos) {
    Cell* const start_top = stack::top();
    const std::int32_t end = s.tail;
    paren_pushed(s, 0, code, pos);
    if (pending) return pos + 1;
    return paren_rest(s, code, pos, start_top, end);
}

// A set-word of a call, as eval_set_word runs it: a frame named by the
// set-word (errors in the call and the store name it), flat, over the
// set-word and the value above it where the walker's frame has them as its
// arguments; the call as its step (or the walker, when the step gives way),
// the value stored as store_set_word stores it.
__attribute__((noinline)) std::int32_t set_leaf_call(const Step& s, NodeId code);
__attribute__((noinline)) std::int32_t set_kernel_call(const Step& s, NodeId code);
__attribute__((noinline)) std::int32_t run_set_call(const Step& s, NodeId code, std::int32_t pos) {
    if (s.native_call) {  // the value is a direct call with a leaf, or a kernel_call
        const Step& v = *s.args[0];
        if (v.kind == StepKind::kernel_call) {
            const std::int32_t next = set_kernel_call(s, code);
            if (next >= 0) return next;
        } else if (!v.leaf_declined && v.leaf_misses < leaf_tries) {
            const std::int32_t next = set_leaf_call(s, code);
            if (next >= 0) return next;
        }
    }
    const Cell sw = s.target.word;
    Cell* const start_top = stack::top();
    stack::push_flat_frame(sw, own_frame);
    stack::push(sw);
    std::int32_t next = run_call_step(*s.args[0], code, pos + 1);
    // A step that gives way has done nothing: the code's tail is still the
    // one the expression began with, where the walker's end is clamped.
    if (next < 0) next = eval_expr_i(code, pos + 1, to_tail, false, true, false);
    if (pending) return next;
    Cell* const value = start_top + 1;
    tracing::trace(Event::set, code, next, &sw, value);  // the call may have switched tracing on
    Cell* const slot = value->is(TypeId::unset) ? nullptr : peek_word_value(sw);
    if (slot == nullptr || !slot_store(sw, slot, *value)) {
        Cell w = sw;
        word::set_value(w, *value);
    }
    stack::pop_flat_frame();
    start_top[0] = start_top[1];
    stack::set_top(start_top + 1);
    return next;
}

// A set-word of a head and its operators (set_operators), as eval_set_word
// and eval_expr_i run it: the head read (nothing done when it is no longer a
// plain value), the set-word's frame, the head pushed, then the walker's
// operators from the first one, the value stored.
// sw: the set-word as the code binds it.
__attribute__((always_inline)) inline std::int32_t set_operators_as(const Step& s, NodeId code, std::int32_t pos,
                                                                   const Cell& sw_in) {
    Cell head;
    if (tracing::state.on || !run_value(s, cell_at(code, 0), head, false)) return -1;
    const Cell sw = sw_in;
    const std::int32_t next = s.next;
    stack::push_frame(&sw, stack::FrameType::call, own_frame);
    stack::push(sw);
    Cell* const start_top = stack::top();
    stack::push(head);
    const std::int32_t after = operators_after(code, next, tail_of(code), start_top, pos + 1);
    if (pending) return after;
    tracing::trace(Event::set, code, after, &sw, start_top);  // an operator may have switched tracing on
    store_set_word(true);
    return after;
}
__attribute__((noinline)) std::int32_t run_set_operators(const Step& s, NodeId code, std::int32_t pos) {
    return set_operators_as(s, code, pos, s.target.word);
}

// A set-path of a simple value to an index path (decode_index): stored as
// the path's step stores it where index_store takes it, else the walker's.
// Stores v through the decoded index target o of a set-path (an index path,
// or selectors: decode_set_target) as the path walk stores it; false,
// having done nothing, when the path changed or the store is the walk's.
bool store_index(const Operand& o, const Cell& v) {
    if (o.selector < 0)
        return memory::buffer(o.path)->stamp == o.path_stamp && selector_store(o.path, -1 - o.selector, v);
    const Cell* series;
    const Cell* index;
    if (index_operands(o, series, index)) {
        if (Cell* const at = block_element(*series, *index)) {
            // Stored as poke_leaf stores it, where the block has no owner to
            // tell and no stamp that compiled code trusts.
            SeriesBuffer* const b = memory::buffer(series->series_node());
            if ((b->flags & (memory::flag_owned | memory::flag_trusted)) == 0) {
                memory::touch_data(b);
                *at = v;
                return true;
            }
        }
        if (index->is(TypeId::paren)) return store_other_index(o, *series, *index, v);  // index_store takes none
        return index_store(*series, *index, v) || store_other_index(o, *series, *index, v);
    }
    return false;
}

// A set-path's store of v into a map! by a key (m/:k: v, m/name: v) as
// a loop's lone step makes it (see map_store_step): the map's put in place,
// which neither allocates, runs code nor raises; false, having done
// nothing, when the path's word holds anything else, or the put cannot be
// made in place (a key put does not take so, a new key with no room).
__attribute__((always_inline)) inline bool store_map_index(const Operand& o, const Cell& v) {
    const Cell* series;
    const Cell* index;
    return index_operands(o, series, index) && series->is(TypeId::map) && index_store(*series, *index, v);
}

// Whether s is a set-path of a simple value through an index path
// (`m/:k: v`, `b/:i: v`, `m/name: v`): as a block's whole, run_lone_step
// stores it as a planned pass does (run_set_index); as a loop's lone step,
// its passes store it when its word holds a map! (store_map_index), which
// no store can change the code of, and give way otherwise.
inline bool map_store_step(const Step& s) {
    return s.kind == StepKind::set_path && s.target.kind == Operand::Kind::index && s.target.selector >= 0;
}

__attribute__((noinline)) std::int32_t run_set_index(const Step& s, const Cell* cells) {
    Cell v;
    if (!run_value(s, cells, v, true) || !store_index(s.target, v)) return -1;
    stack::push(v);
    return s.next;
}

// The types of the values no object owns (a number, a logic!, none, a
// char!): a field takes one into its cell as it is.
constexpr std::uint64_t unowned_types = type_bit(TypeId::integer) | type_bit(TypeId::float_) |
                                        type_bit(TypeId::logic) | type_bit(TypeId::none) | type_bit(TypeId::char_);

// The types of the values object::set_field stores into an object without
// change handlers with nothing more than the store and the field marked as
// set: those no object owns, and an object! (set_field gives it no owner,
// as an object may be held by any number of fields).
constexpr std::uint64_t stored_as_is_types = unowned_types | type_bit(TypeId::object);

// Stores v into field index of the object holder, its value cell slot, as
// object::set_field stores it into an object without change handlers: a
// value of stored_as_is_types goes into the cell with the field marked as
// set, anything else through set_field.
inline void store_field(const Cell& holder, std::int32_t index, Cell* slot, const Cell& v) {
    if ((type_bit(v.type()) & stored_as_is_types) == 0) {
        const Cell o = holder;
        object::set_field(o, index, v);
        return;
    }
    context::store_value(*slot, v);
    context::mark_changed(holder.object_context(), index);
}

// The field a set-path's operand o names where its last store found it
// (o.field_index, in an object of the word list o keeps: operand_field's
// first test), in an object with no change handlers, the path as decoded,
// with the object's context and its context cell; null where any of that
// differs (read_field then looks).
__attribute__((always_inline)) inline Cell* kept_store_field(const Operand& o, NodeId& ctx, Cell*& cc) {
    if (o.field_index < 0 || memory::buffer(o.path)->stamp != o.path_stamp) return nullptr;
    const Cell* const obj = read_word(o);
    if (obj == nullptr || !obj->is(TypeId::object) || obj->object_handlers() != 0) return nullptr;
    ctx = obj->object_context();
    cc = reinterpret_cast<Cell*>(memory::buffer(ctx)->head);
    return operand_field_known(o, *cc);
}
// The fast tail of a set-path's store (run_set_path, run_lone_field_store):
// the value computed into the push slot top, stored into the field
// kept_store_field finds as object::set_field stores it there, and pushed:
// a value of stored_as_is_types into any object, any other into an object
// that does not own its fields' series (no owner to set). False, having
// done nothing, where it finds no field or the object owns them.
__attribute__((always_inline)) inline bool kept_field_store(const Operand& o, Cell* top) {
    NodeId ctx = 0;
    Cell* cc = nullptr;
    Cell* const slot = kept_store_field(o, ctx, cc);
    if (slot == nullptr || (cc->context_owning() && (type_bit(top->type()) & stored_as_is_types) == 0)) [[unlikely]]
        return false;
    context::store_value(*slot, *top);
    context::mark_changed(*cc, ctx, o.field_index);
    stack::push_slot();
    return true;
}

// run_set_path past kept_field_store, the value v computed: the field read
// and stored as store_field stores it.
__attribute__((noinline)) std::int32_t set_path_looked_up(const Step& s, const Cell* cells, const Cell& v) {
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    Cell* const slot = read_field(s.target, cells, holder, index);
    if (slot == nullptr || holder->object_handlers() != 0) return -1;
    store_field(*holder, index, slot, v);
    stack::push(v);
    return s.next;
}

// A set-path of a simple value, as set_path_simple stores it. The value is
// computed into the slot it is pushed from, and stored with no more looking
// into a field kept_field_store finds and takes it.
__attribute__((noinline)) std::int32_t run_set_path(const Step& s, const Cell* cells) {
    if (s.target.kind == Operand::Kind::index) return run_set_index(s, cells);
    Cell* const top = stack::top();
    if (!value_inline(s, cells, *top, true)) return -1;
    if (!kept_field_store(s.target, top)) [[unlikely]] {
        const Cell v = *top;
        return set_path_looked_up(s, cells, v);
    }
    return s.next;
}

// run_set_path of a block's lone step (Step::Lone::value), which runs with
// no block entry: only where the store can neither call nor raise, a value
// into a field of an object with no handlers, which either is of
// stored_as_is_types or finds a field kept_field_store takes; false,
// having done nothing, else (the block's entry then runs the step).
// run_lone_field_store past kept_field_store, the value v computed.
__attribute__((noinline)) bool lone_field_looked_up(const Step& s, const Cell* cells, const Cell& v) {
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    Cell* const slot = read_field(s.target, cells, holder, index);
    if (slot == nullptr || holder->object_handlers() != 0) return false;
    context::store_value(*slot, v);
    context::mark_changed(holder->object_context(), index);
    stack::push(v);
    return true;
}
__attribute__((noinline)) bool run_lone_field_store(const Step& s, const Cell* cells) {
    Cell* const top = stack::top();
    if (!value_inline(s, cells, *top, true)) return false;
    if (!kept_field_store(s.target, top)) [[unlikely]] {
        if ((type_bit(top->type()) & stored_as_is_types) == 0) return false;
        const Cell v = *top;
        return lone_field_looked_up(s, cells, v);
    }
    return true;
}

// Argument i of a direct call step s computed into args[i] from cells,
// then checked: the word after it as a branch's end where the decode asked
// (after_checks), its type against the decoded typeset.
__attribute__((always_inline)) inline bool direct_value(const Step& s, const Cell* cells, Cell* args, std::int32_t i) {
    const Step& a = *s.args[i];
    if (a.infix_count == 0 && a.head.kind == Operand::Kind::word) [[likely]] {
        // A word's value, the usual argument: argument_value's test that it
        // is no called value and the typeset's in one.
        const Cell* const p = read_word(a.head);
        if (p == nullptr || !has_type(s.types[i] & ~called_types, p->type())) return false;
        args[i] = *p;
        return ((s.after_checks >> i) & 1u) == 0 || branch_ends_here(a);
    }
    return argument_value(a, cells, args[i]) && (((s.after_checks >> i) & 1u) == 0 || branch_ends_here(a)) &&
           has_type(s.types[i], args[i].type());
}
// direct_value of each argument in turn.
__attribute__((always_inline)) inline bool each_direct_value(const Step& s, const Cell* cells, Cell* args) {
    for (std::int32_t i = 0; i < s.argc; ++i)
        if (!direct_value(s, cells, args, i)) return false;
    return true;
}

// direct_values of a call of three arguments or more, out of line: the
// caller's registers stay its own, and those of three, the usual such call
// (poke b i v, put m k v), are computed with no loop.
__attribute__((noinline)) bool more_direct_values(const Step& s, const Cell* cells, Cell* args) {
    if (s.argc == 3)
        return direct_value(s, cells, args, 0) && direct_value(s, cells, args, 1) && direct_value(s, cells, args, 2);
    return each_direct_value(s, cells, args);
}

// direct_arguments past the function: the arguments computed into args and
// checked, the caller having read the function, compared it with the one
// decoded and checked the stacks' room; false when anything differs. The
// word after an argument is checked as a branch's (branch_ends_here): one
// that holds a called value is read once while the bindings version stays,
// and the call's own check after it (operators_after_direct) then needs no
// read either.
// unrolled: the calls of fewer arguments than this made with no loop,
// which keeps registers across its run: of one argument (a call of a
// function!), and of two too (where a call with no frame wants it, and the
// code of its caller stays small: a native's direct call, its set-word's
// and a pure call's, whose loop spilled registers around it); elsewhere none.
template <int unrolled = 0>
__attribute__((always_inline)) inline bool direct_values(const Step& s, NodeId code, Cell* args) {
    const SeriesBuffer* const buf = memory::buffer(code);
    if (buf->stamp != s.stamp || tracing::state.on) return false;
    const Cell* const cells = reinterpret_cast<const Cell*>(buf->head);
    if (unrolled > 1 && s.argc == 1) {
        // The usual call, of one argument, with no loop to keep registers
        // for across its run.
        return direct_value(s, cells, args, 0);
    }
    if (unrolled > 2 && s.argc == 2) return direct_value(s, cells, args, 0) && direct_value(s, cells, args, 1);
    if (unrolled > 3) return s.argc == 0 || more_direct_values(s, cells, args);  // break, exit: none
    for (std::int32_t i = 0; i < s.argc; ++i) {
        const Step& a = *s.args[i];
        Cell& out = args[i];
        if (!argument_value(a, cells, out)) return false;
        if (((s.after_checks >> i) & 1u) != 0 && !branch_ends_here(a)) return false;
        if (!has_type(s.types[i], out.type())) return false;
    }
    return true;
}

// The function and arguments of a direct call step as they stand now, the
// arguments computed into args and checked; null when anything differs from
// what was decoded, else the function's value cell.
template <int unrolled = 0>
__attribute__((always_inline)) inline const Cell* direct_arguments(const Step& s, NodeId code, Cell* args) {
    if (!holds_decoded(s.target, s.fn)) return nullptr;
    if (!stack::room_for(2, args + s.argc + 4)) return nullptr;  // the walker raises the overflow
    return direct_values<unrolled>(s, code, args) ? &s.fn : nullptr;
}

// A simple value that is an argument of a pure call whose other arguments
// are not all simple (pure_call, mixed_leaf_call), computed into out as
// run_value computes it, the word after it checked as a direct call checks
// it: its operator inline (i + 1), the word after it read once while the
// bindings version stays. The caller has checked the stack's room.
__attribute__((always_inline)) inline bool leaf_argument(const Step& a, const Cell* cells, Cell& out) {
    return argument_value(a, cells, out) && branch_ends_here(a);
}

// The deepest paren or call a pure computation (pure_chain_run, pure_call)
// reaches within another.
constexpr int pure_depth = 4;

// Set when a pure computation gave way at an all or any whose block, or at
// a paren or a function's body whose plan, the framed runs have not made yet
// (pure_any_all): read and cleared by any_all_planned, so that a step of
// nested all and any blocks is not given up in its first runs, while the
// natives plan its inner blocks one by one. (Left set by a computation no
// miss is counted for, it spares the next one miss at most.)
bool pure_unplanned = false;

// The value of a pure call step e (Step::pure) of code computed by its leaf
// into out, with no frame: the function its word holds as decoded, its
// arguments simple values or pure calls of their own, computed in order,
// each of a type the function takes. False, having done nothing that could
// be seen, when anything differs from what was decoded or the leaf declines.
// The caller has checked that tracing is off and that the stacks have room
// for what the walker would push.
bool pure_any_all(const Step& e, NodeId code, Cell& out, int depth);
__attribute__((always_inline)) inline bool function_value(const Step& e, NodeId code, std::int32_t pos, Cell& out,
                                                         bool& later);
bool pure_function_value(const Step& e, NodeId code, std::int32_t pos, Cell& out, bool& later);
// pure_function_value of a pure call's argument, inline in pure_call.
__attribute__((always_inline)) inline bool pure_function_value(const Step& e, NodeId code, Cell& out) {
    bool later = false;
    return function_value(e, code, e.arg_at, out, later);
}
bool pure_chain_run(const Step& s, NodeId code, Cell& out, int depth, bool& later);
// The value of a kernel_call step e of code where the kernel of the
// function it calls gives it (KernelHead), computed into out with no frame:
// its arguments as a direct call computes them. False, having done nothing
// that could be seen, otherwise.
__attribute__((noinline)) bool kernel_step_value(const Step& e, NodeId code, Cell& out) {
    Cell args[max_arguments];
    if (e.leaf_misses >= kernel_tries || !holds_decoded(e.target, e.fn) || !direct_values<3>(e, code, args))
        return false;
    const KernelHead* const k = kernel_head(e.fn);
    if (k == nullptr || !kernel_value<true>(*k, args, out)) {
        ++e.leaf_misses;
        return false;
    }
    e.leaf_misses = 0;
    return true;
}
bool pure_call(const Step& e, NodeId code, Cell& out, int depth) {
    if (!holds_decoded(e.target, e.fn)) return false;
    if (e.leaf == nullptr) return pure_any_all(e, code, out, depth);
    Cell args[max_arguments];
    if (e.direct) {
        if (!direct_values<3>(e, code, args)) return false;
    } else {
        if (depth >= pure_depth || memory::buffer(code)->stamp != e.stamp) return false;
        const Cell* const cells = cell_at(code, 0);
        for (std::int32_t i = 0; i < e.argc; ++i) {
            const Step& a = *e.args[i];
            if (!(a.kind == StepKind::simple        ? leaf_argument(a, cells, args[i])
                  : a.pure                          ? pure_call(a, code, args[i], depth + 1)
                  : a.kind == StepKind::kernel_call ? kernel_step_value(a, code, args[i])
                                                    : pure_function_value(a, code, args[i])) ||
                !has_type(e.types[i], args[i].type()))
                return false;
        }
    }
    if (!e.leaf(args)) return false;
    out = args[0];
    return true;
}

// pure_call of a native call step e whose arguments are not all simple
// values and pure calls (Step::mixed_arguments):
// each computed as pure_call computes those, a chain as pure_chain_run
// does, a kernel_call's by kernel_step_value.
__attribute__((noinline)) bool mixed_leaf_call(const Step& e, NodeId code, Cell& out) {
    if (!holds_decoded(e.target, e.fn) || memory::buffer(code)->stamp != e.stamp) return false;
    Cell args[max_arguments];
    const Cell* const cells = cell_at(code, 0);
    for (std::int32_t i = 0; i < e.argc; ++i) {
        const Step& a = *e.args[i];
        bool later = false;
        bool done;
        switch (a.kind) {
        case StepKind::simple: done = leaf_argument(a, cells, args[i]); break;
        case StepKind::call: done = a.pure ? pure_call(a, code, args[i], 1) : pure_function_value(a, code, args[i]); break;
        case StepKind::kernel_call: done = kernel_step_value(a, code, args[i]); break;
        default: done = pure_chain_run(a, code, args[i], 1, later); break;
        }
        if (!done || !has_type(e.types[i], args[i].type())) return false;
    }
    if (!e.leaf(args)) return false;
    out = args[0];
    return true;
}

// A call of a function! or a method computed with no frame where its body
// is a lone value (pure_function_value, method_value, function_condition):
// the misses its step counts (Step::frameless_misses) before it stops
// trying, a body found to be more counting function_miss, one with no live
// plan held yet (its first runs, or a function made afresh for every call)
// unplanned_miss. So a body found to be more stops the tries after four
// runs, and a body not planned yet after sixteen: a method's body may take
// a few runs before the step holds its plan.
constexpr std::uint8_t function_tries = 16;
constexpr std::uint8_t function_miss = 4;
constexpr std::uint8_t unplanned_miss = 1;
// Whether the step e of such a call has stopped trying.
inline bool function_tries_spent(const Step& e) { return e.frameless_misses >= function_tries; }

// Whether the cell after a direct call step s (every argument a simple
// value, decode_direct: the last one's after is the word at s.next, as
// decoded) is known to hold no operator, the code keeping the stamp s was
// decoded under: no word there, or one found to hold a value that is
// called (not an operator) while the bindings version stays the one it
// was found under (branch_ends_here's rule), which no store over a called
// value leaves standing. False where it must be read. s must be live: not
// for a step whose call ran code, which may drop its plan.
__attribute__((always_inline)) inline bool no_operator_after(const Step& s, NodeId code) {
    if (s.argc == 0) return false;
    const Operand& o = s.args[s.argc - 1]->after;
    // a word that held data fails here, before the stamp is looked up
    if (o.kind == Operand::Kind::word && o.version != context::bindings_version) return false;
    return memory::buffer(code)->stamp == s.stamp;
}

// operators_after_call for a live direct call step s that found no operator
// known after it (no_operator_after): the word there read once, by its
// decoded binding while the code is as decoded (as branch_ends_here reads
// it), and when it holds a called value, noted as branch_ends_here notes it,
// read no more while the bindings version stays.
__attribute__((noinline)) std::int32_t operators_after_read(const Step& s, NodeId code, std::int32_t next,
                                                            std::int32_t end, Cell* start_top, std::int32_t pos) {
    if (next < end && s.argc != 0 && memory::buffer(code)->stamp == s.stamp) {
        const Operand& o = s.args[s.argc - 1]->after;
        if (o.kind == Operand::Kind::word && o.at == next) {
            const Cell* const p = read_word(o);
            if (p != nullptr && p->is(TypeId::op)) return operators_after(code, next, end, start_top, pos);
            if (o.versioned && p != nullptr && context::calls_through(*p)) o.version = context::bindings_version;
            return next;
        }
    }
    if (operator_after(code, next, end)) return operators_after(code, next, end, start_top, pos);
    return next;
}

// operators_after_call for a live direct call step s, ending at next.
__attribute__((always_inline)) inline std::int32_t operators_after_direct(const Step& s, NodeId code,
                                                                         std::int32_t next, std::int32_t end,
                                                                         Cell* start_top, std::int32_t pos) {
    if (next >= end || no_operator_after(s, code)) return next;
    return operators_after_read(s, code, next, end, start_top, pos);
}

// operator_after for a live direct call step s before it runs.
__attribute__((always_inline)) inline bool operator_after_direct(const Step& s, NodeId code) {
    return s.next < s.tail && !no_operator_after(s, code) && operator_after(code, s.next, s.tail);
}

int frameless_while(const Step& s, Cell* start_top);
std::int32_t while_exit_call(const Step& s, NodeId code, std::int32_t pos, Cell* start_top);
std::int32_t while_exit_here(const Step& s, NodeId code, std::int32_t pos, Cell* start_top);

// run_direct_call of a call of the while native, its arguments computed
// above start_top: its iterations run with no frame where they can
// (frameless_while), then its value, unset!, and the operators after it;
// or, when the last ended at a block that leaves it, the native's call,
// which goes on from that block (while_exit_call). -1, having done nothing
// that could be seen (the iterations run being whole), for the native's
// call as any other's.
__attribute__((noinline)) std::int32_t while_call(const Step& s, NodeId code, std::int32_t pos, Cell* start_top) {
    const int w = frameless_while(s, start_top);
    if (w > 0) [[likely]] {
        s.leaf_misses = 0;
        *start_top = unset_cell();  // while's value
        stack::set_top(start_top + 1);
        return operators_after_call(code, s.next, s.tail, start_top, pos);
    }
    if (w < 0) {
        if (const std::int32_t next = while_exit_here(s, code, pos, start_top); next >= 0) return next;
        return while_exit_call(s, code, pos, start_top);
    }
    ++s.leaf_misses;
    return -1;
}

// run_direct_call of a call of the switch native, its arguments computed
// above start_top: the block the native would run (natives::switch_body)
// run here, its value the call's, with a flat frame named by the call's
// word standing for the native's, which errors and exits see as they saw
// that one; a block of one lone value with no frame (none could be seen);
// none when no case holds. -1, having done nothing, where an operator
// follows the call (the native's call takes it).
__attribute__((noinline)) std::int32_t switch_call(const Step& s, NodeId code, Cell* start_top) {
    if (operator_after_direct(s, code)) return -1;
    const Cell* const args = start_top + 1;
    const Cell* const found = natives::switch_body(args[0], args[1]);
    const std::int32_t next = s.next;  // nothing of the step is read once the block runs: it may drop the plan
    if (found == nullptr) {
        *start_top = none::value;
        stack::set_top(start_top + 1);
        return next;
    }
    const Cell body = *found;
    const NodeId body_code = body.series_node();
    const Plan* const plan = made_plan_of(body_code);
    if (plan != nullptr && static_cast<std::uint32_t>(body.series_head()) < static_cast<std::uint32_t>(plan->tail)) {
        const Step* const lone = plan->at[static_cast<std::size_t>(body.series_head())];
        if (lone != nullptr && run_chosen_lone(*lone, body_code)) return next;
    }
    // The block stands where its value will, kept alive while it runs.
    *start_top = body;
    stack::set_top(start_top + 1);
    stack::push_flat_frame(s.target.word, own_frame);
    eval_block_i(body, false);
    if (pending) return next;
    pop_native_frame(code, next, start_top + 1);
    start_top[0] = start_top[1];
    stack::set_top(start_top + 1);
    return next;
}

// A direct call step (decode_native) as call_plain makes it: the function's
// cell, the frame named by the step's word, the arguments, the entry, the
// result in the function's cell, then the operators after it; or, when the
// action's leaf takes the case, only the result where the function's cell
// would have stood. Every argument is computed straight into its cell above
// the top and checked against its typeset before anything is pushed, so any
// difference from what was decoded, a refused type included, gives way (-1,
// nothing done) to the other call paths, which raise the error where the
// walker always did.
__attribute__((always_inline)) inline std::int32_t direct_call_run(const Step& s, NodeId code, std::int32_t pos) {
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;  // the frame's base, above the function's cell
    const Cell* const p = direct_arguments<4>(s, code, args);
    if (p == nullptr) return -1;
    if (s.leaf_declined) {
        s.leaf_declined = false;  // declined these same arguments a moment ago
    } else if (s.leaf_misses < leaf_tries) {  // a call with no way of its own has leaf_tries from its decode
        if (s.leaf != nullptr) {
            if (s.leaf(args)) {
                // Done with no frame: nothing could see it. The result stands
                // where the function's cell would have stood.
                s.leaf_misses = 0;
                const std::int32_t next = s.next;
                *start_top = args[0];
                stack::set_top(args);
                return operators_after_direct(s, code, next, s.tail, start_top, pos);
            }
            ++s.leaf_misses;
        } else if (s.native == natives::Native::while_) {
            if (const std::int32_t next = while_call(s, code, pos, start_top); next >= 0) return next;
        } else if (s.native == natives::Native::switch_) {
            if (const std::int32_t next = switch_call(s, code, start_top); next >= 0) return next;
        }
    }
    // The step is not read after the entry runs: the call may drop the plan.
    const Cell word = s.target.word;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    const natives::Entry native_entry = s.native_entry;
    const actions::Entry action_entry = s.action_entry;
    stack::push(*p);  // the result replaces it
    stack::push_frame(&word, stack::FrameType::call, own_frame);
    stack::set_top(args + s.argc);
    // An action told of no refinement by a null array takes its usual case
    // with no look at each of them
    if (action_entry != nullptr) action_entry(nullptr);
    else native_entry(false, no_refinements.data());
    if (pending) return next;
    return end_call_step(code, next, end, start_top, pos, word);
}

// direct_call_run, an error its try takes caught as run_chain catches one.
__attribute__((noinline)) std::int32_t run_direct_call(const Step& s, NodeId code, std::int32_t pos) {
    try {
        return direct_call_run(s, code, pos);
    } catch (const PendingError& e) {
        pend_error(e);
        return pos + 1;
    }
}

// run_set_call of a set-word of a direct call whose leaf takes its
// arguments (x: pick b i), with neither the set-word's frame nor the
// call's: the leaf's value computed as run_direct_call computes it, where
// nothing could see a frame, then stored straight into the word's slot
// (slot_store). A value the slot does not take as it stands (unset), or a
// word with no such slot, is stored under the set-word's frame, made then over
// the set-word and the value as run_set_call has them. -1, having done
// nothing, when the call gives way, an operator follows it, or the leaf
// declines (the call then goes straight to its frame).
// The store of set_leaf_call and set_kernel_call, the value at start_top + 1.
__attribute__((always_inline)) inline std::int32_t store_set_leaf(const Step& s, Cell* start_top, std::int32_t next) {
    Cell* const value = start_top + 1;
    const Cell sw = s.target.word;
    Cell* const slot = value->is(TypeId::unset) ? nullptr : peek_word_value(sw);
    if (slot == nullptr || !slot_store(sw, slot, *value)) [[unlikely]] {
        start_top[0] = sw;
        stack::set_top(value + 1);
        stack::push_flat_frame(sw, own_frame);  // direct_arguments found room for it
        Cell w = sw;
        word::set_value(w, *value);
        stack::pop_flat_frame();
    }
    start_top[0] = *value;
    stack::set_top(value);
    return next;
}
__attribute__((noinline)) std::int32_t set_leaf_call(const Step& s, NodeId code) {
    const Step& v = *s.args[0];
    Cell* const start_top = stack::top();
    Cell* const value = start_top + 1;  // where run_set_call has the call's value
    if (operator_after_direct(v, code) || direct_arguments<3>(v, code, value) == nullptr) return -1;
    if (!v.leaf(value)) {
        v.leaf_declined = true;  // run_direct_call takes the same arguments to the frame
        ++v.leaf_misses;
        return -1;
    }
    v.leaf_misses = 0;
    return store_set_leaf(s, start_top, v.next);
}

// run_set_call of a set-word of a kernel_call (x: first b), as
// set_leaf_call runs a leaf's: the value the function's kernel gives
// (kernel_step_value), with no frame, then stored. -1, having done nothing,
// where the kernel declines, an operator follows the call or the stacks
// lack the room the framed call would take (which raises the overflow).
__attribute__((noinline)) std::int32_t set_kernel_call(const Step& s, NodeId code) {
    const Step& v = *s.args[0];
    Cell* const start_top = stack::top();
    if (!stack::room_for(16, start_top + 48) || operator_after_direct(v, code) ||
        !kernel_step_value(v, code, start_top[1]))
        return -1;
    return store_set_leaf(s, start_top, v.next);
}

// Whether s is a direct call of a leaf that changes nothing: a native's (a
// native's leaf only reads), or an action's whose leaf stores nothing.
__attribute__((always_inline)) inline bool reading_leaf(const Step& s) {
    return s.kind == StepKind::call && s.direct && s.leaf != nullptr && leaf_reads_only(s.fn);
}

// Whether a function body's lone value step s changes nothing: a simple
// value, or a reading leaf's call.
__attribute__((always_inline)) inline bool reads_only_value(const Step& s) {
    return s.kind == StepKind::simple || reading_leaf(s);
}

// Pushes the slots of a call of shape cache past its arguments: the unused
// refinements' and their arguments', then the locals, the first of which
// (/local's own) is false and the others none. The call has found room
// for them all: locals only (the usual shape) are stored with no test of
// the room for each.
__attribute__((noinline)) void push_slots(NodeId cache) {
    const CallShape& shape = shape_at(cache);
    const std::int32_t locals = shape.locals;
    if (shape.tail_cells == 0 && locals > 0) [[likely]] {
        Cell* const top = stack::top();
        top[0] = logic::false_value;
        const Cell none_cell = none::value;
        for (std::int32_t i = 1; i < locals; ++i) top[i] = none_cell;
        stack::set_top(top + locals);
        return;
    }
    const std::int32_t pushed = push_unnamed_slots(cache);
    if (pushed > 0) {
        stack::push_inline(logic::false_value);
        for (std::int32_t i = 1; i < pushed; ++i) stack::push_inline(none::value);
    }
}

// A direct call step of a function! (decode_function) as call_function_step
// makes it: its arguments computed straight into the callee's slots above
// the function's cell before anything is pushed (direct_arguments), then the
// frame over them, the refinement and local slots, the body by the step's
// hold on its plan, the result in the function's cell and the operators
// after it. Gives way (-1, nothing done) when anything differs from what was
// decoded, an argument's type included, when the function traces or its body
// is compiled code, or when the stacks have no room for the frame and every
// slot: the other call paths then raise the error, the overflow included, or
// trace the call where the walker would. So nothing before the body can
// raise an error.
//
// The function value called may be another than the one decoded (a
// callback held by a field: `fn message handle`) when it takes the call as
// decoded (takes_decoded_call); all else is read from the value called.
//
// value_only: only a call whose body is a lone value, with no operator after
// it, is made (no frame, nothing that could raise): anything else gives way,
// a live body of more than a lone value with body_not_lone. reads_only: and
// only when that value changes nothing (reads_only_value), so that a caller
// that gives way after it may compute it again.
constexpr std::int32_t body_not_lone = -2;
// What run_direct_function<true> returns when the step holds no live plan of
// the body yet (the first framed call makes one): a caller may try again.
constexpr std::int32_t body_not_planned = -3;
// run_lone_value of a direct call's body whose lone value is no simple
// one, out of line where the call has no frame: its code stays small for
// the usual body, a simple value (a call with a frame keeps it inline: the
// inlining that its own hot path takes is at the compiler's bound).
__attribute__((noinline)) bool lone_value_out(const Step& s, NodeId code);

// The Callee of fn, the function a direct call step s calls: read from its
// extra block into out, and kept in s when fn is the one decoded; null when
// its body is compiled code or not yet a block, or its shape not yet built
// (the first call builds it).
__attribute__((noinline)) const Callee* find_callee(const Step& s, const Cell& fn, Callee& out) {
    const Cell* const extra = cell_at(fn.code_extra(), 0);
    const Cell& compiled = extra[function::extra_code];
    if ((compiled.is(TypeId::integer) && compiled.int_value() != 0) || !extra[function::extra_body].is(TypeId::block))
        return nullptr;
    if (!extra[1].is(TypeId::binary)) return nullptr;  // no shape (cache_slot)
    const NodeId cache = extra[1].series_node();
    const CallShape& shape = shape_at(cache);
    out.body = extra[function::extra_body];
    out.shape = cache;
    out.room = shape.cells + shape.locals + 4;
    out.slots = (shape.tail_cells | shape.locals) != 0;
    out.fctx = function::context_of(fn);
    out.cycle = collector::state.node_cycles;
    if (&fn == &s.fn) s.callee = out;
    return &out;
}

// The function a direct call step calls now (fn) and its Callee: the one
// decoded while its word holds it, found again once a collection has given
// nodes back; else the word's value where it takes the decoded call. s.fn
// leaves tracing alone (decode_function); another value is checked. Null
// where the call must give way.
[[gnu::always_inline]] inline const Callee* current_callee(const Step& s, const Cell*& fn, Callee& found) {
    fn = &s.fn;
    if (!holds_decoded(s.target, s.fn)) [[unlikely]] {
        fn = read_word(s.target);
        if (fn == nullptr || !takes_decoded_call(s, *fn)) return nullptr;
        return find_callee(s, *fn, found);
    }
    if (s.callee.cycle != collector::state.node_cycles) [[unlikely]] return find_callee(s, s.fn, found);
    return &s.callee;
}

// A body whose lone value neither calls nor raises, run with no frame
// (nothing could see one): its words read the slots through the context,
// and the value replaces the function's cell below the arguments. False
// where the value gave way: the framed body runs it then.
[[gnu::always_inline]] inline bool frameless_value_body(const Step& lone, const Cell& body, NodeId fctx, Cell* args,
                                                        Cell* slots_end) {
    const ValueStorageScope storage(fctx, static_cast<std::int32_t>(stack::index_of(args)));
    const NodeId body_code = body.series_node();
    const bool ran = lone.kind == StepKind::simple
                         ? (lone.infix_count != 0 ? body_infix_value(lone, cell_at(body_code, 0), *slots_end, fctx, args)
                                                  : run_value(lone, cell_at(body_code, 0), *slots_end, true))
                         : run_lone_value(lone, body_code);
    if (!ran) return false;
    args[-1] = slots_end[0];
    stack::set_top(args);
    return true;
}

// The end of a function's body run under its frame (framed_body): the
// epilog traced, then a return or exit ends here, thrown (caught: the one
// the run threw, else 0) or pending. False where any other exit goes on.
[[gnu::always_inline]] inline bool body_ended(std::uint32_t caught, const Cell& word) {
    if (tracing::wanted(Event::epilog)) [[unlikely]] trace_epilog(word);
    if ((caught | pending) != 0) [[unlikely]] {  // a return or exit ends here, any other exit goes on
        const std::uint32_t exit = caught != 0 ? caught : pending;
        if (exit != runtime::thrown_return && exit != runtime::thrown_exit) return false;
        if (caught != 0) runtime::clear_thrown();
        pending = 0;
    }
    return true;
}

// The function's frame over args popped back to caller_base, its return
// traced, and its value, left in the frame's result slot, moved to
// start_top, the function's cell.
[[gnu::always_inline]] inline void function_returned(Cell* caller_base, Cell* args, NodeId code, std::int32_t next,
                                                     const Cell& word, Cell* start_top) {
    stack::pop_frame_to(caller_base, args);
    if (tracing::wanted(Event::return_)) [[unlikely]] {
        stack::set_top(args + 1);  // the value stands as the walker leaves it for the event
        tracing::trace_event(Event::return_, code, next, &word, args);
        stack::set_top(args);
    }
    *start_top = *args;
}

// A called function's body run under its own frame over its slots, with
// tracing off (so no prolog event): the frame's body flag set at once, as
// nothing reads the frame before the body runs; a lone step run in place,
// else the block by its live plan or its ref; a return or exit ends at the
// frame. The value left in the frame's result slot replaces the function's
// cell at start_top, and the operators after the call go on. Inlined into
// each kind of direct call; how says what a lone step's body takes: only a
// word's direct call runs a lone block entry in place (lone_entry<true>,
// inline there, is best left to one caller), a method's goes by the
// block's entry, which finds its lone step again.
// pushed: the frame is the top one already, over args up to the top
// (slots_end), pushed before the arguments were computed under it, the
// caller's base pushed_from; it takes the body flag.
enum class BodyEntry : std::uint8_t { lone_in_place, lone, block_entry };
template <BodyEntry how, bool pushed = false>
[[gnu::always_inline]] inline std::int32_t framed_body(const Step& s, const Cell& word, const Cell& body,
                                                       const Step* lone, bool live, NodeId fctx, Cell* args,
                                                       Cell* slots_end, Cell* start_top, NodeId code,
                                                       std::int32_t next, std::int32_t end, std::int32_t pos,
                                                       Cell* pushed_from = nullptr) {
    Cell* const caller_base = pushed ? pushed_from : stack::base();
    if constexpr (pushed) stack::set_body_flag(true);
    else stack::push_frame_over(word, stack::FrameType::function, own_frame | stack::Frame::body_flag, args, slots_end);
    {
        StorageScope storage(fctx, static_cast<std::int32_t>(stack::index_of(args)));
        std::uint32_t caught = 0;
        try {
            if (lone != nullptr) {
                bool ran = false;
                if constexpr (how == BodyEntry::lone_in_place) {
                    ran = lone->lone == Step::Lone::entry
                              ? lone_entry<true>(body, body.series_node(), body.series_head(), *lone, true)
                              : run_lone(body, *lone, body_plan(s), true);
                } else if constexpr (how == BodyEntry::lone) {
                    ran = run_lone(body, *lone, body_plan(s), true);
                }
                if (!ran) run_block_ref(body, body_plan(s), true);
            } else if (live) {
                body_entered_live(body, body_plan(s));  // checked: not again
            } else {
                run_block_ref(body, body_plan(s), true);
            }
        } catch (const runtime::Thrown& thrown) {  // see run_body
            if (thrown.value != runtime::thrown_return && thrown.value != runtime::thrown_exit) throw;
            caught = thrown.value;
        }
        if (!body_ended(caught, word)) return next;
    }
    // end_call_step, the caller's base known: the body left its value in
    // the frame's result slot (a return unwinds to it too).
    function_returned(caller_base, args, code, next, word, start_top);
    return operators_after_call(code, next, end, start_top, pos);
}

// decoded_function_step, where the step's Callee (find_callee) holds the
// function's body, shape and context and the stacks have room for the frame
// and every slot: the frame laid over the function's cell at once, the
// arguments computed under it as call_function_step computes them (a call
// among them, push-disk pop-disk-from a b), then the body entered as a
// direct call enters it (framed_body). Tracing, on at the start or switched
// on by an argument, and a function that traces take call_function_step's
// way, which traces the call.
__attribute__((noinline)) std::int32_t decoded_function_step(const Step& s, NodeId cache, NodeId code,
                                                             std::int32_t pos) {
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;  // the frame's base, above the function's cell
    Callee found;
    const Callee* const callee =
        s.callee.cycle == collector::state.node_cycles ? &s.callee : find_callee(s, s.fn, found);
    if (callee == nullptr || tracing::state.on || s.fn.function_trace_flags() != 0 ||
        !stack::room_for(2, args + callee->room)) [[unlikely]]
        return function_step(s.fn, cache, code, pos, s, s.target.word, true);
    // Copied: an argument may set the word, run the step again or collect;
    // the value called, rooted below the frame, keeps its nodes.
    const Cell fn = s.fn;
    const Cell word = s.target.word;
    const std::int32_t end = s.tail;
    const Cell body = callee->body;
    const NodeId fctx = callee->fctx;
    const bool slots = callee->slots;
    Cell* const caller_base = stack::base();
    *start_top = fn;  // the result replaces it
    stack::push_frame_over(word, stack::FrameType::function, own_frame, args, args);
    const std::int32_t next =
        step_arguments(fn, cache, code, pos + 1, end, shape_at(cache).positional, s, word, false);
    if (pending) return next;
    if (slots) push_slots(cache);
    if (tracing::state.on) [[unlikely]] {  // an argument switched it on
        tracing::trace(Event::call, code, next, &word, &fn);
        call_function_i(fn, word.word_context(), word, 0);
        if (pending) return next;
        return end_call_step(code, next, end, start_top, pos, word);
    }
    Cell* const slots_end = stack::top();
    bool live;  // the body's plan held by the step, live
    const Step* const lone = lone_step_of(body, body_plan(s), live);
    return framed_body<BodyEntry::lone, true>(s, word, body, lone, live, fctx, args, slots_end, start_top, code,
                                              next, end, pos, caller_base);
}

//
// into_word: a value_only call made for a set-word step of it
// (run_set_value_call), step, at its set-word's index: the value stored
// into the word's slot too, one call less for the loop passes that run
// such steps. Returns the index after the call, or -1 (misses counted).
// or_call: a call step's own (run_function_call): where it would give way,
// run_call makes the call, so that the step's call takes no hop through a
// function of its own to fall back.
__attribute__((noinline)) void store_set_value(const Step& s, Cell* start_top);
std::int32_t run_call(const Step& s, NodeId code, std::int32_t pos);
template <bool value_only = false, bool reads_only = false, bool into_word = false>
__attribute__((noinline)) std::int32_t run_direct_function(const Step& step, NodeId code, std::int32_t at,
                                                           bool or_call = false) {
    if constexpr (into_word) {
        if (step.frameless_misses >= 4) return -1;  // its callee's body is no lone value
    }
    const Step& s = into_word ? *step.args[0] : step;
    const std::int32_t pos = into_word ? at + 1 : at;  // the call follows the set-word
    if constexpr (value_only) {
        if (operator_after_direct(s, code)) return -1;
    }
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;  // the frame's base, above the function's cell
    const Cell* p;
    Callee found;
    const Callee* const callee = current_callee(s, p, found);
    if (callee == nullptr) [[unlikely]]
        return !value_only && or_call ? run_call(step, code, at) : -1;
    const NodeId cache = callee->shape;
    // Room for the frame and every slot, the arguments among them (the
    // shape's cells count them, the function being the one decoded): the
    // walker raises the overflow, where the bound must match its own.
    if (!stack::room_for(2, args + callee->room) || !direct_values<value_only ? 3 : 2>(s, code, args)) [[unlikely]]
        return !value_only && or_call ? run_call(step, code, at) : -1;
    const bool slots = callee->slots;
    const NodeId fctx = callee->fctx;
    const Cell word = s.target.word;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    // The body cell, copied: nothing allocates before the body runs.
    const Cell body = callee->body;
    bool live;  // the body's plan held by the step, live
    const Step* const lone = lone_step_of(body, body_plan(s), live);
    if constexpr (value_only) {
        // A body that is itself a set-word of a call would make one more
        // call with no frame: calls without frames nest at most two deep
        // (a pure call's body may call one whose body only reads), so that
        // recursion always meets the frame stack's bound.
        if (lone == nullptr || lone->lone != Step::Lone::value || lone->kind == StepKind::set_call ||
            (reads_only && !reads_only_value(*lone))) {
            if constexpr (into_word) {
                if (live) ++step.frameless_misses;
                return -1;
            }
            return live ? body_not_lone : body_not_planned;
        }
    }
    // The value called, rooted here below the frame; the result replaces it.
    // A call with no frame (value_only) neither collects nor leaves it there.
    if constexpr (!value_only) *start_top = *p;
    stack::set_top(args + s.argc);
    if (slots) push_slots(cache);
    Cell* const slots_end = stack::top();
    [[maybe_unused]] bool done = false;  // into_word: the value computed
    if (lone != nullptr && lone->lone == Step::Lone::value) {
        // A body whose lone value neither calls nor raises (a + b - 1): its
        // words read the slots through the context, and nothing could see
        // the function's frame, so none is pushed.
        const ValueStorageScope storage(fctx, static_cast<std::int32_t>(stack::index_of(args)));
        const NodeId body_code = body.series_node();
        // A simple value goes straight into the cell above the slots, where
        // run_value_step would push it; reads_only: the other value is a
        // reading leaf's call (reads_only_value).
        bool ran;
        // (A pure call's value, made by the other calls with no frame, keeps
        // run_value: its code is laid out for the lone values it tries.)
        if (lone->kind == StepKind::simple)
            ran = (!value_only || into_word) && lone->infix_count != 0
                      ? body_infix_value(*lone, cell_at(body_code, 0), *slots_end, fctx, args)
                      : run_value(*lone, cell_at(body_code, 0), *slots_end, true);
        else if constexpr (reads_only) ran = lone->leaf_misses < leaf_tries && run_lone_leaf(*lone, body_code);
        else if constexpr (value_only) ran = lone_value_out(*lone, body_code);
        else ran = run_lone_value(*lone, body_code);
        if (ran) {
            *start_top = slots_end[0];
            stack::set_top(start_top + 1);
            if constexpr (into_word) {
                done = true;  // stored once the caller's values are back
            } else {
                if constexpr (value_only) return next;
                return operators_after_direct(s, code, next, end, start_top, pos);  // no code ran
            }
        }
    }
    if constexpr (into_word) {
        if (done) {
            Cell* const slot = read_word(step.target);
            if (slot != nullptr && !start_top->is(TypeId::unset)) context::store_value(*slot, *start_top);
            else store_set_value(step, start_top);
            return next;
        }
    }
    if constexpr (value_only) {
        stack::set_top(start_top);  // given way, the slots dropped
        return -1;
    }
    return framed_body<BodyEntry::lone_in_place>(s, word, body, lone, live, fctx, args, slots_end, start_top, code,
                                                 next, end, pos);
}

// The end of a block run by lone_entry that grew while its step ran: the
// call's value at start_top becomes the first expression's, under the saved
// current-code cell, and the block's loop goes on from next as the walker's.
__attribute__((noinline)) void rest_of_block(const Cell& blk, std::int32_t next, Cell* start_top,
                                             bool into_caller);

// The exit event of a block whose value is value, when tracing began inside it.
__attribute__((noinline)) void trace_block_exit(NodeId code, const Cell& value_in) {
    const Cell value = value_in;
    tracing::trace_event(Event::exit, code, tail_of(code), nullptr, &value);
}

// run_direct_function of a step whose callee's body is one branch.
__attribute__((noinline)) std::int32_t run_branch_function(const Step& s, NodeId code, std::int32_t pos);
// A direct call step s of a function! run as run_direct_function runs it,
// by the code made for its callee's kind of body (Step::held).
[[gnu::always_inline]] inline std::int32_t direct_function(const Step& s, NodeId code, std::int32_t pos) {
    return s.held == nullptr ? run_direct_function(s, code, pos) : run_branch_function(s, code, pos);
}

// A block whose live plan has one step from its head to its tail that gives
// way before anything that could raise (lone_entry_step): a direct call of a
// function! (run_direct_function) or a branch on a simple condition
// (run_branch), run with no block entry of its own (no current-code switch,
// no safe points), its value left as the block's. Nothing the step does
// before it runs a block or a body reads the current code, tracing is off,
// the block (blk, a copy: the step may move the code it stands in) is rooted
// by whatever holds it for the caller, and the blocks the step runs take
// their own safe points. The plan is not held: the step is not read once it
// runs code, as that may drop the plan. False, having done nothing, when
// the step gives way.
// in_place: a branch is run inline (a function's body, its call's hot path),
// a call by run_direct_function, whose code it is part of.
template <bool in_place = false>
__attribute__((always_inline)) inline bool lone_entry(const Cell& blk, NodeId code, std::int32_t pos,
                                                      const Step& s, bool into_caller) {
    Cell* const start_top = stack::top();
    const std::int32_t next = s.kind == StepKind::call ? (in_place ? run_direct_function(s, code, pos)
                                                                   : direct_function(s, code, pos))
                              : in_place              ? branch_in_place(s, code)
                                                      : run_branch(s, code);
    if (next < 0) return false;
    if (pending) return true;
    if (next < tail_of(code)) [[unlikely]] {  // the step made the block longer
        rest_of_block(blk, next, start_top, into_caller);
        return true;
    }
    if (tracing::wanted(Event::exit)) [[unlikely]]  // tracing began inside the step, as end_block traces it
        trace_block_exit(code, *start_top);
    if (into_caller) stack::set_result_only(*start_top);
    return true;
}

__attribute__((noinline)) bool lone_value_out(const Step& s, NodeId code) { return run_lone_value(s, code); }

// framed_body's run of a function's body whose lone step b is a branch,
// its condition cond computed and its block chosen with no frame
// (branch_unframed), the function's cell, arguments and slots on the stack
// below at: the function's frame over them, the chosen block run as
// lone_entry and branch_in_place run it, the value left in the frame's
// result slot. False where an exit other than a return or exit goes on.
__attribute__((always_inline)) inline bool framed_branch_body(const Step& b, const Cell& body, const Cell* cells,
                                                              Cell* at, const Cell& cond, std::int32_t chosen,
                                                              const Step* lone, bool chosen_live, const Cell& word,
                                                              Cell* args) {
    stack::push_frame_over(word, stack::FrameType::function, own_frame | stack::Frame::body_flag, args, at);
    std::uint32_t caught = 0;
    try {
        const NodeId body_code = body.series_node();
        const std::int32_t after = b.next;
        // A lone value that is no simple one runs under the function's
        // frame only, as branch_in_place runs it.
        bool framed = false;  // the branch ran under the native's frame, popped untraced
        if (lone == nullptr || lone->lone != Step::Lone::value || lone->kind == StepKind::simple ||
            !run_lone_value(*lone, cells[b.blocks[chosen]].series_node())) {
            branch_framed<false>(b, body_code, after, cells, at, cond, chosen, lone, chosen_live);
            framed = true;
        }
        if (pending == 0) {  // lone_entry's end of the body
            if (after < tail_of(body_code)) [[unlikely]] {  // the step made the block longer
                if (framed && tracing::state.on) trace_native_return(body_code, after, at);
                rest_of_block(body, after, at, true);
            } else {
                if (tracing::state.on) [[unlikely]] {  // switched on inside the step
                    if (framed) trace_native_return(body_code, after, at);
                    if (tracing::wanted(Event::exit)) trace_block_exit(body_code, *at);
                }
                stack::set_result_only(*at);
            }
        }
    } catch (const runtime::Thrown& thrown) {  // see run_body
        if (thrown.value != runtime::thrown_return && thrown.value != runtime::thrown_exit) throw;
        caught = thrown.value;
    }
    return body_ended(caught, word);
}

// Whether argument_value of a, given the called function's frame, reads
// none of the function's slots through its context (StorageScope): its
// head a literal or a word of a context (a function's through the frame),
// none or one operator, whose word and right operand (a literal or a word)
// are of contexts whose values are not on the stack; no word after it.
inline bool reads_through_frame(const Step& a) {
    const auto bound = [](const Operand& o) { return o.word.word_context() != 0; };
    const auto off_stack = [&](const Operand& o) { return !o.on_stack && bound(o); };
    if (a.after.kind == Operand::Kind::word || a.infix_count > 1) return false;
    if (a.head.kind != Operand::Kind::literal && (a.head.kind != Operand::Kind::word || !bound(a.head))) return false;
    if (a.infix_count == 0) return true;
    const Infix& f = a.infix[0];
    return off_stack(f.oper) &&
           (f.right.kind == Operand::Kind::literal || (f.right.kind == Operand::Kind::word && off_stack(f.right)));
}

// BranchHeld::frame_reads of held, not yet known, for its branch b: known
// once the lone steps of the blocks b may choose are held (then
// branch_unframed<true> reads no other, and of a block only its lone
// step's simple value).
__attribute__((noinline)) void find_frame_reads(BranchHeld& held, const Step& b) {
    const bool both = b.native == natives::Native::either;
    if (held.lone[0] == nullptr || (both && held.lone[1] == nullptr)) {
        ++held.frame_reads;  // past frame_reads_tried runs, not looked for again
        if (held.frame_reads == BranchHeld::frame_reads_tried) held.frame_reads = BranchHeld::frame_reads_not;
        return;
    }
    const auto lone_reads = [](const Step& l) {
        return l.lone != Step::Lone::value || l.kind != StepKind::simple || reads_through_frame(l);
    };
    // (the branch's own word is read as holds_decoded reads it)
    held.frame_reads = !b.target.on_stack && reads_through_frame(b) && lone_reads(*held.lone[0]) &&
                               (!both || lone_reads(*held.lone[1]))
                           ? BranchHeld::frame_reads_only
                           : BranchHeld::frame_reads_not;
}

// Whether the condition of the branch b is a word compared with one
// operator, as n < 2 or b = 0 (compared_truth computes it), and the native
// takes a logic!.
inline bool integer_comparison(const Step& b) {
    if (b.infix_count != 1 || b.head.kind != Operand::Kind::word || !has_type(b.types[0], TypeId::logic)) return false;
    const FastOp k = b.infix[0].k;
    return k != FastOp::none && !arithmetic(k);
}

// The truth of the condition of b, a branch whose condition is
// integer_comparison's, where both operands are integer!s: 1 or 0 as the
// native would take the logic! that branch_condition computes (the native
// and the operator still the ones decoded, the word after the blocks no
// operator), with no logic! made; -1 for anything else, nothing done that
// branch_condition would not do again. The head word is read as
// argument_value reads it.
__attribute__((always_inline)) inline std::int32_t compared_truth(const Step& b, const Cell* cells,
                                                                  FrameReads& frame) {
    if (!holds_decoded(b.target, b.fn)) return -1;
    const Cell* p;
    if (b.head.on_stack) {
        if (!frame.slot(b.head, p)) return -1;
    } else if ((p = read_word(b.head)) == nullptr) {
        return -1;
    }
    if (!p->is(TypeId::integer)) return -1;
    const Infix& f = b.infix[0];
    if (!holds_decoded(f.oper, f.op)) return -1;
    std::int64_t r;
    if (f.int_literal) {
        r = f.literal;
    } else {
        Cell read_right;
        const Cell* const q = right_operand(f.right, cells, read_right);
        if (q == nullptr || !q->is(TypeId::integer)) return -1;
        r = q->int_value();
    }
    if (!branch_ends_here(b)) return -1;
    return compare_integers(f.k, p->int_value(), r) ? 1 : 0;
}

// Whether the direct call s takes one integer!, given by a word and an
// arithmetic operator on an integer literal, as fib n - 1 (integer_argument
// computes it).
inline bool integer_operand(const Step& s) {
    if (s.argc != 1 || !has_type(s.types[0], TypeId::integer)) return false;
    const Step& a = *s.args[0];
    return a.kind == StepKind::simple && a.infix_count == 1 && a.head.kind == Operand::Kind::word &&
           arithmetic(a.infix[0].k);
}

// direct_values of s, a call whose argument is integer_operand's, where its
// word holds an integer! and its literal is one: computed into args[0] as
// one_operator computes it, checked as direct_value checks it (the type
// needs no look). False where anything differs, nothing done that
// direct_values would not do again.
__attribute__((always_inline)) inline bool integer_argument(const Step& s, NodeId code, Cell* args) {
    if (memory::buffer(code)->stamp != s.stamp || tracing::state.on) return false;
    const Step& a = *s.args[0];
    const Cell* const p = read_word(a.head);
    if (p == nullptr || !p->is(TypeId::integer)) return false;
    const Infix& f = a.infix[0];
    if (!f.int_literal || !holds_decoded(f.oper, f.op)) return false;
    std::int64_t v;
    if (!arithmetic_result(f.k, p->int_value(), f.literal, v)) return false;
    integer_after(args[0], *p, static_cast<std::int32_t>(v));
    return (s.after_checks & 1u) == 0 || branch_ends_here(a);
}

// The end of a StorageScope whose start was made by StorageScope::swap
// (saved: the index it replaced).
class StorageRestore {
public:
    StorageRestore(NodeId ctx, std::int32_t saved) : ctx_(ctx), saved_(saved) {}
    ~StorageRestore() { StorageScope::swap(ctx_, saved_); }
    StorageRestore(const StorageRestore&) = delete;
    StorageRestore& operator=(const StorageRestore&) = delete;

private:
    NodeId ctx_;
    std::int32_t saved_;
};

// run_direct_function of a direct call step s whose callee's body is one
// branch on a simple condition (`either n < 2 [n] [...]`, Step::held),
// in code of its own, whose hot path keeps its registers: the arguments and
// slots as run_direct_function makes them, then the branch's condition
// computed with no frame, its words reading the slots through the context.
// No block to run, or a chosen block whose lone simple value is computed so,
// gives the call's value with no frame at all, as nothing could see one (no
// code ran); any other block runs under the function's frame, then the
// native's, as framed_body and branch_in_place run it. Any other body, or a
// branch that would give way, goes to run_direct_function, nothing done
// here, and a planned body of another kind marks the step general.
__attribute__((noinline, flatten)) std::int32_t run_branch_function(const Step& s, NodeId code, std::int32_t pos) {
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;  // the frame's base, above the function's cell
    const Cell* p;
    Callee found;
    const Callee* const callee = current_callee(s, p, found);
    if (callee == nullptr) return -1;
    const Cell body = callee->body;  // copied: nothing allocates before the body runs
    const NodeId body_code = body.series_node();
    // The step's callee's body as an earlier run found it, while no trusted
    // stamp moved (BranchHeld); else its branch step looked up and held.
    BranchHeld* held = nullptr;
    const Step* b;
    if (callee == &s.callee && s.held->drops == memory::stamp_drops && s.held->body == body_code) [[likely]] {
        held = s.held;
        b = held->branch;
    } else {
        bool live;
        b = lone_step_of(body, body_plan(s), live);
        if (b == nullptr || b->kind != StepKind::branch || b->lone != Step::Lone::entry) [[unlikely]] {
            if (live) s.held = nullptr;  // general from now on
            return run_direct_function(s, code, pos);
        }
        if (callee == &s.callee) {
            held = s.held;
            *held = BranchHeld{memory::stamp_drops, b, {nullptr, nullptr}, {nullptr, nullptr}, body_code};
            held->compares = integer_comparison(*b);
            held->int_argument = integer_operand(s);
        }
    }
    // The room for the frame and every slot (run_direct_function's) and for
    // the branch's condition under the frame (branch_condition<3>'s past
    // slots that fit in the frame's room) in one test; where it fails,
    // run_direct_function finds which one does.
    Cell* const room_end = args + callee->room;
    if (!stack::room_for(3, room_end + 2)) [[unlikely]]
        return run_direct_function(s, code, pos);
    if (!(held != nullptr && held->int_argument && integer_argument(s, code, args)) &&
        !direct_values<3>(s, code, args))
        return -1;
    const NodeId fctx = callee->fctx;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    stack::set_top(args + s.argc);
    if (callee->slots) push_slots(callee->shape);
    Cell* const at = stack::top();  // the slots' end, where the branch's value goes
    const Cell* const cells = cell_at(body_code, 0);
    Cell cond;
    std::int32_t chosen = -1;
    const Step* lone = nullptr;
    bool chosen_live = false;
    const Cell word = s.target.word;
    Cell* const caller_base = stack::base();
    enum class Ran : std::uint8_t { framed, unframed, given_way } ran = Ran::framed;
    {
        // The slots read through the context, with no frame first, then
        // under the frame (framed_body's scope), the values of fctx pointed
        // at args meanwhile (StorageScope); with no frame, only where held
        // has not found that the reads there are all through the frame.
        const bool frame_only = held != nullptr && held->frame_reads == BranchHeld::frame_reads_only;
        std::int32_t saved = 0;  // the index the values of fctx had
        if (!frame_only) {
            if (held != nullptr && held->frame_reads < BranchHeld::frame_reads_tried) [[unlikely]]
                find_frame_reads(*held, *b);  // for the runs after this one
            saved = StorageScope::swap(fctx, static_cast<std::int32_t>(stack::index_of(args)));
        }
        FrameReads frame{fctx, args};  // the slots, at args
        // The condition's truth, straight from its integers where it
        // compares two (held->compares), else from its value; -1 for an
        // unset one, which the native tests under its frame.
        std::int32_t truth = -1;
        if (at + 4 > room_end && !stack::room_for(3, at + 6)) [[unlikely]] {
            ran = Ran::given_way;
        } else if (held != nullptr && held->compares && (truth = compared_truth(*b, cells, frame)) >= 0) {
            logic::make_at(cond, truth != 0);
        } else if (!branch_condition<0>(*b, cells, at, cond, &frame)) [[unlikely]] {  // as under the function's frame
            ran = Ran::given_way;
        } else if (!cond.is(TypeId::unset)) {
            truth = logic::false_result_q(cond) ? 0 : 1;
        }
        if (truth >= 0 &&
            branch_unframed_truth<true>(*b, cells, at, truth != 0, chosen, lone, chosen_live, held, &frame))
            ran = Ran::unframed;
        if (ran != Ran::framed) {
            if (!frame_only) StorageScope::swap(fctx, saved);
        } else {
            if (frame_only) saved = StorageScope::swap(fctx, static_cast<std::int32_t>(stack::index_of(args)));
            const StorageRestore storage(fctx, saved);
            // A lone step taken from held: the block runs by its ref, live
            // while it holds the same plan, found so at this count of drops;
            // else looked up.
            if (lone != nullptr && !chosen_live) {
                const PlanRef& ref = b->plans[chosen];
                chosen_live = ref.plan == held->plans[chosen] && ref.drops == memory::stamp_drops;
                if (!chosen_live) [[unlikely]]
                    lone = lone_step_of(cells[b->blocks[chosen]], ref, chosen_live);
            }
            *start_top = *p;  // the value called, rooted below the frame; the result replaces it
            if (!framed_branch_body(*b, body, cells, at, cond, chosen, lone, chosen_live, word, args))
                return next;  // an exit other than a return goes on
        }
    }
    if (ran == Ran::unframed) {
        *start_top = *at;
        stack::set_top(start_top + 1);
        return operators_after_direct(s, code, next, end, start_top, pos);  // no code ran
    }
    if (ran == Ran::given_way) [[unlikely]] {
        stack::set_top(start_top);
        return run_direct_function(s, code, pos);  // its body's entry makes the walker's call
    }
    function_returned(caller_base, args, code, next, word, start_top);
    return operators_after_call(code, next, end, start_top, pos);
}

// A native call step with a leaf, not direct (run_direct_call has those),
// whose positional arguments are all decoded, each a simple value or a call
// that pure_call computes (poke b i pick c j, append out first x, remove
// find b v: decode_native tells such a call by its leaf_misses), run with no
// frame: its arguments computed as pure_call computes them, then its leaf,
// its value left where the native's cell would have stood, then the
// operators after it. Nothing before the leaf could be seen (the arguments
// only read, and raise nothing), and the leaf does its case whole or
// declines having done nothing; so -1, with nothing done that could be
// seen, gives way to the framed call, which computes the arguments again.
// A call argument ends where it was decoded to only when no operator
// follows it there (the walker would take it). The room asked for is
// pure_value's, more than the framed call takes.
__attribute__((noinline)) std::int32_t run_leaf_arguments(const Step& s, NodeId code, std::int32_t pos) {
    Cell* const start_top = stack::top();
    if (tracing::state.on || !stack::room_for(16, start_top + 48) || memory::buffer(code)->stamp != s.stamp)
        return -1;
    const std::int32_t end = s.tail;
    for (std::int32_t i = 0; i < s.argc; ++i) {
        const Step& a = *s.args[i];
        if (a.kind != StepKind::simple && operator_after(code, a.next, end)) return -1;
    }
    const std::int32_t next = s.args[s.argc - 1]->next;
    Cell out;
    if (!(s.mixed_arguments ? mixed_leaf_call(s, code, out) : pure_call(s, code, out, 0))) {
        ++s.leaf_misses;
        return -1;
    }
    s.leaf_misses = 0;
    *start_top = out;
    stack::set_top(start_top + 1);
    return operators_after_call(code, next, end, start_top, pos);
}

std::int32_t run_pure_any_all(const Step& s, NodeId code);
std::int32_t run_case(const Step& e, NodeId code);

// A native call step (decode_native) as call_plain and fetch_plain make it,
// with the entry and the arguments' types taken from the step: the frame
// first, then each argument from its decoded step or, where none runs, as
// fetch_plain_argument fetches it. Gives way to run_call, nothing done, when
// the word holds another value or tracing is on.
std::int32_t run_call(const Step& s, NodeId code, std::int32_t pos);
// step_arguments of a native call step s of fn (shape cache, plain,
// positional of them) from code at pos: each argument by its step where it
// runs, a simple value pushed as step_argument pushes it, a call or a chain
// run by its step, else fetched as fetch_step_argument fetches it; each
// taken by its step checked by the type bits its decode took from its
// typeset. The code's stamp and tracing are looked at before the first
// step and again only after code ran (a call, a fetch): a simple value
// runs none. The index after them; an exit may be pending.
__attribute__((always_inline)) inline std::int32_t native_step_arguments(const Step& s, const Cell& fn, NodeId cache,
                                                                        NodeId code, std::int32_t pos,
                                                                        std::int32_t end, std::int32_t positional,
                                                                        const Cell& word) {
    std::int32_t at = pos;
    bool looked = false;  // the stamp and tracing looked at since code last ran
    for (std::int32_t i = 0; i < positional; ++i) {
        std::int32_t next = -1;
        if (i < s.argc && (looked || (memory::buffer(code)->stamp == s.stamp && !tracing::state.on))) {
            const Step& a = *s.args[i];
            if (a.arg_at == at) {
                if (a.kind == StepKind::simple) {
                    Cell* const top = stack::top();
                    const Cell* const cells = cell_at(code, 0);
                    if (a.infix_count == 0 ? stack::room_for(2, top + 4) && lone_value(a, cells, *top, true)
                                           : run_value(a, cells, *top, true)) {
                        stack::push_slot();
                        next = a.next;
                        looked = true;
                    }
                } else {
                    next = run_call_step(a, code, at);  // a call, a chain
                    looked = false;
                }
            }
        }
        if (next < 0) {
            at = fetch_step_argument(fn, cache, i, code, at, end, word);
            looked = false;
            if (pending) return at;
            continue;
        }
        at = next;
        if (pending) return at;
        const Cell& value = *(stack::top() - 1);
        if (!has_type(s.types[i], value.type())) check_argument(fn, word, shape_cells(cache)[i], value);
    }
    return at;
}

__attribute__((always_inline)) inline std::int32_t native_call_run(const Step& s, NodeId code, std::int32_t pos) {
    // An all or any computed with no frame where it can be (run_pure_any_all),
    // a case whose conditions can be (run_case): the native calls decoded
    // with a native of their own (decode_any_all, decode_case), but for a
    // while's (run_direct_call's)
    if (s.native != natives::Native::either && s.frameless_misses < pure_tries) [[unlikely]] {
        const std::int32_t next = s.native == natives::Native::case_ ? run_case(s, code)
                                  : s.pure && s.leaf == nullptr     ? run_pure_any_all(s, code)
                                                                    : -1;
        if (next >= 0) return next;
    }
    if (!holds_decoded(s.target, s.fn) || tracing::state.on) return run_call(s, code, pos);
    const Cell fn = s.fn;  // the word may be set by an argument: the value called stays
    const Cell word = s.target.word;
    const NodeId cache = built_shape(fn);
    const std::int32_t end = s.tail;
    Cell* const start_top = stack::top();
    stack::push(fn);  // the result replaces it
    stack::push_frame(&word, stack::FrameType::call, own_frame);
    // A native call step is decoded for a fetchable shape only (decode_call),
    // and fn is the value decoded.
    const std::int32_t positional = shape_at(cache).positional;
    const std::int32_t at = shape_at(cache).plain
                                ? native_step_arguments(s, fn, cache, code, pos + 1, end, positional, word)
                                : quoted_arguments(fn, cache, code, pos + 1, end, positional, s, word);
    if (pending) return at;
    tracing::trace(Event::call, code, at, &word, &fn);
    if (s.action_entry != nullptr) s.action_entry(nullptr);  // no refinement (run_direct_call)
    else s.native_entry(false, no_refinements.data());
    if (pending) return at;
    return end_call_step(code, at, end, start_top, pos, word);
}

// native_call_run, an error its try takes caught as run_chain catches one.
__attribute__((noinline)) std::int32_t run_native_call(const Step& s, NodeId code, std::int32_t pos) {
    try {
        return native_call_run(s, code, pos);
    } catch (const PendingError& e) {
        pend_error(e);
        return pos + 1;
    }
}

// A branch step whose condition is a call, as run_native_call calls its
// native: the frame first (errors in the condition's call count it), the
// condition by its step (or fetched, when the step gives way) and checked
// against the native's typeset. Then, while the code is as decoded, tracing
// off and the word after the blocks no operator, the chosen block run by its
// kept plan, as run_branch runs it, with no entry to the native and no
// argument pushed for it; else the rest of the call as run_native_call
// makes it.
//
// A condition that an action's leaf computes, a chain or a pure call
// computed with no frame (pure_chain_value, pure_value), or a call of a
// function whose body is a lone value (function_condition), with a false
// branch or one of a lone step (run_lone_step) chosen, needs no frame at
// all: none can raise, run code or reach a safe point, so nothing could see
// the frame.
bool frameless_condition(const Step& s, NodeId code, Cell* start_top, Cell& cond);
// A branch's condition, a chain that may be computed with no frame, so
// computed (pure_chain_value) into cond; false when it cannot be. Once the
// chain's tries are over, the branch tries its condition no more.
__attribute__((always_inline)) inline bool chain_condition(const Step& s, NodeId code, Cell& cond) {
    const Step& c = *s.args[0];
    if (pure_chain_value(c, code, cond)) return true;
    if (c.frameless_misses >= 4) s.condition = Step::Condition::none;
    return false;
}
// A branch's condition that its leaf computes (Step::Condition::leaf):
// the arguments computed above start_top as a direct call computes them,
// then the leaf, its value into cond. False, having done nothing that could
// be seen, when either gives way. Out of line, with the calls of one or two
// arguments (if pick b i, unless find b v) computed with no loop: the
// branch's registers stay its own.
__attribute__((noinline)) bool leaf_condition(const Step& c, NodeId code, Cell* start_top, Cell& cond) {
    // The room asked for here holds direct_arguments' too.
    if (!holds_decoded(c.target, c.fn) || !stack::room_for(4, start_top + c.argc + 8) ||
        !direct_values<3>(c, code, start_top + 1) || !c.leaf(start_top + 1))
        return false;
    cond = start_top[1];
    return true;
}
// run_branch_call's chosen block body, whose plan ref holds live for it,
// its head before the plan's tail and its step there none of a lone block:
// run as the native's run of it below runs it, with no second look at the
// ref. The condition stood at start_top; the block stands there while it
// runs, under the native's flat frame.
__attribute__((noinline)) std::int32_t branch_entered(const Cell& body_in, const PlanRef& ref, const Cell& word,
                                                      NodeId code, std::int32_t next, std::int32_t end,
                                                      Cell* start_top, std::int32_t pos) {
    const Cell body = body_in;
    stack::push(body);  // the top is start_top
    stack::push_flat_frame(word, own_frame);
    eval_block_entered(body, ref, true, false);
    if (pending) return next;
    stack::pop_flat_frame();
    tracing::trace(Event::return_, code, next, &word, start_top + 1);
    start_top[0] = start_top[1];
    stack::set_top(start_top + 1);
    return operators_after_call(code, next, end, start_top, pos);
}
__attribute__((noinline)) std::int32_t run_branch_call(const Step& s, NodeId code, std::int32_t pos) {
    if (!holds_decoded(s.target, s.fn) || tracing::state.on) return -1;
    const NodeId cache = built_shape(s.fn);
    if (cache == 0) return -1;
    const Cell fn = s.fn;  // the condition may set the word: the value called stays
    const Cell word = s.target.word;
    const std::int32_t end = s.tail;
    Cell* const start_top = stack::top();
    const Step& c = *s.args[0];
    Cell leaf_cond;
    bool leafed = false;
    // Room for all the walker would push (this frame, the call's, their
    // cells), so that the overflow is raised where it always was.
    if (c.arg_at == pos + 1 && s.condition != Step::Condition::none &&
        (s.condition == Step::Condition::leaf    ? leaf_condition(c, code, start_top, leaf_cond)
         : s.condition == Step::Condition::chain ? chain_condition(s, code, leaf_cond)
                                                 : frameless_condition(s, code, start_top, leaf_cond))) {
        leafed = true;
        if (!leaf_cond.is(TypeId::unset) && has_type(s.types[0], leaf_cond.type()) && branch_ends_here(s)) {
            const bool truth = !logic::false_result_q(leaf_cond);
            const bool run = s.native == natives::Native::unless ? !truth : s.native == natives::Native::if_ ? truth : true;
            const std::int32_t chosen = s.native == natives::Native::either && !truth ? 1 : 0;
            const std::int32_t next = s.next;
            if (!run) {
                *start_top = none::value;
                stack::set_top(start_top + 1);
                return operators_after_call(code, next, end, start_top, pos);
            }
            const Cell& body = *cell_at(code, s.blocks[chosen]);
            const NodeId body_code = body.series_node();
            const PlanRef& ref = s.plans[chosen];
            if (held_live(ref, body_code) && !tracing::state.on) {
                stack::set_top(start_top);
                const std::int32_t head = body.series_head();
                const Plan& plan = *ref.plan;
                if (run_lone_step(plan, body_code, head)) return operators_after_call(code, next, end, start_top, pos);
                // A block of more than a lone step, its plan found live just
                // now (nothing ran since): entered at once under the
                // native's flat frame, as the native's own run below would
                // enter it after its second look at the ref.
                if (head < plan.tail) {
                    const Step* const first = plan.at[static_cast<std::size_t>(head)];
                    if (first != nullptr && first->lone == Step::Lone::chain && run_lone_chain(*first, body_code))
                        return operators_after_call(code, next, end, start_top, pos);
                    if (first == nullptr || first->lone == Step::Lone::no || first->lone == Step::Lone::chain)
                        return branch_entered(body, ref, word, code, next, end, start_top, pos);
                }
            }
        }
    }
    stack::set_top(start_top);
    stack::push(fn);  // the result replaces it
    // The native's frame, flat while the condition is computed where a
    // frame of its own would have it as its first argument: one with its
    // base is pushed only for the native's own call.
    stack::push_flat_frame(word, own_frame);
    std::int32_t at;
    if (leafed) {  // taken where run_direct_call would have left it
        stack::push(leaf_cond);
        at = c.next;
        const Cell& e = shape_cells(cache)[0];
        if (!typeset::contains(e, leaf_cond.type())) check_argument(fn, word, e, leaf_cond);
    } else {
        at = step_arguments<false>(fn, cache, code, pos + 1, end, 1, s, word, false);
        if (pending) return at;
    }
    if (at == s.blocks[0] && memory::buffer(code)->stamp == s.stamp && !tracing::state.on && branch_ends_here(s)) {
        // The native's test under its frame (either raises on unset), the
        // chosen block run from the code with the frame flat, rooted where
        // the native stood; the value left as end_call leaves a call's.
        const std::int32_t chosen = branch_chosen(s.native, start_top[1]);
        const std::int32_t next = s.next;
        if (chosen >= 0) {
            start_top[0] = *cell_at(code, s.blocks[chosen]);
            stack::set_top(start_top + 1);
            const Cell body = start_top[0];
            run_block_ref(body, s.plans[chosen], false);
            if (pending) return next;
        } else {
            start_top[1] = none::value;
        }
        stack::pop_flat_frame();
        tracing::trace(Event::return_, code, next, &word, start_top + 1);
        start_top[0] = start_top[1];
        stack::set_top(start_top + 1);
        return operators_after_call(code, next, end, start_top, pos);
    }
    stack::pop_flat_frame();  // the native is called: its frame with its base over the condition
    stack::set_top(start_top + 1);
    stack::push_frame(&word, stack::FrameType::call, own_frame);
    stack::set_top(start_top + 2);
    const std::int32_t count = s.native == natives::Native::either ? 2 : 1;
    const bool plain = shape_at(cache).plain;
    for (std::int32_t i = 1; i <= count; ++i) {
        at = plain ? fetch_evaluated_argument(fn, cache, i, code, at, end, word)
                   : fetch_plain_argument(fn, cache, i, code, at, end, word);
        if (pending) return at;
    }
    at = finish_fetch(fn, code, at, word, true, 0, no_refinements.data());
    if (pending) return at;
    return end_call_step(code, at, end, start_top, pos, word);
}

// A call step's call of a routine! of plain shape, as call_value_i makes it:
// the frame, the arguments as fetch_plain fetches them, the routine's code.
__attribute__((noinline)) std::int32_t call_routine_step(const Cell& fn_in, NodeId cache, NodeId code,
                                                         std::int32_t pos, const Step& call) {
    const Cell fn = fn_in;  // the word may be set by an argument: the value called stays
    const Cell word = call.target.word;
    const std::int32_t end = call.tail;
    Cell* const start_top = stack::top();
    stack::push(fn);  // the result replaces it
    stack::push_frame(&word, stack::FrameType::call, own_frame);
    const std::int32_t at = fetch_plain(fn, cache, code, pos + 1, end, word, &call);
    if (pending) return at;
    call_routine(fn);
    if (pending) return at;
    return end_call_step(code, at, end, start_top, pos, word);
}

// A call step: the word must still hold a function of plain shape. A
// function! is called by call_function_step, a routine! by
// call_routine_step, a native or action by call_plain.
__attribute__((noinline)) std::int32_t run_call(const Step& s, NodeId code, std::int32_t pos) {
    // The function! the step was decoded for (decode_function) while its
    // word holds it, as holds_decoded finds it, with one read of the word
    // where the bindings version does not tell: a call whose argument is a
    // call (push-disk pop-disk-from a b). Another value is called below.
    const Cell* p = nullptr;
    if (s.fn.is(TypeId::function) &&
        (s.target.version == context::bindings_version ||
         ((p = read_word(s.target)) != nullptr && same_cell(*p, s.fn)))) {
        if (p != nullptr && s.target.versioned) s.target.version = context::bindings_version;
        const NodeId cache = built_shape(s.fn);
        if (cache != 0 && shape_at(cache).fetchable) return decoded_function_step(s, cache, code, pos);
    }
    if (p == nullptr && (p = read_word(s.target)) == nullptr) return -1;
    const TypeId t = p->type();
    if (!is_function_type(t)) return -1;
    const NodeId cache = step_shape(*p);
    if (cache == 0 || !shape_at(cache).fetchable) return -1;
    if (t == TypeId::function) return call_function_step(*p, cache, code, pos, s, s.target.word);
    if (t == TypeId::routine) return call_routine_step(*p, cache, code, pos, s);
    const std::int32_t end = s.tail;
    Cell* const start_top = stack::top();
    const Cell word = s.target.word;
    const std::int32_t next = call_plain(*p, cache, code, pos + 1, end, true, word, &s);
    if (pending) return next;
    return operators_after_call(code, next, end, start_top, pos);
}

// A set-word of a direct call of a function! (decoded with its word's slot
// in a plain or function context), run as a lone value: the call made only
// when its body is a lone value with no operator after it
// (run_direct_function<true>), so that it neither raises nor runs code and
// neither the call's frame nor the set-word's could be seen, then its value
// stored into the word's slot, and pushed. A value the walker stores
// otherwise (unset, an error to raise) is stored by it under the set-word's
// frame, pushed then as it would stand. False, having done nothing, when
// the call gives way. All of it is run_direct_function<true, false, true>,
// which its callers reach at once.
__attribute__((always_inline)) inline bool run_set_value_call(const Step& s, NodeId code, std::int32_t pos) {
    return run_direct_function<true, false, true>(s, code, pos) >= 0;
}

// run_set_value_call's store of a value that the slot does not take as it
// is, or into a word with no slot: the walker's, under the set-word's
// frame; the value at start_top.
void store_set_value(const Step& s, Cell* start_top) {
    const Cell value = *start_top;
    const Cell sw = s.target.word;
    stack::set_top(start_top);
    stack::push_frame(&sw, stack::FrameType::call, own_frame);
    stack::push(sw);
    stack::push(value);
    store_set_word(true);
}

// The value of a direct call step e of a function! whose body is a lone
// value that changes nothing, computed with no frame into out
// (run_direct_function<true, true>), as a pure call's argument; false,
// having done nothing that could be seen, when it cannot be. A function
// whose body was found to be more, a few times, is not tried again.
// Inline in pure_call, where most such calls are; out of line elsewhere
// (pure_function_value).
__attribute__((always_inline)) inline bool function_value(const Step& e, NodeId code, std::int32_t pos, Cell& out,
                                                         bool& later) {
    if (function_tries_spent(e)) return false;
    Cell* const top = stack::top();
    const std::int32_t next = run_direct_function<true, true>(e, code, pos);
    if (next < 0) {
        // A body not planned yet is a miss too: a function made afresh for
        // every call is never planned when it is met, and would be tried for
        // ever.
        if (next == body_not_lone) e.frameless_misses = static_cast<std::uint8_t>(e.frameless_misses + function_miss);
        if (next == body_not_planned) {
            e.frameless_misses = static_cast<std::uint8_t>(e.frameless_misses + unplanned_miss);
            later = true;
        }
        return false;
    }
    e.frameless_misses = 0;
    out = *top;
    stack::set_top(top);
    return true;
}
__attribute__((noinline)) bool pure_function_value(const Step& e, NodeId code, std::int32_t pos, Cell& out, bool& later) {
    return function_value(e, code, pos, out, later);
}

// function::context_of of fn, a function! whose extra block's cells, extra,
// are read already: a copy of a method made waiting has no context in its
// cell, and holds the filled copy, which has it, in its extra block.
__attribute__((always_inline)) inline NodeId context_from_extra(const Cell& fn, const Cell* extra) {
    if (const NodeId ctx = fn.code_entry(); ctx != 0) [[likely]] return ctx;
    const Cell& held = extra[function::extra_code2];
    return held.is(TypeId::function) ? held.code_entry() : function::context_of(fn);
}

// What method_value calls, the function! fn a method call step e's path
// names now, reads from its extra block (Callee): kept in e when fn is the
// one a direct e decoded, whose shape is plain with e's count of arguments
// (decode_path_call), so that its next calls check it with one compare; else
// read and checked, into found. Null where fn is no function! of plain shape
// taking e's count of arguments, traces, or has a body that is compiled code.
__attribute__((noinline)) const Callee* method_callee(const Step& e, const Cell& fn, Callee& found) {
    if (e.direct && same_cell(fn, e.fn)) return find_callee(e, e.fn, found);
    if (!fn.is(TypeId::function) || fn.function_trace_flags() != 0) return nullptr;
    const Cell* const extra = cell_at(fn.code_extra(), 0);
    const Cell& compiled = extra[function::extra_code];
    if ((compiled.is(TypeId::integer) && compiled.int_value() != 0) || !extra[function::extra_body].is(TypeId::block) ||
        !extra[1].is(TypeId::binary))
        return nullptr;
    if (e.direct && fn.code_spec() == e.fn.code_spec() && e.callee.cycle == collector::state.node_cycles) {
        // Another copy of the method decoded, its shape alike (as
        // run_method_direct takes it): the decoded one's as e keeps it.
        found = e.callee;
        found.body = extra[function::extra_body];
        found.fctx = context_from_extra(fn, extra);
        return &found;
    }
    const NodeId cache = extra[1].series_node();
    const CallShape& shape = shape_at(cache);
    if (!shape.plain || shape.positional != e.argc) return nullptr;
    found.body = extra[function::extra_body];
    found.shape = cache;
    found.room = shape.cells + shape.locals + 4;
    found.slots = (shape.tail_cells | shape.locals) != 0;
    found.fctx = context_from_extra(fn, extra);
    return &found;
}

// The value of a method call step e (decode_path_call) of code computed
// with no frame into out, as run_direct_function<true> computes a direct
// call's: the function! its path names now (whichever copy's), of plain
// shape taking e's count of arguments, which its typesets take, each a
// simple value with no operator after it, its body, by the step's live plan
// of it, a lone value (reads_only: one that changes nothing); its slots
// above the top, none of them pushed for good, and no frame, as nothing in
// the body could see one. False, having done nothing that could be seen,
// else: a body found to be more counts a miss of e (Step::frameless_misses),
// which stops the tries past a few in a row; one with no live plan held
// (the framed call makes one) sets later, and counts a miss too.
// at: the index of the call's path in code (an operand's arg_at).
template <bool reads_only>
__attribute__((noinline)) bool method_value(const Step& e, NodeId code, Cell& out, bool& later, std::int32_t at) {
    if (function_tries_spent(e) || tracing::state.on) return false;
    const SeriesBuffer* const buf = memory::buffer(code);
    if (buf->stamp != e.stamp || memory::buffer(e.target.path)->stamp != e.target.path_stamp) return false;
    const Cell* const cells = reinterpret_cast<const Cell*>(buf->head);
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    const Cell* const p = read_stamped_field(e.target, cells, holder, index);
    if (p == nullptr) return false;
    const Callee* callee = &e.callee;
    Callee found;
    if (!same_cell(*p, e.fn) || !e.direct || callee->cycle != collector::state.node_cycles) [[unlikely]] {
        callee = method_callee(e, *p, found);
        if (callee == nullptr) return false;
    }
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;
    if (!stack::room_for(2, args + callee->room)) return false;
    const NodeId cache = callee->shape;
    const Cell body = callee->body;
    bool live;
    const Step* const lone = lone_step_of(body, e.plans[0], live);
    if (lone == nullptr || lone->lone != Step::Lone::value || lone->kind == StepKind::set_call ||
        (reads_only && !reads_only_value(*lone))) {
        // A body with no live plan held is a copy's other than the last
        // one's to run (its calls meet many copies in turn), or one not run
        // yet: a miss either way, which a run with no frame clears (a copy
        // made afresh for every call would else be tried for ever). A
        // chain's operand is tried again after its framed run.
        e.frameless_misses = static_cast<std::uint8_t>(e.frameless_misses + (live ? function_miss : unplanned_miss));
        if (!live) later = true;
        return false;
    }
    for (std::int32_t i = 0; i < e.argc; ++i) {
        const Step& a = *e.args[i];
        if (a.kind != StepKind::simple || a.arg_at != (i == 0 ? at + 1 : e.args[i - 1]->next) ||
            !run_value(a, cells, args[i], true) || !typeset::contains(shape_cells(cache)[i], args[i].type()))
            return false;
    }
    stack::set_top(args + e.argc);
    if (callee->slots) push_slots(cache);
    Cell* const slots_end = stack::top();
    bool ran;
    {
        const ValueStorageScope storage(callee->fctx, static_cast<std::int32_t>(stack::index_of(args)));
        ran = run_lone_value(*lone, body.series_node());
    }
    if (ran) {
        out = slots_end[0];
        e.frameless_misses = 0;
    }
    stack::set_top(start_top);
    return ran;
}

// A branch's condition c, a direct call step of a function! whose body is
// a lone value, computed with no frame (run_direct_function<true>) into
// cond, above start_top where the native's cell would stand; false, having
// done nothing, when it cannot be. The room asked for is more than the
// walker's frames for the native and the call would take, so that the
// overflow is raised where it always was.
bool function_condition(const Step& c, NodeId code, Cell* start_top, Cell& cond) {
    if (!stack::room_for(16, start_top + 48)) return false;
    stack::set_top(start_top + 1);
    const std::int32_t next = run_direct_function<true>(c, code, c.arg_at);
    if (next < 0) {
        if (next == body_not_lone) c.frameless_misses = static_cast<std::uint8_t>(c.frameless_misses + function_miss);
        stack::set_top(start_top);
        return false;
    }
    cond = start_top[1];
    return true;
}

bool pure_value(const Step& s, NodeId code, Cell& out);
bool any_all_planned(const Step& s, NodeId code);

// The condition of the branch step s, a pure call or a function's
// (Step::Condition), computed with no frame into cond where it can be;
// false, having done nothing, else. A function whose body proved more than
// a lone value a few times is not tried again. Out of line, so that
// run_branch_call keeps its registers for its other cases.
__attribute__((noinline)) bool frameless_condition(const Step& s, NodeId code, Cell* start_top, Cell& cond) {
    const Step& c = *s.args[0];
    if (s.condition == Step::Condition::pure) {
        // A condition that keeps giving way (an all or any whose block holds
        // an expression pure_any_all does not compute) is not tried again:
        // its tries would be paid on every run besides the native's call.
        if (pure_value(c, code, cond)) {
            c.frameless_misses = 0;
            return true;
        }
        if (any_all_planned(c, code) && ++c.frameless_misses >= pure_tries) s.condition = Step::Condition::none;
        return false;
    }
    if (s.condition == Step::Condition::method) {
        if (!stack::room_for(16, start_top + 48)) return false;
        stack::set_top(start_top + 1);
        bool later = false;
        const bool computed = method_value<false>(c, code, cond, later, c.arg_at);
        stack::set_top(start_top);
        if (computed) return true;
    } else if (function_condition(c, code, start_top, cond)) {
        return true;
    }
    if (function_tries_spent(c)) s.condition = Step::Condition::none;
    return false;
}

// A call step of a function!: direct when it can be, else as run_call
// calls it. A one-branch body's call goes by run_branch_function, any other
// by run_direct_function, which makes the call by run_call where it gives
// way (or_call): the step's usual call jumps there with nothing kept.
__attribute__((noinline)) std::int32_t branch_function_call(const Step& s, NodeId code, std::int32_t pos) {
    const std::int32_t next = run_branch_function(s, code, pos);
    return next >= 0 ? next : run_call(s, code, pos);
}
__attribute__((noinline)) std::int32_t run_function_call(const Step& s, NodeId code, std::int32_t pos) {
    if (s.held != nullptr) return branch_function_call(s, code, pos);
    return run_direct_function(s, code, pos, true);
}

// A method call step (decode_path_call): the field its path names now, when
// it holds a function! of plain shape, called as call_function_step calls a
// word's function; the path walk would reach the same field and make the
// same call, its frame named by the path's field word. Else the walker's.
// run_path_call past its checks of tracing and of the path.
__attribute__((always_inline)) inline std::int32_t path_call(const Step& s, NodeId code, std::int32_t pos) {
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    const Cell* const p = read_field(s.target, cell_at(code, 0), holder, index);
    if (p == nullptr || !p->is(TypeId::function)) return -1;
    const NodeId cache = step_shape(*p);  // a copied method's first call builds it
    if (cache == 0 || !shape_at(cache).fetchable) return -1;
    return call_function_step(*p, cache, code, pos, s, s.label);
}
// A method's body whose lone step b is a branch on a simple condition
// (`either d = forward [v2] [v1]`), run as run_branch_function runs a
// function's: its condition computed with no frame, its words reading the
// slots (args, up to at) through the context fctx, then no block to run, or
// a chosen block whose lone value neither calls nor raises, computed so, as
// nothing could see the frames. Its value then replaces the function's cell
// below args. False, having done nothing that could be seen, else: the
// framed body runs the branch, its condition computed again (a simple
// value, which changes nothing).
__attribute__((noinline)) bool unframed_branch_body(const Step& b, const Cell& body, NodeId fctx, Cell* args,
                                                    Cell* at) {
    const ValueStorageScope storage(fctx, static_cast<std::int32_t>(stack::index_of(args)));
    const Cell* const cells = cell_at(body.series_node(), 0);
    Cell cond;
    std::int32_t chosen = -1;
    const Step* lone = nullptr;
    bool live = false;
    if (!branch_condition<3>(b, cells, at, cond) || !branch_unframed<false>(b, cells, at, cond, chosen, lone, live))
        return false;
    args[-1] = at[0];
    stack::set_top(args);
    return true;
}

// A method call step made direct at its decode (decode_path_call: its
// arguments all simple values, s.fn the function! found then), as
// run_direct_function makes a word's direct call: the function the path's
// field holds now (another copy's method, when it takes the call as decoded,
// takes_decoded_call), its arguments computed straight into its slots before
// anything is pushed, the frame named by the path's field word, the body by
// the step's hold on its plan, with no frame where it is a lone value or
// one branch that chooses none or a lone value (unframed_branch_body); then
// the operators after the call (operators: false for a chain's operand,
// which takes none). Gives way (-1, nothing done) where run_direct_function
// does, and where the path changed or its field holds anything else: the
// framed call (path_call) or the walker then makes it.
// Where run_method_direct gives way: for a step with operators after it
// (run_path_call's), the rest of run_path_call at once, with no return
// through it; else -1.
std::int32_t path_call_rest(const Step& s, NodeId code, std::int32_t pos);
template <bool operators>
__attribute__((always_inline)) inline std::int32_t method_gives_way(const Step& s, NodeId code, std::int32_t pos) {
    if constexpr (operators) return path_call_rest(s, code, pos);
    return -1;
}
template <bool operators>
__attribute__((noinline)) std::int32_t run_method_direct(const Step& s, NodeId code, std::int32_t pos) {
    if (memory::buffer(s.target.path)->stamp != s.target.path_stamp)
        return method_gives_way<operators>(s, code, pos);
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    const Cell* const p = read_stamped_field(s.target, cell_at(code, 0), holder, index);
    if (p == nullptr) return method_gives_way<operators>(s, code, pos);
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;  // the frame's base, above the function's cell
    const Callee* callee = &s.callee;
    Callee found;
    if (!same_cell(*p, s.fn)) {
        if (p->is(TypeId::function) && p->code_spec() == s.fn.code_spec() && p->function_trace_flags() == 0) {
            // Another copy of the method the step calls (the copies of an
            // object's methods share their spec, so their shapes are alike,
            // and the arguments are checked by the step's types), once its
            // first call has built the shape: the step re-aims at it, so
            // that its next calls of the same copy take it as their own.
            // Its body and context are read from its extra block as
            // find_callee reads them; the shape, the room and the slots
            // kept while the step's cycle holds, else found afresh.
            const Cell* const extra = cell_at(p->code_extra(), 0);
            const Cell& compiled = extra[function::extra_code];
            if ((compiled.is(TypeId::integer) && compiled.int_value() != 0) ||
                !extra[function::extra_body].is(TypeId::block) || !extra[1].is(TypeId::binary))
                return method_gives_way<operators>(s, code, pos);
            if (s.callee.cycle != collector::state.node_cycles) [[unlikely]] {
                if (!takes_decoded_call(s, *p)) return method_gives_way<operators>(s, code, pos);
                s.fn = *p;
                callee = find_callee(s, s.fn, found);  // kept in s.callee
            } else {
                s.fn = *p;
                s.callee.body = extra[function::extra_body];
                s.callee.fctx = context_from_extra(*p, extra);
            }
        } else {
            // Another function that takes the call as decoded (an object of
            // another kind at the same call site): the step re-aims at it
            // too, once its Callee is found, so that a run of calls of the
            // same kind takes it as its own.
            if (!takes_decoded_call(s, *p)) return method_gives_way<operators>(s, code, pos);
            if (find_callee(s, *p, found) == nullptr) return method_gives_way<operators>(s, code, pos);
            s.fn = *p;
            s.callee = found;
            callee = &s.callee;
        }
    } else if (callee->cycle != collector::state.node_cycles) [[unlikely]] {
        callee = find_callee(s, s.fn, found);
        if (callee == nullptr) return method_gives_way<operators>(s, code, pos);
    }
    if (!stack::room_for(2, args + callee->room) || !direct_values<2>(s, code, args))
        return method_gives_way<operators>(s, code, pos);
    const NodeId cache = callee->shape;
    const bool slots = callee->slots;
    const NodeId fctx = callee->fctx;
    const Cell word = s.label;
    const std::int32_t next = s.next;
    const std::int32_t end = operators ? s.tail : next;
    const Cell body = callee->body;
    bool live;  // the body's plan held by the step, live
    const Step* lone = lone_step_of(body, body_plan(s), live);
    if (!live) lone = switched_lone(body, body_plan(s), live);
    *start_top = *p;  // the value called, rooted below the frame; the result replaces it
    stack::set_top(args + s.argc);
    if (slots) push_slots(cache);
    Cell* const slots_end = stack::top();
    if (lone != nullptr && lone->lone == Step::Lone::value && frameless_value_body(*lone, body, fctx, args, slots_end))
        return operators_after_direct(s, code, next, end, start_top, pos);  // no code ran
    if (lone != nullptr && lone->kind == StepKind::branch && lone->lone == Step::Lone::entry &&
        unframed_branch_body(*lone, body, fctx, args, slots_end))
        return operators_after_direct(s, code, next, end, start_top, pos);  // no code ran
    return framed_body<BodyEntry::block_entry>(s, word, body, lone, live, fctx, args, slots_end, start_top, code, next,
                                               end, pos);
}

// run_path_call where the path's stamp is not the one decoded: a shared
// plan's step whose path is the running copy's own; else the walker's.
__attribute__((noinline)) std::int32_t run_own_path_call(const Step& s, NodeId code, std::int32_t pos) {
    if (tracing::state.on || !own_path_live(s.target, code)) return -1;
    return path_call(s, code, pos);
}
__attribute__((noinline)) std::int32_t path_call_rest(const Step& s, NodeId code, std::int32_t pos) {
    if (tracing::state.on || memory::buffer(s.target.path)->stamp != s.target.path_stamp)
        return run_own_path_call(s, code, pos);
    return path_call(s, code, pos);
}
__attribute__((always_inline)) inline std::int32_t run_path_call(const Step& s, NodeId code, std::int32_t pos) {
    return s.direct ? run_method_direct<true>(s, code, pos) : path_call_rest(s, code, pos);
}

// The call of fn (shape cache) through a path whose refinements the decode
// resolved (Step::refinements), its arguments from code at pos, the value
// pushed: as call_path makes it, with no walk of the path. The frame named
// by the path's word; the positional arguments, by the step's decoded ones
// where they run; a function!'s refinement slots as not given; then each
// refinement in the path's order made given (a native's or action's its
// arguments' offset in refs, a function!'s flag set) and its arguments
// fetched, into their slots; a native's or action's entry, when the step
// holds it, called at once. The index after the arguments; an exit may be
// pending.
__attribute__((noinline)) std::int32_t call_refined(const Cell& fn, NodeId cache, NodeId code, std::int32_t pos,
                                                    const Step& s, const Cell& name) {
    const bool nat = is_native_type(fn.type());
    const std::int32_t end = s.tail;
    stack::push(fn);  // the result replaces it
    stack::push_frame(&name, nat ? stack::FrameType::call : stack::FrameType::function, own_frame);
    Cell* const base = stack::base();
    std::int32_t at = step_arguments(fn, cache, code, pos, end, shape_at(cache).positional, s, name, true);
    if (pending) return at;
    std::array<std::int32_t, max_refinements> refs = no_refinements;
    const std::int32_t locals = nat ? 0 : push_unnamed_slots(cache);
    std::int32_t decoded = shape_at(cache).positional;  // the step's arguments counted in fetch order
    for (std::int32_t r = 0; r < s.refinements; ++r) {
        const std::int32_t flag = shape_cells(cache)[s.blocks[r]].word_index();
        if (nat) refs[static_cast<std::size_t>(flag - 1)] = static_cast<std::int32_t>(stack::top() - base);
        else logic::make_at(base[flag], true);
        for (std::int32_t i = s.blocks[r] + 1, k = 1; i < shape_at(cache).cells; ++i, ++k) {
            if (!shape_cells(cache)[i].is(TypeId::typeset) || arg_kind(shape_cells(cache)[i]) == ArgKind::return_type)
                break;
            const std::int32_t next = step_argument(s, decoded++, code, at);
            if (next < 0) {
                at = fetch_step_argument(fn, cache, i, code, at, end, name);
                if (pending) return at;
            } else {
                at = next;
                if (pending) return at;
                const Cell& e = shape_cells(cache)[i];
                const Cell& value = *(stack::top() - 1);
                if (!typeset::contains(e, value.type())) check_argument(fn, name, e, value);
            }
            if (!nat) {
                base[flag + k] = *(stack::top() - 1);
                stack::pop(1);
            }
        }
    }
    if (s.native_entry != nullptr || s.action_entry != nullptr) {  // a native's or an action's, found at the decode
        tracing::trace(Event::call, code, at, &name, &fn);
        if (s.action_entry != nullptr) s.action_entry(refs.data());
        else s.native_entry(false, refs.data());
    } else {
        at = finish_fetch(fn, code, at, name, nat, locals, refs.data());
        if (!nat && !pending) {
            // The body by the plan the step holds for it, as a call step runs it
            // (call_function_step), with no lookup of the plan
            if (fn.function_trace_flags() == 0 && !tracing::state.on) run_step_body(fn, name, body_plan(s));
            else call_function_i(fn, name.word_context(), name, 0);
        }
    }
    if (pending) return at;
    stack::pop_frame();
    tracing::trace(Event::return_, code, at, &name, stack::top() - 1);
    Cell* const top = stack::top();
    top[-2] = top[-1];
    stack::set_top(top - 1);
    return at;
}

// An argument of a chained call computed with no frame (defined below).
template <bool leaf_calls = false>
inline bool chained_value(const Step& a, NodeId code, const Cell* cells, Cell& out, bool check_after, bool& later);
// The runs in a row a chained call's arguments could not all be computed
// with no frame (Step::leaf_misses of a chained call) before it takes the framed call at once.
constexpr std::uint8_t chained_tries = 4;

// The arguments of a chained call (chained_call_bit) computed with no frame
// into values, in the order they are fetched (chained_value), each checked
// against its decoded type; the runs that miss counted in a row
// (Step::leaf_misses). leaf_calls: a refined call's, some argument may be a
// pure call (mark_chained).
template <bool leaf_calls = false>
__attribute__((always_inline)) inline bool chained_values(const Step& s, NodeId code, Cell* values) {
    const Cell* const cells = cell_at(code, 0);
    for (std::int32_t i = 0; i < s.argc; ++i) {
        bool later = false;
        if (!chained_value<leaf_calls>(*s.args[i], code, cells, values[i], ((s.after_checks >> i) & 1u) != 0, later) ||
            !has_type(s.types[i], values[i].type())) {
            if (!later) ++s.leaf_misses;
            return false;
        }
    }
    s.leaf_misses = 0;
    return true;
}

// chained_values of a refined call. Out of line: the flattened code of a
// branch body keeps to its own.
__attribute__((noinline)) bool chained_refined_values(const Step& s, NodeId code, Cell* values) {
    return chained_values<true>(s, code, values);
}

// A refined call of a function! made direct at its decode (decode_refined_call:
// its refinements resolved, its arguments all simple values), up to its
// body: the path and its word's value as decoded, the callee found, the
// arguments computed and checked before anything is pushed, then laid into
// the callee's slots above start_top as call_refined fills them (the
// positional ones, the refinements named given with their arguments, the
// others not, the locals). The slots' end, the top left below them; null,
// nothing done, where the call gives way.
// chained: a chained refined call (chained_call_bit, decode_refined_call),
// some argument a chain or a paren: each computed with no frame as a
// chained call of a word's function computes it (chained_value), its misses
// counted as chained_call counts them.
template <bool chained>
__attribute__((always_inline)) inline Cell* refined_slots(const Step& s, NodeId code, Cell* start_top,
                                                          const Callee*& callee, Callee& found) {
    if constexpr (chained) {
        if (tracing::state.on || memory::buffer(code)->stamp != s.stamp) return nullptr;
    }
    if (memory::buffer(s.target.path)->stamp != s.target.path_stamp || !holds_decoded(s.target, s.fn))
        return nullptr;
    callee = &s.callee;
    if (callee->cycle != collector::state.node_cycles) [[unlikely]] {
        callee = find_callee(s, s.fn, found);
        if (callee == nullptr) return nullptr;
    }
    Cell* const args = start_top + 1;  // the frame's base, above the function's cell
    Cell values[max_arguments];  // in the order they are fetched
    if constexpr (chained) {
        // Room for the frame and every slot, and for what the computations
        // with no frame check (pure_chain_tried), as chained_call's.
        if (!stack::room_for(16, args + callee->room + 48) || !chained_refined_values(s, code, values)) return nullptr;
    } else {
        // Room for the frame and every slot, and for what call_refined's walk
        // would use: the walker raises the overflow.
        if (!stack::room_for(2, std::max(args + callee->room, start_top + 8)) || !direct_values(s, code, values))
            return nullptr;
    }
    const CallShape& shape = shape_at(callee->shape);
    const Cell* const cells = shape_cells(callee->shape);
    const std::int32_t positional = shape.positional;
    for (std::int32_t i = 0; i < positional; ++i) args[i] = values[i];
    Cell* at = args + positional;
    for (std::int32_t i = positional; i < shape.cells; ++i) {  // as push_unnamed_slots, then the locals
        if (cells[i].is(TypeId::refinement)) *at++ = logic::false_value;
        else if (arg_kind(cells[i]) != ArgKind::return_type) *at++ = none::value;
    }
    if (shape.locals > 0) {
        *at++ = logic::false_value;
        for (std::int32_t i = 1; i < shape.locals; ++i) *at++ = none::value;
    }
    std::int32_t d = positional;
    for (std::int32_t r = 0; r < s.refinements; ++r) {
        const std::int32_t flag = cells[s.blocks[r]].word_index();
        logic::make_at(args[flag], true);
        for (std::int32_t i = s.blocks[r] + 1, k = 1; i < shape.cells; ++i, ++k) {
            if (!cells[i].is(TypeId::typeset) || arg_kind(cells[i]) == ArgKind::return_type) break;
            args[flag + k] = values[d++];
        }
    }
    return at;
}

// The operators after a refined call made with no walk: a direct one's as
// a direct call's, a chained one's (its last argument no simple value) as
// any call's.
template <bool chained>
__attribute__((always_inline)) inline std::int32_t operators_after_refined(const Step& s, NodeId code,
                                                                          std::int32_t next, std::int32_t end,
                                                                          Cell* start_top, std::int32_t pos) {
    if constexpr (chained) return operators_after_call(code, next, end, start_top, pos);
    return operators_after_direct(s, code, next, end, start_top, pos);
}

// A refined call of a function! made direct at its decode, as
// run_direct_function makes a word's direct call: its slots laid
// (refined_slots), the frame named by the path's word over them, the body
// by the step's hold on its plan, with no frame where it is a lone value;
// then the operators after the call. Gives way (-1, nothing done) where
// run_direct_function does and where the path or its word's value changed:
// call_refined then makes it. chained: a chained one's (refined_slots).
template <bool chained>
__attribute__((noinline)) std::int32_t run_refined_function(const Step& s, NodeId code, std::int32_t pos) {
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;
    const Callee* callee;
    Callee found;
    Cell* const slots_end = refined_slots<chained>(s, code, start_top, callee, found);
    if (slots_end == nullptr) return -1;
    const NodeId fctx = callee->fctx;
    const Cell word = s.label;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    const Cell body = callee->body;
    bool live;  // the body's plan held by the step, live
    const Step* const lone = lone_step_of(body, body_plan(s), live);
    *start_top = s.fn;  // the value called, rooted below the frame; the result replaces it
    stack::set_top(slots_end);
    if (lone != nullptr && lone->lone == Step::Lone::value && frameless_value_body(*lone, body, fctx, args, slots_end))
        return operators_after_refined<chained>(s, code, next, end, start_top, pos);  // no code ran
    return framed_body<BodyEntry::lone>(s, word, body, lone, live, fctx, args, slots_end, start_top, code, next, end,
                                        pos);
}

// run_refined_function of a step whose callee's body is one branch on a
// simple condition (Step::held, decode_refined_call), as
// run_branch_function runs a word's direct call of such a function: the
// slots laid (refined_slots), then the branch's condition computed with no
// frame, its words reading the slots through the context (a refinement's
// flag among them: `either twice [x * 2] [x]`). No block to run, or a
// chosen block whose lone simple value is computed so, gives the call's
// value with no frame at all; any other block runs under the function's
// frame, named by the path's word, as framed_branch_body runs it. Any other
// body, or a branch that would give way, goes to run_refined_function,
// nothing done here, and a planned body of another kind marks the step
// general.
template <bool chained>
__attribute__((noinline, flatten)) std::int32_t run_refined_branch(const Step& s, NodeId code, std::int32_t pos) {
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;
    const Callee* callee;
    Callee found;
    Cell* const at = refined_slots<chained>(s, code, start_top, callee, found);  // where the branch's value goes
    if (at == nullptr) return -1;
    const Cell body = callee->body;  // copied: nothing allocates before the body runs
    bool live;
    const Step* const b = lone_step_of(body, body_plan(s), live);
    if (b == nullptr || b->kind != StepKind::branch || b->lone != Step::Lone::entry) [[unlikely]] {
        if (live) s.held = nullptr;
        return run_refined_function<chained>(s, code, pos);
    }
    const NodeId fctx = callee->fctx;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    stack::set_top(at);
    const NodeId body_code = body.series_node();
    const Cell* const cells = cell_at(body_code, 0);
    Cell cond;
    std::int32_t chosen = -1;
    const Step* lone = nullptr;
    bool chosen_live = false;
    const Cell word = s.label;
    Cell* const caller_base = stack::base();
    enum class Ran : std::uint8_t { framed, unframed, given_way } ran = Ran::framed;
    {
        // The slots read through the context, with no frame first, then
        // under the frame (framed_body's scope).
        StorageScope storage(fctx, static_cast<std::int32_t>(stack::index_of(args)));
        if (!branch_condition<3>(*b, cells, at, cond)) [[unlikely]]  // as under the function's frame
            ran = Ran::given_way;
        else if (branch_unframed<true>(*b, cells, at, cond, chosen, lone, chosen_live))
            ran = Ran::unframed;
        else {
            *start_top = s.fn;  // the value called, rooted below the frame; the result replaces it
            if (!framed_branch_body(*b, body, cells, at, cond, chosen, lone, chosen_live, word, args))
                return next;  // an exit other than a return goes on
        }
    }
    if (ran == Ran::unframed) {
        *start_top = *at;
        stack::set_top(start_top + 1);
        return operators_after_refined<chained>(s, code, next, end, start_top, pos);  // no code ran
    }
    if (ran == Ran::given_way) [[unlikely]] {
        stack::set_top(start_top);
        return run_refined_function<chained>(s, code, pos);  // its body's entry makes the walker's call
    }
    function_returned(caller_base, args, code, next, word, start_top);
    return operators_after_call(code, next, end, start_top, pos);
}

// A chained refined call (chained_call_bit): made with no walk while its
// arguments can be computed with no frame; past chained_tries misses in a
// row, the framed call (call_refined) at once.
__attribute__((noinline)) std::int32_t run_refined_chained(const Step& s, NodeId code, std::int32_t pos) {
    const std::int32_t next = s.held != nullptr ? run_refined_branch<true>(s, code, pos)
                                                : run_refined_function<true>(s, code, pos);
    if (next < 0 && s.leaf_misses >= chained_tries) s.after_checks &= ~chained_call_bit;
    return next;
}

// The refinements a refined call step s of a native or an action (shape
// cache) names, into refs: each made given at the offset from the frame's
// base of its first argument, the arguments standing in the order they are
// fetched (the positional ones, then each refinement's in the path's order).
__attribute__((always_inline)) inline void refined_offsets(const Step& s, NodeId cache, std::int32_t* refs) {
    const Cell* const cells = shape_cells(cache);
    const std::int32_t count = shape_at(cache).cells;
    std::int32_t at = shape_at(cache).positional;
    refs[cells[s.blocks[0]].word_index() - 1] = at;
    for (std::int32_t r = 1; r < s.refinements; ++r) {  // past the arguments of the one before
        for (std::int32_t i = s.blocks[r - 1] + 1;
             i < count && cells[i].is(TypeId::typeset) && arg_kind(cells[i]) != ArgKind::return_type; ++i)
            ++at;
        refs[cells[s.blocks[r]].word_index() - 1] = at;
    }
}

// The shape index of argument d, in the order they are fetched, of a
// refined call step s (shape cache).
__attribute__((noinline)) std::int32_t refined_argument_index(const Step& s, NodeId cache, std::int32_t d) {
    const Cell* const cells = shape_cells(cache);
    const std::int32_t positional = shape_at(cache).positional;
    if (d < positional) return d;
    d -= positional;
    for (std::int32_t r = 0; r < s.refinements; ++r)
        for (std::int32_t i = s.blocks[r] + 1; i < shape_at(cache).cells && cells[i].is(TypeId::typeset) &&
                                               arg_kind(cells[i]) != ArgKind::return_type;
             ++i)
            if (d-- == 0) return i;
    return shape_at(cache).cells;
}

// A refined call of a native or an action made direct at its decode
// (decode_refined_call: its refinements resolved, its arguments all simple
// values), as run_direct_call makes a word's: the arguments computed and
// checked into the frame's cells before anything is pushed, in the order
// call_refined fetches them, which is the order of the native's frame
// (refined_offsets); the frame named by the path's word, the entry found at
// the decode, the result in the cell of the value called, then the
// operators after it. Gives way (-1, nothing done) where the path or its
// word's value changed, or where any argument differs from what was
// decoded, a refused type included: call_refined then makes the call and
// raises the error where it did.
// chained: a chained refined call of a native or an action
// (chained_call_bit), some argument a paren or a chain: each computed with
// no frame as refined_slots<true> computes a function's.
template <bool chained>
__attribute__((noinline)) std::int32_t run_refined_native(const Step& s, NodeId code, std::int32_t pos) {
    if constexpr (chained) {
        if (tracing::state.on || memory::buffer(code)->stamp != s.stamp) return -1;
    }
    if (memory::buffer(s.target.path)->stamp != s.target.path_stamp || !holds_decoded(s.target, s.fn)) return -1;
    Cell* const start_top = stack::top();
    Cell* const args = start_top + 1;  // the frame's base, above the function's cell
    if constexpr (chained) {
        // Room for the frame and the arguments, and for what the
        // computations with no frame check (pure_chain_tried).
        if (!stack::room_for(16, args + s.argc + 48)) return -1;
        // Computed aside first: a paren's computation may use the cells
        // above the top.
        Cell values[max_arguments];
        if (!chained_refined_values(s, code, values)) {
            if (s.leaf_misses >= chained_tries) s.after_checks &= ~chained_call_bit;
            return -1;
        }
        for (std::int32_t i = 0; i < s.argc; ++i) args[i] = values[i];
    } else {
        // Room for the frame and the arguments, and for what call_refined's
        // walk would use: the walker raises the overflow.
        if (!stack::room_for(2, std::max(args + s.argc + 4, start_top + 8)) || !direct_values<4>(s, code, args))
            return -1;
    }
    std::array<std::int32_t, max_refinements> refs = no_refinements;
    refined_offsets(s, built_shape(s.fn), refs.data());
    // The step is not read after the entry runs: the call may drop the plan.
    const Cell word = s.label;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    const natives::Entry native_entry = s.native_entry;
    const actions::Entry action_entry = s.action_entry;
    *start_top = s.fn;  // the result replaces it
    stack::set_top(args);
    stack::push_frame(&word, stack::FrameType::call, own_frame);
    stack::set_top(args + s.argc);
    if (action_entry != nullptr) action_entry(refs.data());
    else native_entry(false, refs.data());
    if (pending) return next;
    return end_call_step(code, next, end, start_top, pos, word);
}

// The leading arguments of a refined call step s of a native or an action
// that nothing could see computed before its frame is pushed: simple values
// (the word after each checked as step_argument checks it) and direct pure
// calls (their leaves decline what would raise), computed in order into
// values while each is of a type the native takes. How many were; the
// first that was not is computed again under the frame, as it changed
// nothing. The caller found tracing off.
__attribute__((noinline)) std::int32_t refined_lead_values(const Step& s, NodeId code, Cell* values) {
    if (memory::buffer(code)->stamp != s.stamp || !stack::room_for(16, stack::top() + s.argc + 48)) return 0;
    const Cell* const cells = cell_at(code, 0);
    std::int32_t d = 0;
    for (; d < s.argc; ++d) {
        const Step& a = *s.args[d];
        if (a.kind == StepKind::simple) {
            if (!(a.infix_count == 0 ? lone_value(a, cells, values[d], true) : run_value(a, cells, values[d], true)))
                break;
        } else if (a.kind != StepKind::call || !a.pure || !a.direct || !pure_call(a, code, values[d], 0)) {
            break;
        }
        if (!has_type(s.types[d], values[d].type())) break;
    }
    return d;
}

// call_refined of a native or an action whose arguments were all decoded
// and their types with them (Step::native_call, decode_refined_call): the
// leading arguments that may be computed with no frame first
// (refined_lead_values), then the frame, as the walker's, then each other
// argument by its step, checked against the type bits the decode took from
// its typeset, in the frame's order (refined_offsets); one whose step gives
// way fetched as call_refined fetches it. The caller found the path and the
// word's value as decoded, tracing off and room for the walk.
__attribute__((noinline)) std::int32_t refined_native_call(const Cell& fn, NodeId cache, NodeId code,
                                                           std::int32_t pos, const Step& s, const Cell& name) {
    const std::int32_t end = s.tail;
    Cell* const start_top = stack::top();
    Cell values[max_arguments];
    const std::int32_t lead = refined_lead_values(s, code, values);
    stack::push(fn);  // the result replaces it
    stack::push_frame(&name, stack::FrameType::call, own_frame);
    std::int32_t at = pos + 1;
    if (lead != 0) {
        Cell* const top = stack::top();
        for (std::int32_t d = 0; d < lead; ++d) top[d] = values[d];
        stack::set_top(top + lead);
        at = s.args[lead - 1]->next;
    }
    for (std::int32_t d = lead; d < s.argc; ++d) {
        const std::int32_t next = step_argument(s, d, code, at);
        if (next < 0) {
            at = fetch_step_argument(fn, cache, refined_argument_index(s, cache, d), code, at, end, name);
            if (pending) return at;
            continue;
        }
        at = next;
        if (pending) return at;
        const Cell& value = *(stack::top() - 1);
        if (!has_type(s.types[d], value.type()))
            check_argument(fn, name, shape_cells(cache)[refined_argument_index(s, cache, d)], value);
    }
    std::array<std::int32_t, max_refinements> refs = no_refinements;
    refined_offsets(s, cache, refs.data());
    tracing::trace(Event::call, code, at, &name, &fn);
    if (s.action_entry != nullptr) s.action_entry(refs.data());
    else s.native_entry(false, refs.data());
    if (pending) return at;
    return end_call_step(code, at, end, start_top, pos, name);
}

// A call through a path of refinements (decode_refined_call): while the path
// is as decoded and its word holds the value decoded, the call the path walk
// would make, with no walk (run_refined_function where the decode made it
// direct, call_refined where it resolved the refinements, else call_path),
// then the operators after it. Else the walker's.
__attribute__((noinline)) std::int32_t run_refined_call(const Step& s, NodeId code, std::int32_t pos) {
    if (s.direct) {
        const std::int32_t next = s.native_call                        ? run_refined_native<false>(s, code, pos)  // a native's or an action's
                                  : s.held != nullptr  ? run_refined_branch<false>(s, code, pos)
                                                       : run_refined_function<false>(s, code, pos);
        if (next >= 0) return next;
    } else if ((s.after_checks & chained_call_bit) != 0) {  // some argument a chain or a paren
        const std::int32_t next = s.native_call ? run_refined_native<true>(s, code, pos) : run_refined_chained(s, code, pos);
        if (next >= 0) return next;
    }
    if (tracing::state.on || memory::buffer(s.target.path)->stamp != s.target.path_stamp) return -1;
    if (!holds_decoded(s.target, s.fn)) return -1;
    Cell* const start_top = stack::top();
    if (!stack::room_for(2, start_top + 8)) return -1;  // the walk's working cells: the walker raises the overflow
    const Cell fn = s.fn;  // an argument may set the word: the value called stays
    const Cell name = s.label;
    const std::int32_t end = s.tail;
    const NodeId cache = s.refinements != 0 ? built_shape(fn) : 0;
    std::int32_t next;
    if (cache != 0 && s.native_call) {
        return refined_native_call(fn, cache, code, pos, s, name);
    } else if (cache != 0) {
        next = call_refined(fn, cache, code, pos + 1, s, name);
    } else {
        const Cell path = *cell_at(code, pos);
        next = call_path(fn, path, code, pos + 1, name, s);
    }
    if (pending) return next;
    return operators_after_call(code, next, end, start_top, pos);
}

// A set-word of a simple value bound to an object's field (a method's own
// field, a make spec's), stored as the walker stores it (the value, and the
// field's word marked as set) while the object has no change handlers: then
// nothing in it can raise or run code, so it needs no frame. Else the
// walker's, whose frame names the word for the errors of on-change.
// x: x + k into a field word (Step::counts), its value pushed; false, having
// done nothing, where it cannot be counted in place (defined with the
// counters). Inline here: a method's counter takes one call, not two.
__attribute__((always_inline)) inline bool count_field_word(const Step& s, const Cell* cells);
__attribute__((noinline)) std::int32_t run_set_field_word(const Step& s, const Cell* cells) {
    if (s.counts && count_field_word(s, cells)) return s.next;
    Cell* const top = stack::top();
    if (!run_value(s, cells, *top, true)) return -1;
    Cell* const slot = read_word(s.target);
    if (slot == nullptr) return -1;
    const NodeId ctx = s.target.word.word_context();
    const Cell* const own = context::owner(ctx);
    if (own->is(TypeId::object) && own->object_handlers() != 0) return -1;
    context::mark_changed(ctx, s.target.word.word_index());
    context::store_value(*slot, *top);
    stack::push_slot();
    return s.next;
}

// run_set_call of an own_set step, with sw, the set-word as the running
// copy binds it: the set-word's frame in full, as the walker makes it.
__attribute__((noinline)) std::int32_t run_own_set_call(const Step& s, NodeId code, std::int32_t pos,
                                                        const Cell& sw_in) {
    const Cell sw = sw_in;
    stack::push_frame(&sw, stack::FrameType::call, own_frame);
    stack::push(sw);
    std::int32_t next = run_call_step(*s.args[0], code, pos + 1);
    if (next < 0) next = eval_expr_i(code, pos + 1, tail_of(code), false, true, false);
    if (pending) return next;
    store_set_word(true);
    return next;
}

// run_set_field_word of an own_set step, its field named by sw, the
// set-word as the running copy binds it: the field's word marked and the
// value stored as the walker stores them.
std::int32_t run_own_set_field_word(const Step& s, const Cell* cells, const Cell& sw) {
    Cell v;
    Cell* slot;
    if (!run_value(s, cells, v, true) || (slot = peek_word_value(sw)) == nullptr) return -1;
    const Cell& holder = *context::owner(sw.word_context());
    if (holder.is(TypeId::object) && holder.object_handlers() != 0) return -1;
    context::mark_changed(sw.word_context(), sw.word_index());
    context::store_value(*slot, v);
    stack::push(v);
    return s.next;
}

// A set-word step of a shared plan whose set-word is the running copy's
// own (StepKind::own_set), with the set-word as the copy binds it: the word
// at the step's index, as the family's plan was decoded. Else the walker's.
__attribute__((noinline)) std::int32_t run_own_set(const Step& s, NodeId code, std::int32_t pos) {
    if (s.target.at != pos || pos >= tail_of(code)) return -1;
    const Cell sw = *cell_at(code, pos);
    if (sw.type() != TypeId::set_word || sw.word_symbol() != s.target.word.word_symbol() || sw.word_context() == 0)
        return -1;
    switch (s.shared_kind) {
    case StepKind::set_call:
    case StepKind::set_chain:  // its value's chain computed with a frame
        return run_own_set_call(s, code, pos, sw);
    case StepKind::set_operators:
        return set_operators_as(s, code, pos, sw);
    case StepKind::set_field_word:
        return run_own_set_field_word(s, cell_at(code, 0), sw);
    default:
        return -1;
    }
}

// The value of a plain operand of a chain as it stands now (a literal, a
// word or an object path holding a plain value, or an index path's value,
// read into read), or null.
__attribute__((always_inline)) inline const Cell* plain_operand(const Operand& o, const Cell* cells, Cell& read) {
    const Cell* p;
    if (o.kind == Operand::Kind::literal) return &cells[o.at];
    if (o.kind == Operand::Kind::word) {
        p = read_word(o);
    } else if (o.kind == Operand::Kind::index) {
        return read_index(o, read) ? &read : nullptr;
    } else if (o.kind == Operand::Kind::quoted) [[unlikely]] {  // a chain's lit-word
        return &o.word;
    } else {
        const Cell* holder = nullptr;
        std::int32_t index = 0;
        p = read_field(o, cells, holder, index);
    }
    return p != nullptr && plain_value(p->type()) ? p : nullptr;
}

// What an operator of a chain calls: its op! as the native or action it
// comes from, that one's shape and entry. False when the shape or the entry
// is missing yet (the walker's).
struct OpCall {
    Cell fn;
    NodeId cache = 0;
    natives::Entry native = nullptr;
    actions::Entry action = nullptr;
};
inline bool op_call(const Infix& f, OpCall& c) {
    c.native = f.native;
    c.action = f.action;
    if (c.native == nullptr && c.action == nullptr) return false;  // a function!'s: function_operator
    c.fn = f.op;
    c.fn.set_type(c.fn.op_source());
    c.cache = built_shape(c.fn);
    return c.cache != 0;
}
inline void call_entry(const OpCall& c) {
    if (c.action != nullptr) c.action(no_refinements.data());
    else c.native(false, no_refinements.data());
}

// left op right for an operator of a chain with a float! on either side and
// a float! or an integer! on the other, computed into left as the actions
// and natives compute it: add, subtract, multiply and divide make a float!
// with a header of its own (a float64 quotient by zero is an infinity or
// NaN, no error), the comparisons a logic! (equality as near-equal, an
// order with NaN false). None of this can raise or allocate, so no frame
// could be seen. Two integers are the integer path's, but for the
// operators that has not (integer_action); pairs, tuples, dates and money
// their datatypes', and two logic! values (`a and b`, `a = b`) logic!'s
// (typed_operator). False, having done nothing, for anything else.
__attribute__((noinline)) bool integer_action(const Cell& op, Cell* left, std::int32_t b);
__attribute__((noinline)) bool integer_kernel(const Cell& op, Cell* left, std::int32_t b);
__attribute__((noinline)) bool typed_operator(FastOp k, const Cell& opv, Cell* left, const Cell& right);
__attribute__((always_inline)) inline bool number_operator(const Infix& f, Cell* left, const Cell& right) {
    double a, b;
    if (left->is(TypeId::float_)) {
        a = left->f64();
        if (!number_operand(right, b)) return false;
    } else if (left->is(TypeId::integer) && right.is(TypeId::float_)) {
        a = left->int_value();
        b = right.f64();
    } else if (f.k == FastOp::none && left->is(TypeId::integer) && right.is(TypeId::integer)) {
        // an action's operator to its integer case, a function!'s (//) straight to its kernel
        const TypeId source = f.op.op_source();
        return source == TypeId::action ? integer_action(f.op, left, right.int_value())
                                        : source == TypeId::function && integer_kernel(f.op, left, right.int_value());
    } else {
        return typed_operator(f.k, f.op, left, right);
    }
    double v;
    switch (f.k) {
    case FastOp::add: v = a + b; break;
    case FastOp::subtract: v = a - b; break;
    case FastOp::multiply: v = a * b; break;
    case FastOp::none:
        if (f.op.op_source() != TypeId::action || static_cast<Action>(f.op.code_entry()) != Action::divide)
            return false;
        v = a / b;
        break;
    default:
        logic::make_at(*left, float_compare(f.k, a, b));
        return true;
    }
    left->reset(TypeId::float_);
    left->set_f64(v);
    return true;
}

// left op right for an operator op (k: its FastOp) of two logic! values: and, or and xor
// computed into left as logic!'s actions compute them, = and <> as logic!'s
// compare answers them. False, having done nothing, for any other operator
// or right operand (the actions raise on one that is no logic!).
bool logic_operator(FastOp k, const Cell& op, Cell* left, const Cell& right) {
    if (!right.is(TypeId::logic)) return false;
    const std::uint32_t a = left->logic_value(), b = right.logic_value();
    if (k == FastOp::equal || k == FastOp::not_equal) {
        logic::make_at(*left, (a == b) == (k == FastOp::equal));
        return true;
    }
    if (k != FastOp::none || op.op_source() != TypeId::action) return false;
    switch (static_cast<Action>(op.code_entry())) {
    case Action::and_: left->set_logic((a & b) != 0); return true;
    case Action::or_: left->set_logic((a | b) != 0); return true;
    case Action::xor_: left->set_logic((a ^ b) != 0); return true;
    default: return false;
    }
}

// left = right or left <> right for a word! on the left, computed into left
// as the word's compare computes it: with a word! on the right, whether the
// two spell one word, case and aliases aside; with none!, which no word
// equals. False, having done nothing, for anything else on the right.
__attribute__((noinline)) bool word_equality(FastOp k, Cell* left, const Cell& right) {
    bool equal;
    if (right.is(TypeId::word))
        equal = symbol::resolve_alias(left->word_symbol()) == symbol::resolve_alias(right.word_symbol());
    else if (right.is(TypeId::none))
        equal = false;
    else
        return false;
    logic::make_at(*left, equal == (k == FastOp::equal));
    return true;
}

// left op right for add, subtract or multiply with a pair!, tuple!, date! or
// money! on one side, computed into left by the datatype's own usual case
// (math_exact), which can neither raise nor allocate, so no frame could be
// seen. False, having done nothing, for any other operator or operands, and
// where the action would raise or go on to another type (a pair past 32
// bits, a date past its years, money past its digits or across currencies).
// Two logic! values are logic_operator's (opv: the op! value decoded).
bool typed_operator(FastOp k, const Cell& opv, Cell* left, const Cell& right) {
    if (!arithmetic(k)) {
        if (left->is(TypeId::logic)) return logic_operator(k, opv, left, right);
        return left->is(TypeId::word) && (k == FastOp::equal || k == FastOp::not_equal) && word_equality(k, left, right);
    }
    const float_::MathOp op = k == FastOp::add ? float_::MathOp::add
                              : k == FastOp::subtract ? float_::MathOp::subtract
                                                      : float_::MathOp::multiply;
    switch (left->is(TypeId::integer) ? right.type() : left->type()) {
    case TypeId::pair: return pair::math_exact(left, right, op);
    case TypeId::tuple: return tuple::math_exact(left, right, op);
    case TypeId::date: return date::math_exact(left, right, op);
    case TypeId::money: return money::math_exact(left, right, op);
    default: return false;
    }
}

// left op right for an operator made from a function! whose kernel takes
// two integers as the function's two arguments (KernelHead::two_integers:
// //), tracing off: the kernel's leaf on them, with no type to check. False,
// having done nothing, for any other operator and where the kernel gives way
// (a zero divisor): kernel_operator and the call take it then.
bool integer_kernel(const Cell& op, Cell* left, std::int32_t b) {
    const Cell& fn = *cell_at(op.code_extra(), function::extra_op);
    if (tracing::state.on || !fn.is(TypeId::function)) return false;
    const KernelHead* const k = kernel_head(fn);
    if (k == nullptr || !k->two_integers) return false;
    Cell args[2] = {*left, Cell{}};
    integer::make_at(args[1], b);
    if (!k->leaf(args) || !args[0].is(TypeId::integer)) return false;  // an integer is a value `if` takes
    *left = args[0];
    return true;
}

// left op right for an operator of a chain from divide, remainder, and, or
// or xor on two integers, computed into left as the integer's actions
// compute it: a quotient that is not whole a float!, the others an integer
// (a function!'s operator with a kernel is integer_kernel's). False,
// having done nothing, for any other operator, and for a quotient or
// remainder that raises (by zero, or the least integer by -1: an overflow).
bool integer_action(const Cell& op, Cell* left, std::int32_t b) {
    const std::int32_t a = left->int_value();
    switch (static_cast<Action>(op.code_entry())) {
    case Action::and_: integer::make_at(*left, a & b); return true;
    case Action::or_: integer::make_at(*left, a | b); return true;
    case Action::xor_: integer::make_at(*left, a ^ b); return true;
    case Action::divide:
        if (b == 0 || (a == INT32_MIN && b == -1)) return false;
        if (a % b != 0) float_::make_at(*left, static_cast<double>(a) / static_cast<double>(b));
        else integer::make_at(*left, a / b);
        return true;
    case Action::remainder:
        if (b == 0 || (a == INT32_MIN && b == -1)) return false;
        integer::make_at(*left, a % b);
        return true;
    default: return false;
    }
}

// An operator of a chain called as the walker calls it (call_value_i for an
// operator, c what it calls): a frame named by its word, the left operand
// where it stands at base, the right one after it, both checked against the
// shape, the entry. The result stays where the left operand stood.
// chain_call: numbers computed in place (number_operator), else the call;
// false, having done nothing, when the operator has no shape or entry yet
// (the walker's).
__attribute__((always_inline)) inline void call_operator(const Infix& f, const OpCall& c, Cell* left, const Cell& right) {
    const Cell r = right;
    const Cell word = f.oper.word;
    stack::set_top(left);
    Cell* const base = stack::push_frame(&word, stack::FrameType::call, own_frame);
    stack::push_slot();
    stack::push(r);
    const Cell* const ts = shape_cells(c.cache);
    if (!typeset::contains(ts[0], base[0].type())) check_argument(c.fn, word, ts[0], base[0]);
    if (!typeset::contains(ts[1], base[1].type())) check_argument(c.fn, word, ts[1], base[1]);
    call_entry(c);
    stack::pop_frame();
}
inline bool chain_call(const Infix& f, Cell* left, const Cell& right) {
    if (number_operator(f, left, right)) {
        stack::set_top(left + 1);
        return true;
    }
    OpCall c;
    if (!op_call(f, c)) return false;
    call_operator(f, c, left, right);
    return true;
}

// An operator of a chain made from a function! (`//`), called as the
// walker calls it (eval_operators, call_value_i): the function! the op!
// holds, rooted while it runs (the word may be set in its body or in the
// right operand); a frame named by the operator's word, the left operand
// where it stands at base, checked, then the right one after it, pushed by
// push_right (which returns the index after it), checked; the refinement
// and local slots as not given; the body. The result stays where the left
// operand stood. The index after the right operand (an exit may be
// pending), or -1, having done nothing, for an operator of anything else,
// or a function whose shape is not a plain one of two arguments.
template <typename PushRight>
__attribute__((always_inline)) inline std::int32_t call_function_operator(const Infix& f, Cell* left, NodeId code,
                                                                          PushRight push_right) {
    if (f.op.op_source() != TypeId::function) return -1;
    const collector::Root keep(*function::extra_cell(f.op, function::extra_op));
    const Cell fn = keep.cell();
    const NodeId cache = built_shape(fn);
    if (!fn.is(TypeId::function) || cache == 0 || !shape_at(cache).plain || shape_at(cache).positional != 2)
        return -1;
    const Cell word = f.oper.word;
    stack::set_top(left);
    Cell* const base = stack::push_frame(&word, stack::FrameType::function, own_frame);
    stack::push_slot();
    if (!typeset::contains(shape_cells(cache)[0], base[0].type())) check_argument(fn, word, shape_cells(cache)[0], base[0]);
    const std::int32_t at = push_right();
    if (pending) return at;
    const Cell& ts = shape_cells(cache)[1];  // read again: the operand may have moved it
    if (!typeset::contains(ts, base[1].type())) check_argument(fn, word, ts, base[1]);
    if (!tracing::state.on && f.kernel_misses < kernel_tries) {  // the right operand may have switched tracing on
        const KernelHead* const k = kernel_head(fn);
        Cell v;
        if (k != nullptr) {
            if (kernel_value(*k, base, v)) {
                f.kernel_misses = 0;
                base[0] = v;
                stack::pop_frame();
                return at;
            }
            ++f.kernel_misses;
        }
    }
    finish_fetch(fn, code, at, word, false, push_unnamed_slots(cache), no_refinements.data());
    call_function_i(fn, word.word_context(), word, 0);
    if (pending) return at;
    stack::pop_frame();
    tracing::trace(Event::return_, code, at, &word, stack::top() - 1);
    return at;
}

// An operator f made from a function! that first tries a kernel
// (KernelHead), on left and right, its operands as they stand: the value
// into *left when the kernel gives the call's. False, having done nothing,
// otherwise (tracing on, any other operator or function), and the call is
// made as it would be.
inline bool kernel_operator(const Infix& f, Cell* left, const Cell& right) {
    if (f.op.op_source() != TypeId::function || tracing::state.on || f.kernel_misses >= kernel_tries) return false;
    const Cell& fn = *cell_at(f.op.code_extra(), function::extra_op);
    if (!fn.is(TypeId::function)) return false;
    const KernelHead* const k = kernel_head(fn);
    if (k == nullptr || k->fn_argc != 2) return false;
    const Cell args[2] = {*left, right};
    if (!kernel_value(*k, args, *left)) {
        ++f.kernel_misses;
        return false;
    }
    f.kernel_misses = 0;
    return true;
}

// kernel_operator out of line, for a chain computed with no frame
// (pure_chain_run): its value is the kernel's, which nothing else could see.
__attribute__((noinline)) bool pure_function_operator(const Infix& f, Cell* left, const Cell& right) {
    return kernel_operator(f, left, right);
}

// call_function_operator with a plain right operand, as it stands; at: the
// index after it. False, having done nothing, where that gives way.
__attribute__((noinline)) bool function_operator(const Infix& f, Cell* left, const Cell& right, NodeId code,
                                                 std::int32_t at) {
    const Cell r = right;
    if (kernel_operator(f, left, r)) {
        stack::set_top(left + 1);
        return true;
    }
    return call_function_operator(f, left, code, [&] {
               stack::push(r);
               return at;
           }) >= 0;
}

std::int32_t run_operand(const Step* e, NodeId code, std::int32_t pos);

// call_function_operator with the evaluated right operand at pos, run as
// run_operand runs it, under the operator's frame (an error in the operand
// names the operator, as the walker's fetch does).
__attribute__((noinline)) std::int32_t function_operator_evaluated(const Infix& f, Cell* left, NodeId code,
                                                                   std::int32_t pos) {
    return call_function_operator(f, left, code, [&] { return run_operand(f.operand, code, pos); });
}

// Whether the function the call step e would call now takes an argument of
// plain shape: its last argument then takes every operator after the call,
// so the step leaves none for the chain, as the walker's right operand
// (which takes no operator after it) leaves them all.
__attribute__((always_inline)) inline bool takes_arguments(const Step& e, NodeId code) {
    const Cell* p;
    if (e.kind == StepKind::call || e.kind == StepKind::refined_call ||
        e.kind == StepKind::kernel_call) {  // a refined call's word
        p = read_word(e.target);
    } else {
        const Cell* holder = nullptr;
        std::int32_t index = 0;
        if (memory::buffer(e.target.path)->stamp != e.target.path_stamp) return false;
        p = read_field(e.target, cell_at(code, 0), holder, index);
    }
    if (p == nullptr || !is_function_type(p->type())) return false;
    const NodeId cache = step_shape(*p);
    return cache != 0 && shape_at(cache).plain && shape_at(cache).positional > 0;
}

// A method call step (decode_path_call) whose path names a function! that
// takes no argument now, called as run_path_call calls it, its value pushed,
// with no operator after it (see run_bare_call). False, having done
// nothing, when the path names anything else.
bool run_bare_method(const Step& e, NodeId code, std::int32_t pos) {
    if (e.direct && run_method_direct<false>(e, code, pos) >= 0) return true;
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    if (memory::buffer(e.target.path)->stamp != e.target.path_stamp ||
        !read_field(e.target, cell_at(code, 0), holder, index))
        return false;
    const Cell* const p = field_value(holder->object_context(), index);
    if (p == nullptr || !p->is(TypeId::function)) return false;
    const NodeId cache = step_shape(*p);
    if (cache == 0 || !shape_at(cache).plain || shape_at(cache).positional != 0) return false;
    call_function_step(*p, cache, code, pos, e, e.label, false);
    return true;
}

// A call step of a word that holds a native, action or function! taking no
// argument now (its shape plain), made as call_plain makes it, its value
// pushed, with no operator after it: the chain it heads, or the operator
// whose right operand it is, takes them as the walker's would; a method's
// by run_bare_method. False, having done nothing, when the word holds
// anything else.
bool run_bare_call(const Step& e, NodeId code, std::int32_t pos) {
    if (e.kind == StepKind::path_call) return run_bare_method(e, code, pos);
    const Cell* const p = read_word(e.target);
    if (p == nullptr || !(is_native_type(p->type()) || p->is(TypeId::function))) return false;
    const NodeId cache = built_shape(*p);
    if (cache == 0 || !shape_at(cache).plain || shape_at(cache).positional != 0) return false;
    const Cell word = e.target.word;
    call_plain(*p, cache, code, pos + 1, tail_of(code), true, word);
    return true;
}

// run_operand of a direct call step e of a function! with arguments: made
// as decoded, it takes them now (its last argument takes the operators after
// the call), with no test of the function's shape first; else as
// run_operand makes any call.
__attribute__((noinline)) std::int32_t function_operand(const Step& e, NodeId code, std::int32_t pos) {
    std::int32_t next = direct_function(e, code, pos);
    if (next >= 0) return next;
    if (takes_arguments(e, code)) {
        next = run_call(e, code, pos);
        if (next >= 0) return next;
    } else if (run_bare_call(e, code, pos)) {
        return pos + 1;
    }
    return eval_expr_i(code, pos, tail_of(code), true, true, false);
}

// An evaluated operand of a chain at pos (decode_evaluated), its step e,
// pushed: a paren by its plan, a call by its step while it takes arguments,
// anything else by the walker, with no operator after it. The chain has
// checked the code's stamp. The index after it; an exit may be pending.
std::int32_t run_operand(const Step* e, NodeId code, std::int32_t pos) {
    if (e != nullptr && e->arg_at == pos) {
        if (e->kind == StepKind::paren) {
            eval_paren_ref(*cell_at(code, pos), e->plans[0]);
            return pos + 1;
        }
        if (e->kind == StepKind::call && e->direct && !e->native_call && e->argc != 0)
            return function_operand(*e, code, pos);
        if (takes_arguments(*e, code)) {
            const std::int32_t next = run_call_step(*e, code, pos);
            if (next >= 0) return next;
        } else if ((e->kind == StepKind::call || e->kind == StepKind::path_call) && run_bare_call(*e, code, pos)) {
            return pos + 1;
        }
    }
    return eval_expr_i(code, pos, tail_of(code), true, true, false);
}

// An operator of a chain whose right operand at pos is evaluated, as the
// walker calls it: the frame named by its word first (an error in the
// operand names the operator), the left operand checked, the operand run,
// then on integers in place (as operator_evaluated), else the right operand
// checked and the entry called. The result stays where the left operand
// stood. The index after the operand; an exit may be pending.
inline bool lone_leaf_pass(const Step& s, NodeId code, Cell* out);

// An evaluated operand of a chain at pos, its step e (frameless_kind),
// computed into *at, the stack's top, with no frame of its own: a paren
// whose block is a lone value (it neither calls nor raises), or a direct
// call of a native or an action whose leaf takes its arguments. The index
// after it; -1, having done nothing, for any other operand.
__attribute__((noinline)) std::int32_t frameless_operand(const Step& e, NodeId code, std::int32_t pos, Cell* at) {
    if (e.kind == StepKind::paren) {
        const Cell& blk = *cell_at(code, pos);
        bool live;
        const Step* const lone = lone_step_of(blk, e.plans[0], live);
        return lone != nullptr && lone->lone == Step::Lone::value && run_lone_value(*lone, blk.series_node()) ? pos + 1
                                                                                                              : -1;
    }
    if (!lone_leaf_pass(e, code, at)) {
        ++e.frameless_misses;
        return -1;
    }
    e.frameless_misses = 0;
    return e.next;
}

// Whether frameless_operand may take the operand e: a paren, or a direct
// leaf call that has not declined a few runs in a row.
inline bool frameless_kind(const Step& e) {
    return e.kind == StepKind::paren ||
           (e.kind == StepKind::call && e.leaf != nullptr && e.direct && e.frameless_misses < 4);
}

std::int32_t chain_call_evaluated(const Infix& f, const OpCall& c, Cell* left, NodeId code, std::int32_t pos) {
    // An operand that needs no frame of its own (frameless_operand) is
    // computed first, with no frame: nothing in it could see one. Then the
    // operator as on a plain operand.
    const Step* const e = f.operand;
    if (e != nullptr && e->arg_at == pos && frameless_kind(*e) &&
        typeset::contains(shape_cells(c.cache)[0], left->type())) {
        stack::set_top(left + 1);
        const std::int32_t next = frameless_operand(*e, code, pos, left + 1);
        if (next >= 0) {
            if (f.k == FastOp::none || !left[0].is(TypeId::integer) || !left[1].is(TypeId::integer) ||
                !fast_integer(f.k, left[0].int_value(), left[1].int_value(), left)) {
                if (!number_operator(f, left, left[1])) {
                    call_operator(f, c, left, left[1]);
                    return next;
                }
            }
            stack::set_top(left + 1);
            return next;
        }
    }
    // The operator's frame, flat while the right operand is computed above
    // the left one (where a frame of its own would have them as its
    // arguments): a frame with its base is pushed only for the call.
    const Cell fn = c.fn;
    const Cell word = f.oper.word;
    stack::set_top(left + 1);
    stack::push_flat_frame(word, own_frame);
    if (!typeset::contains(shape_cells(c.cache)[0], left[0].type()))
        check_argument(fn, word, shape_cells(c.cache)[0], left[0]);
    const std::int32_t next = run_operand(f.operand, code, pos);
    if (pending) return next;
    stack::pop_flat_frame();
    if ((f.k == FastOp::none || !left[0].is(TypeId::integer) || !left[1].is(TypeId::integer) ||
         !fast_integer(f.k, left[0].int_value(), left[1].int_value(), left)) &&
        !number_operator(f, left, left[1])) {
        stack::set_top(left);
        stack::push_frame(&word, stack::FrameType::call, own_frame);
        stack::set_top(left + 2);
        const Cell& ts = shape_cells(c.cache)[1];  // read again: the operand may have moved it
        if (!typeset::contains(ts, left[1].type())) check_argument(fn, word, ts, left[1]);
        call_entry(c);
        stack::pop_frame();
        return next;
    }
    stack::set_top(left + 1);
    return next;
}

bool pure_chain_run(const Step& s, NodeId code, Cell& out, int depth, bool& later);

// The value of a paren operand of a chain at pos of code, its step e (a
// paren's, decode_evaluated), computed into out with no frame when the
// paren's block is, by its live plan, one step that can neither call, nor
// raise, nor store: a simple value (run_value's, in the room the chain
// found), a pure call (pure_call), a direct call of a function! whose body
// is a lone value that changes nothing (pure_function_value), or a chain
// pure_chain_run computes. False, having
// done nothing that could be seen, for anything else; later: because the
// paren, or the function's body, has no live plan yet.
// Inline where a chain computes its operands (pure_chain_run): a paren's
// value there costs no frame of its own.
__attribute__((always_inline)) inline bool paren_value(const Step* e, NodeId code, std::int32_t pos, Cell& out,
                                                       int depth, bool& later) {
    if (e == nullptr || e->kind != StepKind::paren || e->arg_at != pos || depth >= pure_depth) return false;
    const Cell& blk = *cell_at(code, pos);
    bool live;
    lone_step_of(blk, e->plans[0], live);
    if (!live) {
        later = true;
        return false;
    }
    const Plan& plan = *e->plans[0].plan;
    const Step* const v = plan.at[static_cast<std::size_t>(blk.series_head())];
    if (v == nullptr || v->next < plan.tail) return false;
    const NodeId inner = blk.series_node();
    if (v->kind == StepKind::simple) {  // in the room the computation found: no look at the stack again
        const Cell* const cells = cell_at(inner, 0);
        return v->infix_count != 0 ? infix_value_in_room(*v, cells, out, true) : lone_value(*v, cells, out, true);
    }
    if (v->pure) return pure_call(*v, inner, out, depth + 1);
    if (v->kind == StepKind::kernel_call) return kernel_step_value(*v, inner, out);
    if (v->frameless != Frameless::never) return pure_chain_run(*v, inner, out, depth + 1, later);
    return v->kind == StepKind::call && v->direct && !v->native_call &&
           pure_function_value(*v, inner, blk.series_head(), out, later);
}
bool pure_paren(const Step* e, NodeId code, std::int32_t pos, Cell& out, int depth, bool& later) {
    return paren_value(e, code, pos, out, depth, later);
}

// The value of a chain's evaluated operand at pos of code, its step e,
// computed with no frame: a paren (pure_paren), a pure call (pure_call), or
// a direct call of a function! or a method whose body is a lone value that
// changes nothing (pure_function_value, method_value).
__attribute__((noinline)) bool pure_call_operand(const Step& e, NodeId code, std::int32_t pos, Cell& out, bool& later) {
    if (e.kind == StepKind::call && e.direct && !e.native_call) return pure_function_value(e, code, pos, out, later);
    if (e.kind == StepKind::kernel_call) return kernel_step_value(e, code, out);
    return e.kind == StepKind::path_call && method_value<true>(e, code, out, later, e.arg_at);
}
inline bool pure_operand(const Step* e, NodeId code, std::int32_t pos, Cell& out, int depth, bool& later) {
    if (e != nullptr && e->pure && e->arg_at == pos) return pure_call(*e, code, out, depth + 1);
    if (e == nullptr || e->kind == StepKind::paren || e->arg_at != pos) return paren_value(e, code, pos, out, depth, later);
    return pure_call_operand(*e, code, pos, out, later);
}

// A chain whose operands are plain values, parens of such values and pure
// calls (pure_operand), computed into out as run_chain computes it, but with no
// frame and nothing pushed: the head, then each operator on numbers or chars
// in place (number_operator and the rest cannot raise, allocate or run
// code, so no frame could be seen). False, having done nothing that could
// be seen, when any operand or operator is of another kind, or anything
// differs from what was decoded. The caller has checked that tracing is off
// and that the stacks have room for what the walker would push.
// Inline where a chain step is tried (pure_chain_tried); pure_chain_run for
// the chains within others.
__attribute__((always_inline)) inline bool chain_run(const Step& s, NodeId code, Cell& out, int depth, bool& later) {
    if (memory::buffer(code)->stamp != s.stamp) return false;
    const Cell* const cells = cell_at(code, 0);
    Cell left, read;
    if (s.head.kind == Operand::Kind::evaluated) {  // a paren, or a method of no argument
        const Step* const e = s.args[0];
        if (!(e->kind == StepKind::paren ? paren_value(e, code, s.head.at, left, depth, later)
                                         : e->arg_at == s.head.at && pure_call_operand(*e, code, s.head.at, left, later)))
            return false;
    } else {
        const Cell* const head = plain_operand(s.head, cells, read);
        if (head == nullptr) return false;
        left = *head;
    }
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Infix& f = s.infix[i];
        if (!holds_decoded(f.oper, f.op)) return false;
        const Cell* right = &read;
        if (f.right.kind == Operand::Kind::evaluated) {
            if (!pure_operand(f.operand, code, f.right.at, read, depth, later)) return false;
        } else if ((right = plain_operand(f.right, cells, read)) == nullptr) {
            return false;
        }
        if (left.is(TypeId::integer)) {
            if (f.k != FastOp::none && right->is(TypeId::integer) &&
                fast_integer(f.k, left.int_value(), right->int_value(), &left))
                continue;
        } else if (left.is(TypeId::char_) && char_comparison(f.k, left, *right, left)) {
            continue;
        }
        if (!number_operator(f, &left, *right) &&
            (f.native != nullptr || f.action != nullptr || !pure_function_operator(f, &left, *right)))
            return false;
    }
    if (!ends_here(s)) return false;
    out = left;
    return true;
}
bool pure_chain_run(const Step& s, NodeId code, Cell& out, int depth, bool& later) {
    return chain_run(s, code, out, depth, later);
}

// pure_chain_run for a chain step s of code about to run, with tracing off
// and room on the stacks for every frame and cell the walker would push for
// it. A chain that could not be computed so in a few runs in a row (for a
// reason other than a paren's plan not made yet) is not tried again.
__attribute__((noinline)) bool pure_chain_tried(const Step& s, NodeId code, Cell& out) {
    if (tracing::state.on || !stack::room_for(16, stack::top() + 48)) return false;
    bool later = false;
    if (chain_run(s, code, out, 0, later)) {
        s.frameless_misses = 0;
        return true;
    }
    if (!later) ++s.frameless_misses;
    return false;
}
inline bool pure_chain_value(const Step& s, NodeId code, Cell& out) {
    return s.frameless_misses < 4 && pure_chain_tried(s, code, out);
}

bool run_lone_chain(const Step& s, NodeId code) {
    Cell* const top = stack::top();
    if (s.kind != StepKind::set_chain) {
        if (!pure_chain_value(s, code, *top)) return false;
    } else {
        const Step& value = *s.args[0];
        Cell* slot;
        if (!pure_chain_value(value, code, *top) || (slot = read_word(value.target)) == nullptr) return false;
        context::store_value(*slot, *top);
    }
    stack::push_slot_inline();
    return true;
}

// Whether pure_value computes the step s: a pure call, or a chain that may
// be computed with no frame.
inline bool pure_kind(const Step& s) {
    return (s.kind == StepKind::call && s.pure) ||
           ((s.kind == StepKind::chain || s.kind == StepKind::paren_chain) && s.frameless != Frameless::never);
}

// The step at pos of plan, code's, not decoded yet: decoded now, out of
// line, as the runs with no frame meet few such (pure_any_all).
__attribute__((noinline, cold)) const Step* decode_at(Plan& plan, NodeId code, std::int32_t pos) {
    return plan.at[static_cast<std::size_t>(pos)] = decode_step(plan, code, pos);
}

// Whether ref, a pure all's or any's hold on the plan of its block blk, now
// holds the plan the native's runs have made for it (made_plan), live.
__attribute__((noinline)) bool hold_made_plan(const PlanRef& ref, const Cell& blk) {
    Plan* const made = made_plan(blk);
    if (made == nullptr) {
        pure_unplanned = true;
        return false;
    }
    const std::uint64_t deaths = plan_deaths;
    leave_plan(made);  // the ref holds it while no plan is deleted
    if (plan_deaths != deaths) return false;
    ref.plan = made;
    ref.deaths = deaths;
    ref.drops = 0;
    ref.code = blk.series_node();
    return plan_live(made, ref.code);
}

// The value of s, the step at pos of a block inner whose plan a pure
// computation holds (an all's, an any's, a case's), cells its cells,
// computed with no frame into v: a simple value, a pure call, a predicate's
// call, a library function's kernel call (empty? b), a chain of numbers.
// False, having done nothing that could be seen, when it cannot be (later: a
// block or body met has no plan yet).
__attribute__((always_inline)) inline bool pure_expression(const Step& s, NodeId inner, const Cell* cells, std::int32_t pos,
                                                           Cell& v, int depth, bool& later) {
    return s.kind == StepKind::simple        ? run_value(s, cells, v, true)
           : s.pure                          ? pure_call(s, inner, v, depth + 1)
           // a predicate's call (black? w/left): its body a lone value that changes nothing
           : s.kind == StepKind::call        ? s.direct && !s.native_call && pure_function_value(s, inner, pos, v, later)
           : s.kind == StepKind::kernel_call ? kernel_step_value(s, inner, v)
           : s.frameless != Frameless::never && (s.kind == StepKind::chain || s.kind == StepKind::paren_chain) &&
               pure_chain_run(s, inner, v, depth + 1, later);
}

// A pure call e of `all` or `any` (Step::pure), its value computed into
// out as the native computes it, the block's expressions computed as
// pure_call and pure_chain_run compute them, in order, up to the one that
// decides. False, having done nothing that could be seen, when the block
// has no live plan held (made_plan: one the native's runs have made; its
// steps not decoded yet are decoded as they are reached), is empty, or one
// of the expressions it computes is not such a step, or cannot be computed
// so. No plan is made here: making one may delete others, which the steps
// that called this one may stand in.
bool pure_any_all(const Step& e, NodeId code, Cell& out, int depth) {
    if (depth >= pure_depth || memory::buffer(code)->stamp != e.stamp) return false;
    const Cell blk = *cell_at(code, e.blocks[0]);
    const NodeId inner = blk.series_node();
    const PlanRef& ref = e.plans[0];
    if ((!held_live(ref, inner) || tracing::state.on) && !hold_made_plan(ref, blk)) return false;
    const Plan& plan = *ref.plan;
    std::int32_t pos = blk.series_head();
    if (pos < 0 || pos >= plan.tail) return false;
    const bool any = e.native == natives::Native::any;
    const Cell* const cells = cell_at(inner, 0);
    Cell v;
    while (pos < plan.tail) {
        const Step* s = plan.at[static_cast<std::size_t>(pos)];
        if (s == nullptr) [[unlikely]] s = decode_at(*ref.plan, inner, pos);
        bool later = false;
        if (s == nullptr || s->next <= pos || !pure_expression(*s, inner, cells, pos, v, depth, later)) {
            if (later) pure_unplanned = true;
            return false;
        }
        const bool truthy = !logic::false_result_q(v);
        if (truthy == any) {
            out = any ? v : none::value;
            return true;
        }
        pos = s->next;
    }
    out = any ? none::value : v;
    return true;
}

// The value of a step of code that pure_kind takes, computed into out with
// no frame (pure_call, pure_chain_value); false, having done nothing that
// could be seen, when it cannot be.
__attribute__((noinline)) bool pure_value(const Step& s, NodeId code, Cell& out) {
    if (!s.pure) return pure_chain_value(s, code, out);
    return !tracing::state.on && stack::room_for(16, stack::top() + 48) && pure_call(s, code, out, 0);
}

// The value of paren, computed by plan (its plan, held) as pure_paren_value
// computes it: a lone simple value or chain of numbers, with no frame.
__attribute__((always_inline)) inline bool paren_plan_value(Plan& plan, const Cell& paren, Cell& out) {
    const NodeId code = paren.series_node();
    const std::int32_t head = paren.series_head();
    if (static_cast<std::uint32_t>(head) >= static_cast<std::uint32_t>(plan.tail)) return false;
    const Step* v = plan.at[static_cast<std::size_t>(head)];
    if (v == nullptr) v = plan.at[static_cast<std::size_t>(head)] = decode_step(plan, code, head);
    if (v->next < plan.tail) return false;
    bool later = false;
    if (v->kind == StepKind::simple) return run_value(*v, cell_at(code, 0), out, true);
    return v->kind == StepKind::chain && pure_chain_run(*v, code, out, 1, later);
}

}  // namespace

bool pure_paren_value(const Cell& paren, Cell& out) {
    if (tracing::state.on || !stack::room_for(16, stack::top() + 48)) return false;
    // The plan the paren's runs by the walk have made. None is made here: a
    // new plan takes the slot of another block's, whose plan goes with it
    // when nothing holds it, and the caller may be a step of that plan (a
    // lone body's, or a pure all's block, held by no entry).
    Plan* const plan = made_plan(paren);
    if (plan == nullptr) return false;
    const bool done = paren_plan_value(*plan, paren, out);
    leave_plan(plan);
    return done;
}

namespace {

// pure_paren_value of a path's paren index, the paren's plan found in the
// plan table inline (made_plan_of): every read of the path looks it up.
bool paren_index_value(const Cell& paren, Cell& out) {
    if (tracing::state.on || !stack::room_for(16, stack::top() + 48)) return false;
    Plan* const plan = made_plan_of(paren.series_node());
    if (plan == nullptr) return false;
    ++plan->users;  // held while it runs, as made_plan holds it
    const bool done = paren_plan_value(*plan, paren, out);
    leave_plan(plan);
    return done;
}

}  // namespace

namespace {

// A set_chain step: its chain of numbers computed with no frame and stored
// straight into the set-word's slot, else run_set_call's; run_set_call's at
// once when the chain's tries are over (pure_chain_value).
__attribute__((noinline)) std::int32_t set_chain_tried(const Step& s, NodeId code, std::int32_t pos) {
    const Step& value = *s.args[0];
    Cell v;
    Cell* slot;
    if (!pure_chain_value(value, code, v) || (slot = read_word(value.target)) == nullptr)
        return run_set_call(s, code, pos);
    context::store_value(*slot, v);
    stack::push(v);
    return value.next;
}
__attribute__((noinline)) std::int32_t run_set_chain(const Step& s, NodeId code, std::int32_t pos) {
    return s.args[0]->frameless_misses < 4 ? set_chain_tried(s, code, pos) : run_set_call(s, code, pos);
}

// What chain_function_operator returns when the chain goes on after it.
constexpr std::int32_t chain_goes_on = INT32_MIN;

// An operator f of the chain step s at pos that chain_call did not take, its
// right operand plain: called through function_operator, out of line, as
// such operators are rare. Returns chain_goes_on when the chain goes on
// after it, else where run_chain ends (the walker's operators having gone on
// from the operator, or after it when its body changed the code or switched
// tracing on; an exit may be pending).
__attribute__((noinline)) std::int32_t chain_function_operator(const Step& s, const Infix& f, Cell* start_top,
                                                               const Cell& right, NodeId code, std::int32_t pos) {
    const std::int32_t at = f.oper.at + 2;  // after the plain right operand
    if (!function_operator(f, start_top, right, code, at))
        return operators_after(code, f.oper.at, s.tail, start_top, pos);
    if (pending) return at;
    if (memory::buffer(code)->stamp != s.stamp || tracing::state.on)
        return operators_after_call(code, at, s.tail, start_top, pos);
    return chain_goes_on;
}

// A chain step (decode_chain), as eval_expr_i and eval_operators compute it:
// the head pushed, then each operator in turn, on integers in place, else
// called (chain_call, chain_call_evaluated). From the first operator that is
// not as decoded (its word holds another value, its plain right operand no
// plain value, an operand before it ended elsewhere) the walker's operators
// go on from where the chain stands, as they would have; so do they after
// the chain when the word after it holds an operator now.
__attribute__((always_inline)) inline std::int32_t chain_run(const Step& s, NodeId code, std::int32_t pos) {
    if (memory::buffer(code)->stamp != s.stamp || tracing::state.on) return -1;
    Cell* const start_top = stack::top();
    if (!stack::room_for(2, start_top + 6)) return -1;  // the walker raises the overflow
    if (s.head.kind == Operand::Kind::evaluated) {  // a paren or a call, as eval_expr_i runs it
        if (s.args[0]->kind == StepKind::paren) eval_paren_ref(*cell_at(code, pos), s.args[0]->plans[0]);
        else if (!run_bare_call(*s.args[0], code, pos)) return -1;
        if (pending) return pos + 1;
    } else {
        Cell read;
        const Cell* const head = plain_operand(s.head, cell_at(code, 0), read);
        if (head == nullptr) return -1;
        *start_top = *head;
        stack::set_top(start_top + 1);
    }
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Infix& f = s.infix[i];
        if (!holds_decoded(f.oper, f.op) || memory::buffer(code)->stamp != s.stamp)
            return operators_after(code, f.oper.at, s.tail, start_top, pos);
        if (f.right.kind == Operand::Kind::evaluated) {
            OpCall c;
            std::int32_t at;
            if (op_call(f, c)) {
                at = chain_call_evaluated(f, c, start_top, code, f.oper.at + 1);
            } else if ((at = function_operator_evaluated(f, start_top, code, f.oper.at + 1)) < 0) {
                return operators_after(code, f.oper.at, s.tail, start_top, pos);
            }
            if (pending) return at;
            // From an operand that ended elsewhere than decoded (the walker's,
            // or -1: its end is known only now), with tracing switched on in
            // it, or the code changed by it, the walker's operators go on.
            const std::int32_t decoded = i + 1 < s.infix_count ? s.infix[i + 1].oper.at : s.next;
            if (at != decoded || tracing::state.on || memory::buffer(code)->stamp != s.stamp)
                return operators_after_call(code, at, s.tail, start_top, pos);
            continue;
        }
        Cell read;
        const Cell* const right = plain_operand(f.right, cell_at(code, 0), read);  // a call may have moved the code
        if (right == nullptr) return operators_after(code, f.oper.at, s.tail, start_top, pos);
        if (start_top->is(TypeId::integer)) {
            if (f.k != FastOp::none && right->is(TypeId::integer) &&
                fast_integer(f.k, start_top->int_value(), right->int_value(), start_top))
                continue;
        } else if (start_top->is(TypeId::char_) && char_comparison(f.k, *start_top, *right, *start_top)) {
            continue;
        }
        if (!chain_call(f, start_top, *right)) {
            const std::int32_t at = chain_function_operator(s, f, start_top, *right, code, pos);
            if (at != chain_goes_on) return at;
        }
    }
    if (!ends_here(s)) return operators_after(code, s.next, s.tail, start_top, pos);
    return s.next;
}

// chain_run, where an error its try takes (PendingError) becomes a pending
// exit: an operator's error is the commonest one raised, and caught here,
// one frame nearer the raise than the block's entry, the unwinder walks that
// frame less in each of its two passes. The stacks are set for the try, as
// the entry would leave them; every caller of a step looks for a pending
// exit before it uses the index.
__attribute__((noinline)) std::int32_t run_chain(const Step& s, NodeId code, std::int32_t pos) {
    try {
        return chain_run(s, code, pos);
    } catch (const PendingError& e) {
        pend_error(e);
        return pos + 1;
    }
}

// A paren_chain step: computed with no frame when it can be, else run_chain's.
// Once its tries are over (pure_chain_value), it becomes a chain step, which
// goes to run_chain at once.
__attribute__((noinline)) std::int32_t run_paren_chain(const Step& s, NodeId code, std::int32_t pos) {
    Cell* const top = stack::top();
    if (!pure_chain_value(s, code, *top)) {
        if (s.frameless_misses >= 4) s.kind = StepKind::chain;
        return run_chain(s, code, pos);
    }
    stack::set_top(top + 1);
    return s.next;
}

}  // namespace

// The store of a set-path step of a call or a chain (run_set_path_call)
// whose value is at the stack's base: into the object field its decoded
// `word/field` path names now, as the path walk stores it (object::set_field,
// on-change and all), or through its index path (store_index); false,
// having done nothing, for any other target.
// path: the set-path's cell as it was before the value ran.
bool store_set_path(const Step& s, const Cell& path) {
    if (s.target.kind == Operand::Kind::index) return store_index(s.target, *stack::base());
    if (s.target.kind != Operand::Kind::path) return false;
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    Cell* const slot = read_field_at(s.target, path, holder, index);
    if (slot == nullptr) return false;
    const Cell v = *stack::base();
    if (holder->object_handlers() == 0) {
        store_field(*holder, index, slot, v);
    } else {
        const Cell o = *holder;
        object::set_field(o, index, v);
    }
    return true;
}

namespace {

// A set-path of a call or a chain, its step args[0], as eval_set_path runs it.
__attribute__((noinline)) std::int32_t run_set_path_call(const Step& s, NodeId code, std::int32_t pos) {
    if (tracing::state.on || memory::buffer(code)->stamp != s.stamp) return -1;
    const Step& value = *s.args[0];
    if (value.frameless != Frameless::never && s.target.kind == Operand::Kind::path) {
        // a chain of numbers, computed into the slot it is pushed from and
        // stored straight into the object's field, as run_set_path stores
        // a simple value
        Cell* const top = stack::top();
        if (pure_chain_value(value, code, *top)) {
            if (kept_field_store(s.target, top)) [[likely]]
                return value.next;
            if (set_path_looked_up(s, cell_at(code, 0), Cell{*top}) >= 0) return value.next;
        }
    }
    const Cell sp = *cell_at(code, pos);  // the value may move the code
    return set_path_step(sp, code, pos, s);
}

// A set-word step: its simple value stored into the word's slot (a plain or
// function context's: an object's field is never decoded as one) and pushed.
__attribute__((always_inline)) inline std::int32_t run_set_word(const Step& s, const Cell* cells) {
    Cell v;
    if (!run_value(s, cells, v, true)) return -1;
    Cell* const slot = read_word(s.target);
    if (slot == nullptr) return -1;
    context::store_value(*slot, v);
    stack::push(v);
    return s.next;
}

// run_set_word out of line, for the value of a set-word before it.
__attribute__((noinline)) std::int32_t run_inner_set_word(const Step& s, const Cell* cells) {
    return run_set_word(s, cells);
}

// An argument a of a chained call (decode_chained) computed with no frame
// into out: a simple value as a direct call computes it, a chain as
// pure_chain_value, a paren as pure_paren (later: its plan is not made
// yet); check_after: the word after a simple value or a paren must hold no
// operator. False, having done nothing that could be seen, when it cannot be.
template <bool leaf_calls>
__attribute__((always_inline)) inline bool chained_value(const Step& a, NodeId code, const Cell* cells, Cell& out,
                                                         bool check_after, bool& later) {
    if constexpr (leaf_calls) {
        // A direct pure call: its leaf computes it, or declines having done
        // nothing; its last argument checks the word after it.
        if (a.kind == StepKind::call) return pure_call(a, code, out, 0);
    }
    switch (a.kind) {
    case StepKind::simple: return argument_value(a, cells, out) && (!check_after || ends_here(a));
    case StepKind::paren: return pure_paren(&a, code, a.arg_at, out, 0, later) && (!check_after || ends_here(a));
    default: return pure_chain_value(a, code, out);
    }
}

// The callee of a chained call entered as run_direct_function enters a
// direct call's, its arguments already computed and checked into the cells
// above the function's (args, start_top + 1), the stacks' room for the
// frame and every slot checked: the function's cell, the slots after the
// arguments, then a lone value body computed in place, or the frame and the
// body by the step's hold on its plan; the result in the function's cell
// and the operators after the call. fn: the value called (s.fn, or one that
// takes the decoded call), callee what its extra block holds.
__attribute__((noinline)) std::int32_t enter_computed_call(const Step& s, NodeId code, std::int32_t pos,
                                                           const Cell& fn, const Callee& callee, Cell* start_top) {
    Cell* const args = start_top + 1;
    const NodeId cache = callee.shape;
    const NodeId fctx = callee.fctx;
    const Cell word = s.target.word;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    const Cell body = callee.body;  // copied: nothing allocates before the body runs
    bool live;
    const Step* const lone = lone_step_of(body, body_plan(s), live);
    *start_top = fn;  // rooted below the frame; the result replaces it
    stack::set_top(args + s.argc);
    if (callee.slots) push_slots(cache);
    Cell* const slots_end = stack::top();
    if (lone != nullptr && lone->lone == Step::Lone::value && frameless_value_body(*lone, body, fctx, args, slots_end))
        return operators_after_call(code, next, end, start_top, pos);
    return framed_body<BodyEntry::lone>(s, word, body, lone, live, fctx, args, slots_end, start_top, code, next, end,
                                        pos);
}

// A chained call step (decode_chained): its arguments computed with no
// frame before anything is pushed (chained_value), in order, each checked
// against the types the function takes, then the callee entered as a direct
// call's (enter_computed_call). Nothing computed so could be seen, so any
// difference from what was decoded (the word holding another function, an
// argument of another type or one that cannot be computed so, an operator
// after one, changed code, tracing, the stacks near their end) gives way,
// nothing done, to run_call's framed call, which raises every error where
// the walker does and takes the walker's path from where a step gives way.
__attribute__((noinline)) std::int32_t chained_call(const Step& s, NodeId code, std::int32_t pos) {
    if (tracing::state.on || memory::buffer(code)->stamp != s.stamp) return -1;
    Cell* const start_top = stack::top();
    const Cell* p;
    Callee found;
    const Callee* const callee = current_callee(s, p, found);
    if (callee == nullptr) return -1;
    // Room for the frame and every slot, as a direct call checks it, and
    // for what the computations with no frame check (pure_chain_tried).
    if (!stack::room_for(16, start_top + 1 + callee->room + 48)) return -1;
    Cell values[max_arguments];
    if (!chained_values(s, code, values)) return -1;
    for (std::int32_t i = 0; i < s.argc; ++i) start_top[1 + i] = values[i];
    return enter_computed_call(s, code, pos, *p, *callee, start_top);
}

// A call step of a function! whose arguments include chains or parens
// (chained_call_bit): computed with no frame while it can be, else
// run_call's; past chained_tries misses in a row, run_call's at once.
__attribute__((noinline)) std::int32_t run_chained_call(const Step& s, NodeId code, std::int32_t pos) {
    const std::int32_t next = chained_call(s, code, pos);
    if (next >= 0) return next;
    if (s.leaf_misses >= chained_tries) s.after_checks &= ~chained_call_bit;  // run_call's from now on
    return run_call(s, code, pos);
}

// A kernel_call step: a direct call of a function! that first tries a
// kernel (KernelHead), its arguments computed as run_direct_call computes
// them, with no frame; where the kernel gives the call's value, that value
// where the function's cell would have stood, then the operators after it.
// Else the call made as a call step of the function makes it, which computes
// the arguments again (they only read).
__attribute__((noinline)) std::int32_t run_kernel_call(const Step& s, NodeId code, std::int32_t pos) {
    if (!tracing::state.on && memory::buffer(code)->stamp == s.stamp && s.leaf_misses < kernel_tries) {
        Cell* const start_top = stack::top();
        Cell* const args = start_top + 1;
        const KernelHead* k;
        if (direct_arguments<3>(s, code, args) != nullptr && (k = kernel_head(s.fn)) != nullptr &&
            kernel_value<true>(*k, args, *start_top)) {
            s.leaf_misses = 0;
            stack::set_top(args);
            return operators_after_call(code, s.next, s.tail, start_top, pos);
        }
        ++s.leaf_misses;
    }
    return run_function_call(s, code, pos);
}

// The steps that call or store through a path, out of line.
__attribute__((noinline)) std::int32_t run_call_step(const Step& s, NodeId code, std::int32_t pos) {
    switch (s.kind) {
    case StepKind::set_path:
        return run_set_path(s, cell_at(code, 0));
    case StepKind::set_word:  // the value of a set-word before it (a: b: 0)
        return run_inner_set_word(s, cell_at(code, 0));
    case StepKind::call:
        if (s.native_call) {  // a function! is never one: it takes one test
            const std::int32_t next = s.direct                    ? run_direct_call(s, code, pos)
                                      : s.leaf_misses < leaf_tries ? run_leaf_arguments(s, code, pos)
                                                                    : -1;
            if (next >= 0) return next;
            return run_native_call(s, code, pos);  // run_call's when it gives way
        }
        return s.direct ? run_function_call(s, code, pos) : (s.after_checks & chained_call_bit) != 0 ? run_chained_call(s, code, pos) : run_call(s, code, pos);
    case StepKind::branch:
        return s.argc != 0 ? run_branch_call(s, code, pos) : run_branch(s, code);
    case StepKind::set_call:
        return run_set_call(s, code, pos);
    case StepKind::set_operators:
        return run_set_operators(s, code, pos);
    case StepKind::paren:
        return run_paren(s, code, pos);
    case StepKind::path_call:
        return run_path_call(s, code, pos);
    case StepKind::refined_call:
        return run_refined_call(s, code, pos);
    case StepKind::set_field_word:
        return run_set_field_word(s, cell_at(code, 0));
    case StepKind::chain:
        return run_chain(s, code, pos);
    case StepKind::paren_chain:
        return run_paren_chain(s, code, pos);
    case StepKind::set_path_call:
        return run_set_path_call(s, code, pos);
    case StepKind::set_chain:
        return run_set_chain(s, code, pos);
    case StepKind::own_set:
        return run_own_set(s, code, pos);
    case StepKind::kernel_call:
        return run_kernel_call(s, code, pos);
    default:
        return -1;
    }
}

}  // namespace

void call_routine_entry(bool, const std::int32_t*) {
    Cell* const base = stack::base();
    const Cell& id = *function::extra_cell(base[-1], function::extra_code);
    routine::entry(id.int_value())->code(base);
}

namespace {
__attribute__((always_inline)) inline std::int32_t step_argument(const Step& call, std::int32_t i, NodeId code,
                                                                 std::int32_t pos) {
    if (i >= call.argc || memory::buffer(code)->stamp != call.stamp || tracing::state.on) return -1;
    const Step& a = *call.args[i];
    if (a.arg_at != pos) return -1;
    if (a.kind != StepKind::simple) return run_call_step(a, code, pos);  // a call, a chain
    // A value with no operator (a word, a literal block) read inline, with
    // the room and the word after it checked as run_value checks them.
    Cell* const top = stack::top();
    if (a.infix_count == 0 ? !(stack::room_for(2, top + 4) && lone_value(a, cell_at(code, 0), *top, true))
                           : !run_value(a, cell_at(code, 0), *top, true))
        return -1;
    stack::push_slot();
    return a.next;
}
}  // namespace

std::int32_t run_argument(const Step& call, std::int32_t i, NodeId code, std::int32_t pos) {
    return step_argument(call, i, code, pos);
}

namespace {

// The right operand of a counter's operator as it stands now: an integer, the
// operator's word still holding the op! decoded, and nothing after the value
// that could take it as an operator; else null.
// integers: the operand must be an integer (else an integer or a float).
// kept_after: the word after is checked as a branch's (branch_ends_here),
// a called value it holds read once.
template <bool integers = true, bool kept_after = false>
__attribute__((always_inline)) inline const Cell* counter_operand(const Step& s, const Cell* cells, Cell& read) {
    const Infix& f = s.infix[0];
    if (!holds_decoded(f.oper, f.op)) return nullptr;
    const Cell* const r = right_operand(f.right, cells, read);
    if (r == nullptr || (integers && !r->is(TypeId::integer)) || !(kept_after ? branch_ends_here(s) : ends_here(s)))
        return nullptr;
    return r;
}

// A counter's operation on a float! in its cell slot (n: n + k, o/x: o/x + k),
// as float_result computes it; false, having changed nothing, when anything
// differs.
bool count_float(const Step& s, const Cell* cells, Cell& slot) {
    Cell read;
    const Cell* const r = counter_operand<false>(s, cells, read);
    return r != nullptr && float_result(s.infix[0].k, slot, *r, slot);
}

// count_in_place for a word that holds a float!, its cell slot: computed
// there as float_result computes it, and copied to out.
__attribute__((noinline)) bool count_float_in_place(const Step& s, const Cell* cells, Cell* slot, Cell& out) {
    if (!count_float(s, cells, *slot)) return false;
    out = *slot;
    return true;
}

// n: n + k with n an integer (or a float!, out of line): as the set-word
// step stores it (the word's cell, flags and all, with the new number),
// computed in the word's cell and copied to out. False, having changed
// nothing, when anything differs. The caller has checked the stack's room.
// kept_after: as counter_operand's.
template <bool kept_after = false>
__attribute__((always_inline)) inline bool count_in_place(const Step& s, const Cell* cells, Cell& out) {
    Cell* const slot = read_word(s.head);
    if (slot == nullptr) return false;
    if (!slot->is(TypeId::integer)) return slot->is(TypeId::float_) && count_float_in_place(s, cells, slot, out);
    Cell read;
    const Cell* const r = counter_operand<true, kept_after>(s, cells, read);
    std::int64_t v;
    if (r == nullptr || !arithmetic_result(s.infix[0].k, slot->int_value(), r->int_value(), v)) return false;
    integer::make_at(*slot, static_cast<std::int32_t>(v));
    out = *slot;
    return true;
}

// The counter step, its value pushed.
inline std::int32_t run_counter(const Step& s, const Cell* cells) {
    if (!stack::room_for(2, stack::top() + 4)) return -1;  // the walker raises the overflow
    if (!count_in_place(s, cells, *stack::top())) return -1;
    stack::push_slot();
    return s.next;
}

// A set_field_word step that counts (Step::counts: x: x + k, x a field of
// an object), as count_in_place counts a word, in the field's cell, its
// word then marked as set as run_set_field_word marks it, the value
// pushed; false, having done nothing, where the object has change handlers
// or the count gives way (run_set_field_word then computes and stores).
__attribute__((always_inline)) inline bool count_field_word(const Step& s, const Cell* cells) {
    const NodeId ctx = s.target.word.word_context();
    Cell& cc = *reinterpret_cast<Cell*>(memory::buffer(ctx)->head);  // the context cell; a count allocates nothing
    const Cell& own = (&cc)[1];  // its owner (context::owner)
    if ((own.is(TypeId::object) && own.object_handlers() != 0) || !stack::room_for(2, stack::top() + 4) ||
        !count_in_place<true>(s, cells, *stack::top()))
        return false;
    context::mark_changed(cc, ctx, s.target.word.word_index());
    stack::push_slot();
    return true;
}

// o/x: o/x + k with the field an integer, as the set-path step stores it
// (object::set_field: the value, and the field's word marked as set), in the
// field's cell, and copied to out. Both paths must be as decoded (their
// stamps), and the object without handlers (on-change runs code). False,
// having changed nothing, when anything differs. The caller has checked the
// stack's room.
inline bool count_field_in_place(const Step& s, const Cell* cells, Cell& out) {
    if (memory::buffer(s.head.path)->stamp != s.head.path_stamp)
        return false;  // a path changed: the two may no longer name the same field
    // The field where the last count found it, with its object's context
    // cell, found once for the read and the mark; else looked up.
    NodeId ctx = 0;
    Cell* cc = nullptr;
    std::int32_t index = s.target.field_index;
    Cell* slot = kept_store_field(s.target, ctx, cc);
    if (slot == nullptr) [[unlikely]] {
        if (memory::buffer(s.target.path)->stamp != s.target.path_stamp) return false;
        const Cell* holder = nullptr;
        slot = read_stamped_field(s.target, cells, holder, index);  // its stamp checked above
        if (slot == nullptr || holder->object_handlers() != 0) return false;
        ctx = holder->object_context();
        cc = reinterpret_cast<Cell*>(memory::buffer(ctx)->head);  // a count allocates nothing
    }
    if (!slot->is(TypeId::integer)) {
        if (!slot->is(TypeId::float_) || !count_float(s, cells, *slot)) return false;
    } else {
        Cell read;
        const Cell* const r = counter_operand(s, cells, read);
        std::int64_t v;
        if (r == nullptr || !arithmetic_result(s.infix[0].k, slot->int_value(), r->int_value(), v)) return false;
        integer::make_at(*slot, static_cast<std::int32_t>(v));
    }
    context::mark_changed(*cc, ctx, index);
    out = *slot;
    return true;
}

// The field counter step, its value pushed.
__attribute__((noinline)) std::int32_t run_field_counter(const Step& s, const Cell* cells) {
    if (!stack::room_for(2, stack::top() + 4)) return -1;
    if (!count_field_in_place(s, cells, *stack::top())) return -1;
    stack::push_slot();
    return s.next;
}

// The kinds of step that run_step runs inline: each one's bit.
constexpr std::uint32_t inline_kinds =
    1u << static_cast<std::uint32_t>(StepKind::none) | 1u << static_cast<std::uint32_t>(StepKind::simple) |
    1u << static_cast<std::uint32_t>(StepKind::set_word) | 1u << static_cast<std::uint32_t>(StepKind::counter) |
    1u << static_cast<std::uint32_t>(StepKind::field_counter) |
    1u << static_cast<std::uint32_t>(StepKind::set_field_word) | 1u << static_cast<std::uint32_t>(StepKind::set_path);
static_assert(static_cast<std::uint32_t>(StepKind::kernel_call) < 32, "a kind's bit fits inline_kinds");

// Runs the step of plan at pos of code as eval_expr_i(code, pos, tail, no
// infix allowed, value pushed) would: returns the index after the
// expression (an exit may be pending), or -1 having done nothing.
__attribute__((always_inline)) inline std::int32_t run_step(Plan& plan, NodeId code, std::int32_t pos) {
    const Step* s = plan.at[static_cast<std::size_t>(pos)];
    if (s == nullptr) s = plan.at[static_cast<std::size_t>(pos)] = decode_step(plan, code, pos);
    // The calls and the stores of a call's value (most of a body's steps) go
    // out of line at one test, with no jump through the switch's table and
    // the code's cells not found for them here; a store of a simple value,
    // into a word, a field or through a path, runs from the switch.
    if (((inline_kinds >> static_cast<std::uint32_t>(s->kind)) & 1) == 0) return run_call_step(*s, code, pos);
    const Cell* const cells = cell_at(code, 0);
    switch (s->kind) {
    case StepKind::none:
        return -1;
    case StepKind::simple:
        if (!run_value(*s, cells, *stack::top(), true)) return -1;
        stack::push_slot();
        return s->next;
    case StepKind::set_word:
        return run_set_word(*s, cells);
    case StepKind::counter:
        return run_counter(*s, cells);
    case StepKind::field_counter:
        return run_field_counter(*s, cells);
    case StepKind::set_field_word:  // a method's store into its object's field, its commonest statement
        return run_set_field_word(*s, cells);
    case StepKind::set_path:  // and into another object's field (disk/next: top)
        return run_set_path(*s, cells);
    default:
        break;
    }
    __builtin_unreachable();  // the mask let only the kinds above through: no range check before the jump
}

}  // namespace

namespace {
// A simple value, a set-word of one or a counter, run with no block entry,
// its value pushed (defined with the loop passes); false when it gives way.
inline bool run_value_step(const Step& s, NodeId code);
// A direct leaf call run with no frame, its value pushed (defined with the
// loop passes); false, having done nothing, when it gives way.
bool run_lone_leaf(const Step& s, NodeId code);
}  // namespace

Expressions::Expressions(const Cell& blk)
    : code_(blk.series_node()), plan_(tracing::state.on ? nullptr : plan_for(blk)) {}

Expressions::~Expressions() {
    if (plan_ != nullptr) leave_plan(static_cast<Plan*>(plan_));
}

// As eval_next_polled: a frame named <body> around the expression, left
// standing when an exit is pending; flat, as the expression pushes its value
// where a frame of its own would have it at its base. The step at pos runs
// while the plan describes the code; the walker runs the rest.
std::int32_t Expressions::next_polled(std::int32_t pos) {
    Plan* const plan = static_cast<Plan*>(plan_);
    if (plan == nullptr || !plan_live(plan, code_) || pos >= plan->tail)
        return eval_next_polled(code_, pos, to_tail, true);
    // A value that neither calls nor raises needs no frame: none could be
    // seen. Nor does a leaf call (pick b i in an all) with no operator after it.
    const Step* const s = plan->at[static_cast<std::size_t>(pos)];
    if (s != nullptr && s->bare) {
        const Cell* const cells = cell_at(code_, 0);
        if (s->kind == StepKind::simple) {  // the commonest, tested first
            if (run_value(*s, cells, *stack::top(), true)) {
                stack::push_slot_inline();
                return s->next;
            }
        } else if (s->kind == StepKind::call) {
            if (s->leaf_misses < leaf_tries && !operator_after(code_, s->next, s->tail) && run_lone_leaf(*s, code_))
                return s->next;
        } else if ((s->kind == StepKind::set_word ? run_set_word(*s, cells) : run_counter(*s, cells)) >= 0) {
            return s->next;
        }
    } else if (s != nullptr && (s->kind == StepKind::chain || s->kind == StepKind::paren_chain) &&
               s->frameless != Frameless::never && pure_chain_value(*s, code_, *stack::top())) {
        stack::push_slot_inline();  // a case's condition, i // 3 = 0: numbers with no frame
        return s->next;
    }
    Cell* const value = stack::top();
    stack::push_flat_frame(words::word(words::Word::body), own_frame);
    std::int32_t next = run_step(*plan, code_, pos);
    if (next < 0) next = eval_expr_i(code_, pos, to_tail, false, true, false);
    if (pending) return next;
    stack::pop_flat_frame();
    *value = stack::top()[-1];
    stack::set_top(value + 1);
    return next;
}

std::int32_t Expressions::next(std::int32_t pos) {
    pos = next_polled(pos);
    if (pending) throw_pending();
    return pos;
}

namespace {

// A body of one direct call step whose action does its work without a frame
// (a leaf): the value pushed; false, having done nothing, when the step gives
// way or the leaf declines (the block entry then runs the call with a frame).
__attribute__((noinline)) bool run_lone_leaf(const Step& s, NodeId code) {
    Cell* const result = stack::top();
    if (direct_arguments(s, code, result + 1) == nullptr) return false;
    if (!s.leaf(result + 1)) {
        s.leaf_declined = true;  // the block entry runs the step next, on the same arguments
        ++s.leaf_misses;
        return false;
    }
    s.leaf_misses = 0;
    *result = result[1];
    stack::set_top(result + 1);
    return true;
}

// Whether s, a pure call step of code, is no all or any, or one whose
// block has a plan (which the native's runs make) for pure_any_all, and the
// computation that gave way met no block or body with no plan yet
// (pure_unplanned): whether its giving way counts as a miss.
bool any_all_planned(const Step& s, NodeId code) {
    if (pure_unplanned) {
        pure_unplanned = false;
        return false;
    }
    if (s.leaf != nullptr) return true;
    Plan* const made = made_plan(*cell_at(code, s.blocks[0]));
    if (made == nullptr) return false;
    leave_plan(made);
    return true;
}

// A lone pure call step s of code (not tail? p, all [a b], the whole of a
// predicate's body) computed with no frame (pure_value), its value pushed;
// false, having done nothing, when it gives way. The runs in a row that
// gave way, but for those of an all or any whose block the native has not
// planned yet, are counted (Step::frameless_misses): past a few, the step
// is no lone step any more, and its block is entered at once.
__attribute__((noinline)) bool run_lone_pure(const Step& s, NodeId code) {
    Cell* const top = stack::top();
    if (operator_after(code, s.next, s.tail) || !pure_value(s, code, *top)) {
        if (any_all_planned(s, code) && ++s.frameless_misses >= pure_tries) s.lone = Step::Lone::no;
        return false;
    }
    s.frameless_misses = 0;
    stack::push_slot_inline();
    return true;
}

// A pure call step s of all or any (Step::pure, no leaf) of code that is
// not the whole of its block, computed with no frame (pure_value), its value
// pushed; the index after it, or -1, having done nothing, when it gives way
// (an operator after it, an expression of the block pure_any_all does not
// compute). The runs in a row that gave way once the native planned its
// block are counted, as run_lone_pure counts them: past a few, the native
// is called at once.
__attribute__((noinline)) std::int32_t run_pure_any_all(const Step& s, NodeId code) {
    Cell* const top = stack::top();
    if (operator_after(code, s.next, s.tail) || !pure_value(s, code, *top)) {
        if (any_all_planned(s, code)) ++s.frameless_misses;
        return -1;
    }
    s.frameless_misses = 0;
    stack::push_slot_inline();
    return s.next;
}

// A case call step (decode_case) of code whose conditions compute with no
// frame (pure_expression): the body of the first true one run as the native
// runs it, under the native's frame and its anonymous one, both flat, by
// the plan the step keeps for the bodies; none when no condition is true.
// A body of one lone value takes no frame, as none could be seen. -1,
// having done nothing that could be seen, where that gives way to the
// native's call: a condition of another kind, one unset or with no body
// after it, a body chosen that is no block, the block with no plan made yet
// (no miss: the native's runs make it), an operator after the block.
__attribute__((noinline)) std::int32_t run_case(const Step& e, NodeId code) {
    if (!holds_decoded(e.target, e.fn) || tracing::state.on || memory::buffer(code)->stamp != e.stamp) return -1;
    Cell* const at = stack::top();
    if (!stack::room_for(16, at + 48) || operator_after(code, e.next, e.tail)) return -1;
    const Cell blk = *cell_at(code, e.blocks[0]);
    const NodeId inner = blk.series_node();
    const PlanRef& ref = e.plans[0];
    if (!held_live(ref, inner) && !hold_made_plan(ref, blk)) {
        if (!pure_unplanned) ++e.frameless_misses;
        pure_unplanned = false;
        return -1;
    }
    const Plan& plan = *ref.plan;
    const Cell* const cells = cell_at(inner, 0);
    std::int32_t pos = blk.series_head();
    if (pos < 0) return -1;
    for (; pos < plan.tail; ++pos) {  // past the condition, then past its body, unevaluated
        const Step* s = plan.at[static_cast<std::size_t>(pos)];
        if (s == nullptr) [[unlikely]] s = decode_at(*ref.plan, inner, pos);
        Cell cond;
        bool later = false;
        if (s == nullptr || s->next <= pos || s->next >= plan.tail ||
            !pure_expression(*s, inner, cells, pos, cond, 0, later) || cond.is(TypeId::unset)) {
            if (!later) ++e.frameless_misses;
            return -1;
        }
        pos = s->next;
        if (!logic::false_result_q(cond)) break;
    }
    const std::int32_t next = e.next;  // nothing of the step is read once a body runs: it may drop the plan
    if (pos >= plan.tail) {
        e.frameless_misses = 0;
        *at = none::value;
        stack::set_top(at + 1);
        return next;
    }
    const Cell body = cells[pos];
    if (!body.is(TypeId::block) || body.series_head() < 0) {
        ++e.frameless_misses;
        return -1;
    }
    e.frameless_misses = 0;
    const NodeId body_code = body.series_node();
    const PlanRef& body_ref = e.plans[1];  // the body run last
    const Plan* const body_plan = held_live(body_ref, body_code) ? body_ref.plan : made_plan_of(body_code);
    if (body_plan != nullptr && body.series_head() < body_plan->tail) {
        const Step* const lone = body_plan->at[static_cast<std::size_t>(body.series_head())];
        if (lone != nullptr && run_chosen_lone(*lone, body_code)) return next;
    }
    // The body stands where its value will, kept alive while it runs.
    at[0] = body;
    stack::set_top(at + 1);
    stack::push_flat_frame(e.target.word, own_frame);
    stack::push_flat_frame(words::word(words::Word::anon), stack::Frame::poll_flag);
    run_block_ref(body, body_ref, false);
    if (pending) return next;
    stack::pop_flat_frame();
    pop_native_frame(code, next, at + 1);
    at[0] = at[1];
    stack::set_top(at + 1);
    return next;
}

// lone_pass of a lone set-path step into a map! (map_store_step), its
// value into out.
__attribute__((noinline)) bool map_store_pass(const Step& s, const Cell* cells, Cell& out) {
    return map_store_step(s) && run_value(s, cells, out, true) && store_map_index(s.target, out);
}

// A loop pass's lone step (lone_step_pushed) that is a method call (o/add-to
// 2) whose method's body is a lone value, computed with no frame
// (method_value), as nothing in it could raise or see one: its value
// pushed. False, having done nothing, else.
__attribute__((noinline)) bool lone_method_pushed(const Step& s, NodeId code) {
    if (function_tries_spent(s)) return false;  // a method's body found to be more: no call of method_value
    bool later = false;  // a body not planned yet: the framed run plans it
    Cell* const top = stack::top();
    if (!method_value<false>(s, code, *top, later, s.target.at)) return false;
    stack::push_slot_inline();
    return true;
}

// The lone step s of a loop pass or a block (see run_lone_step), run with
// no block entry, its value pushed. False, having done nothing, for any
// other step, or when the step gives way.
__attribute__((always_inline)) inline bool run_value_step(const Step& s, NodeId code) {
    const Cell* const cells = cell_at(code, 0);
    switch (s.kind) {
    case StepKind::simple:
        if (!run_value(s, cells, *stack::top(), true)) return false;
        stack::push_slot_inline();
        return true;
    case StepKind::set_word:
        return run_set_word(s, cells) >= 0;
    case StepKind::counter:
        return run_counter(s, cells) >= 0;
    case StepKind::field_counter:
        return run_field_counter(s, cells) >= 0;
    case StepKind::set_call:
        return run_set_value_call(s, code, s.args[0]->arg_at - 1);  // the call follows the set-word
    case StepKind::set_path:  // into a field, or through an index path as the planned pass stores it
        if (s.target.kind == Operand::Kind::path) return run_lone_field_store(s, cells);
        return map_store_step(s) && run_set_index(s, cells) >= 0;
    default:  // a call, kept out of the switch the counters take
        if (s.kind != StepKind::call) return false;
        if (s.direct) return s.leaf != nullptr && s.leaf_misses < leaf_tries && run_lone_leaf(s, code);
        return s.pure && s.frameless_misses < pure_tries && run_lone_pure(s, code);
    }
}

// A loop pass through a body of one step that neither calls nor can raise
// an error (a value, a set-word of one, a counter, a leaf call): run with no block entry,
// as nothing in it reads the current code, and its value pushed where the
// block's would be. False, having done nothing, for any other body, or when
// the step gives way. The plan is live and tracing off.
inline bool run_lone_step(const Plan& plan, NodeId code, std::int32_t pos) {
    if (pos >= plan.tail) return false;
    const Step* const s = plan.at[static_cast<std::size_t>(pos)];
    if (s == nullptr || s->next < plan.tail) return false;
    return run_value_step(*s, code);
}

// Whether s is the whole of a body that run_lone_step runs (a body of plan).
inline bool lone_step(const Plan& plan, const Step& s) {
    return s.next >= plan.tail && (s.kind == StepKind::simple || s.kind == StepKind::set_word ||
                                   s.kind == StepKind::counter || s.kind == StepKind::field_counter ||
                                   (s.kind == StepKind::call && s.leaf != nullptr && s.direct));
}

// run_lone_leaf's pass of a lone leaf call step, its value into *out, its
// arguments computed above it.
inline bool lone_leaf_pass(const Step& s, NodeId code, Cell* out) {
    if (direct_arguments(s, code, out + 1) == nullptr || !s.leaf(out + 1)) return false;
    *out = out[1];
    return true;
}

// run_lone_step's pass of its lone step s, its value into out, with the
// stack's top where it was when the loop checked its room (so the checks
// the steps make of it come out the same at every pass).
inline bool lone_pass(const Step& s, const Cell* cells, Cell& out) {
    switch (s.kind) {
    case StepKind::simple:
        return run_value(s, cells, out, true);
    case StepKind::set_word: {
        if (!run_value(s, cells, out, true)) return false;
        Cell* const slot = read_word(s.target);
        if (slot == nullptr) return false;
        context::store_value(*slot, out);
        return true;
    }
    case StepKind::counter:
        return count_in_place(s, cells, out);
    default:  // a field counter, or a store into a map! (out of the way of the others' passes)
        if (s.kind == StepKind::set_path) return map_store_pass(s, cells, out);
        return count_field_in_place(s, cells, out);
    }
}

// Puts the current-code cell back on every way out of a block. The saved cell
// is only a copy: while the block runs, the outer code is kept alive by the
// copy the evaluator leaves on the argument stack (no collection runs while
// an exception unwinds, so the copy here is enough to restore it).
struct CodeRestore {
    Cell saved;
    Plan* plan;  // the block's plan, held while it runs (null: none)
    ~CodeRestore() {
        code_cell = saved;
        if (plan != nullptr) leave_plan(plan);
    }
};

// The expression at pos of a block's loop where no step runs it: by the
// quick expressions, else the walker. The index after it, or -1 when an
// exit is pending.
__attribute__((always_inline)) inline std::int32_t walk_expression(NodeId code, std::int32_t pos) {
    const Cell& at = *cell_at(code, pos);
    const bool tried = !tracing::state.on && quick_candidate(at);
    const std::int32_t next = tried ? quick_expression(at, code, pos) : -1;
    if (next >= 0) return next;
    pos = eval_expr_i(code, pos, to_tail, false, true, false, tried);
    return pending ? -1 : pos;
}

// The expressions of code from pos to its tail, each one's value at slot
// (the last stays there): the plan's steps where they apply, the quick
// expressions and the walker elsewhere, a safe point between expressions.
// False when an exit is pending (the unwinding has set the stacks).
__attribute__((always_inline)) inline bool run_expressions(NodeId code, std::int32_t pos, Plan* plan,
                                                          Cell* slot) {
    for (;;) {
        code_cell.set_series_head(pos);
        stack::set_top(slot);
        if (plan != nullptr && plan_live(plan, code)) {
            const std::int32_t next = run_step(*plan, code, pos);
            if (next >= 0) {
                if (pending) return false;
                pos = next;
                if (pos >= tail_of(code)) return true;
                collector::safe_point();
                continue;
            }
        }
        pos = walk_expression(code, pos);
        if (pos < 0) return false;
        if (pos >= tail_of(code)) return true;
        collector::safe_point();
    }
}

// run_expressions past the step at pos, which gave way: the expression
// there by the quick expressions or the walker, then the rest.
__attribute__((noinline)) bool expressions_walked(NodeId code, std::int32_t pos, Plan* plan, Cell* slot) {
    pos = walk_expression(code, pos);
    if (pos < 0) return false;
    if (pos >= tail_of(code)) return true;
    collector::safe_point();
    return run_expressions(code, pos, plan, slot);
}

// run_expressions from pos, where the plan no longer describes the code.
__attribute__((noinline)) bool expressions_changed(NodeId code, std::int32_t pos, Plan* plan, Cell* slot) {
    if (pos >= tail_of(code)) return true;
    collector::safe_point();
    return run_expressions(code, pos, plan, slot);
}

// run_expressions of a plan found live for code at pos, before its tail,
// with tracing off: a step run at once, then the plan checked once for the
// next, whose tail is then the code's. A step that gives way, or a plan
// that no longer holds, goes on out of line as run_expressions goes on.
// trusted: code's buffer is trusted (memory::trust_stamp) and had the
// plan's stamp when memory::stamp_drops was drops, so that the plan holds
// while the count stays (0: never; its stamp is then read); tracing, off at
// the entry, stays off while it stays too (tracing::set_on moves it), so no
// step tests the flag.
template <bool trusted>
__attribute__((always_inline)) inline bool run_live_expressions(NodeId code, std::int32_t pos, Plan* plan,
                                                               Cell* slot, std::uint64_t drops = 0) {
    for (;;) {
        code_cell.set_series_head(pos);
        stack::set_top(slot);
        const std::int32_t next = run_step(*plan, code, pos);
        if (next < 0) [[unlikely]] return expressions_walked(code, pos, plan, slot);
        if (pending) return false;
        const bool live = trusted ? memory::stamp_drops == drops : plan_live(plan, code);
        if (!live) [[unlikely]] return expressions_changed(code, next, plan, slot);
        if (next >= plan->tail) return true;
        pos = next;
        collector::safe_point();
    }
}

// run_expressions, out of line.
__attribute__((noinline)) bool expressions_from(NodeId code, std::int32_t pos, Plan* plan, Cell* slot) {
    return run_expressions(code, pos, plan, slot);
}

// run_expressions of a block's entry by plan (or null), the current code
// its block: a plan live for code at pos, before its tail, with tracing
// off, has code's stamp trusted from here (memory::trust_stamp) and runs as
// a live plan runs, the count of dropped stamps checked between its steps
// in place of the plan's stamp and the tracing flag; else run_expressions.
__attribute__((always_inline)) inline bool run_planned(NodeId code, std::int32_t pos, Plan* plan, Cell* slot) {
    SeriesBuffer* const buf = memory::buffer(code);
    if (plan == nullptr || plan->stamp != buf->stamp || pos >= plan->tail || buf->stamp == 0 || tracing::state.on)
        [[unlikely]]
        return expressions_from(code, pos, plan, slot);
    memory::trust_stamp(buf);
    return run_live_expressions<true>(code, pos, plan, slot, memory::stamp_drops);
}

// The end of a block run whose value is at slot, above the saved cell at mark.
inline void end_block(NodeId code, Cell* mark, Cell* slot, bool into_caller) {
    if (tracing::wanted(Event::exit)) {  // tracing began inside the block
        const Cell value = *slot;
        tracing::trace_event(Event::exit, code, tail_of(code), nullptr, &value);
    }
    if (into_caller) {
        stack::set_result_only(*slot);
    } else {
        *mark = *slot;
        stack::set_top(slot);
    }
}

__attribute__((noinline)) void rest_of_block(const Cell& blk, std::int32_t next, Cell* start_top,
                                             bool into_caller) try {
    const NodeId code = blk.series_node();
    const Cell value = *start_top;
    CodeRestore restore{code_cell, nullptr};
    *start_top = code_cell;  // the mark, as eval_block_with leaves it
    stack::set_top(start_top + 1);
    Cell* const slot = stack::push(value);
    code_cell = blk;
    code_cell.set_type(TypeId::block);
    collector::safe_point();
    if (!run_expressions(code, next, nullptr, slot)) return;
    collector::safe_point();
    end_block(code, start_top, slot, into_caller);
} catch (const PendingError& e) {  // see eval_block_i
    pend_error(e);
}

// eval_block_i of a block that is not empty, with tracing off, and its plan
// for this run (held, or null).
// trusted: the expressions run by run_planned.
template <bool trusted = false>
__attribute__((always_inline)) inline void eval_block_with(const Cell& blk, Plan* plan, bool into_caller) {
    const NodeId code = blk.series_node();
    const std::int32_t pos = blk.series_head();
    CodeRestore restore{code_cell, plan};  // first: a stack overflow in the push still leaves the plan
    Cell* const mark = stack::push(code_cell);
    code_cell = blk;
    code_cell.set_type(TypeId::block);
    Cell* const slot = mark + 1;
    // Safe points at both ends and between expressions: every function body,
    // loop pass and branch runs through here, so a loop whose body is one
    // expression still collects. The block is rooted by code_cell, the outer
    // one by its copy at mark, and each value by its slot on the stack.
    collector::safe_point();
    if (!(trusted ? run_planned(code, pos, plan, slot) : run_expressions(code, pos, plan, slot))) return;
    collector::safe_point();  // the block's value is in its slot
    end_block(code, mark, slot, into_caller);
}

}  // namespace

// Blocks, parens, branch and loop bodies and function bodies run here. No
// frame of their own: a frame would carry no name (errors skip <body>
// frames for `where` and the call trace), catch no exit and only cost a push
// and a pop per block. The expressions run above the caller's top instead:
//   [saved current-code cell][value of the expression being evaluated]
// The saved cell roots the outer code while this block replaces it as the
// current code (`near` of an error is read from the current code). Under
// tracing the framed evaluator runs, so the tracer sees what it always saw.
//
// An error that its try takes as a pending exit (PendingError), raised under
// the block, becomes pending here and the entry returns as for any other
// pending exit. Every entry catches it over its whole function, not around
// its loop of steps alone, which would cost the loop the registers that
// the entry keeps across it. A traced run stays outside: its error goes on
// as it was thrown, through the frames of the traced evaluator, which end
// no call as a pending exit would (a body's epilog is not heard).
void eval_block_i(const Cell& blk_in, bool into_caller) {
    const Cell blk = blk_in;
    if (tracing::state.on) return eval_block_traced(blk, into_caller);
    try {
        const NodeId code = blk.series_node();
        if (blk.series_head() >= tail_of(code)) {
            if (into_caller) stack::set_result_only(unset_cell());
            else stack::push(unset_cell());
            return;
        }
        eval_block_with<true>(blk, entry_plan_for(blk), into_caller);
    } catch (const PendingError& e) {
        pend_error(e);
    }
}

namespace {

// A loop's pass through a body whose plan the loop holds (plan_live checked,
// the pass's safe point taken): eval_block_i(body, false) without the plan's
// lookup. The body and the outer code are rooted as in eval_block_i.
__attribute__((noinline)) void run_planned_pass(const Cell& body, Plan* plan) try {
    const NodeId code = body.series_node();
    const std::int32_t pos = body.series_head();
    if (pos >= plan->tail) {  // the plan is live: its tail is the code's
        stack::push(unset_cell());
        return;
    }
    Cell* const mark = stack::push(code_cell);
    CodeRestore restore{code_cell, nullptr};
    code_cell = body;
    code_cell.set_type(TypeId::block);
    Cell* const slot = mark + 1;
    // Live, so its stamp is not 0: trusted from here, as a ref's holder
    // trusts a block it found live (held_live).
    memory::trust_stamp(memory::buffer(code));
    if (!run_live_expressions<true>(code, pos, plan, slot, memory::stamp_drops)) return;
    end_block(code, mark, slot, false);
} catch (const PendingError& e) {  // see eval_block_i
    pend_error(e);
}

}  // namespace

namespace {

// Holds a plan that a step runs from while no block entry holds it: the
// step is read again after code ran, which may drop the plan.
class PlanHold {
public:
    explicit PlanHold(Plan* plan) : plan_(plan) { ++plan_->users; }
    ~PlanHold() { leave_plan(plan_); }
    PlanHold(const PlanHold&) = delete;
    PlanHold& operator=(const PlanHold&) = delete;

private:
    Plan* plan_;
};

// The function value of an operator's op!.
inline Cell infix_function(const Infix& f) {
    Cell fn = f.op;
    fn.set_type(f.op.op_source());
    return fn;
}
// Whether the operator's function has its call shape built, kept in f once
// it has.
__attribute__((noinline)) bool infix_shape_built(const Infix& f) {
    if (built_shape(infix_function(f)) == 0) return false;
    f.shape_built = true;
    return true;
}

// How far run_lone_paren got before it took its block's entry.
enum class ParenStage : std::uint8_t {
    paren,     // the first paren ran, its value at start_top: run_paren goes on
    operands,  // the operator's frame stands, both operands at its base: the call is made
    operator_, // the operator is done, its value at start_top: the operators after it
};

// run_paren_ref out of line.
__attribute__((noinline)) void paren_ref_out(const Cell& paren, const PlanRef& ref) { run_paren_ref(paren, ref); }
// run_paren_ref past its lone step, which gave way: the paren's entry, by
// the live plan ref holds.
__attribute__((noinline)) void paren_entered(const Cell& paren, const PlanRef& ref) {
    const collector::NodeHold hold(paren.series_node());
    eval_block_entered(paren, ref, true, false);
}

// paren_pushed's run of paren, whose live plan ref holds the direct call c
// of a function! from its head to its tail: c run as lone_entry runs it,
// with no entry of its own; given way, the paren's entry (run_paren_ref's,
// where ref no longer holds that plan live).
__attribute__((always_inline)) inline void paren_call(const Cell& paren, const Step& c, const PlanRef& ref) {
    const NodeId inner = paren.series_node();
    const collector::NodeHold hold(inner);  // as run_paren_ref holds it
    Cell* const start_top = stack::top();
    // held_live trusts the paren's stamp: while no trusted stamp moves, the
    // paren keeps its cells and the call ends at its tail
    const std::uint64_t drops = memory::stamp_drops;
    const std::int32_t next = direct_function(c, inner, paren.series_head());
    if (next >= 0) {
        if (pending) return;
        if (memory::stamp_drops != drops && next < tail_of(inner)) [[unlikely]]
            return rest_of_block(paren, next, start_top, false);  // the call made the paren longer
        if (tracing::wanted(Event::exit)) [[unlikely]]
            trace_block_exit(inner, *start_top);
        return;
    }
    // given way (nothing done): not tried again where ref still holds the plan found live
    if (held_live(ref, inner)) return paren_entered(paren, ref);
    paren_ref_out(paren, ref);
}

// run_paren_ref of the paren i (0, or 1 for the one after its operator) of
// the paren step s at pos of code, its value pushed, with the commonest
// paren inline: one whose live plan is a direct call of a function! from
// its head to its tail (`(fib n - 1)`), run as lone_entry runs it, with no
// entry of its own: the paren and its call as s.parens holds them while
// they hold, else looked up and kept there. Any other paren, or that one
// when the call gives way, goes out of line (eval_paren_ref).
__attribute__((always_inline)) inline void paren_pushed(const Step& s, std::int32_t i, NodeId code, std::int32_t pos) {
    const PlanRef& ref = s.plans[i];
    ParenHeld* const held = s.parens;
    if (held != nullptr && held->drops[i] == memory::stamp_drops && held->code[i] == code && !tracing::state.on)
        [[likely]] {
        const Cell paren = held->paren[i];
        return paren_call(paren, *held->call[i], ref);
    }
    const Cell paren = *cell_at(code, pos);  // the call may move the code
    const NodeId inner = paren.series_node();
    const std::int32_t head = paren.series_head();
    if (held_live(ref, inner) && !tracing::state.on) [[likely]] {
        const Plan* const plan = ref.plan;
        if (static_cast<std::uint32_t>(head) < static_cast<std::uint32_t>(plan->tail)) {
            const Step* const c = plan->at[static_cast<std::size_t>(head)];
            if (c != nullptr && c->kind == StepKind::call && c->lone == Step::Lone::entry) {
                if (held != nullptr) {  // held_live left ref.drops the count now
                    held->drops[i] = memory::stamp_drops;
                    held->code[i] = code;
                    held->call[i] = c;
                    held->paren[i] = paren;
                }
                return paren_call(paren, *c, ref);
            }
        }
    }
    paren_ref_out(paren, ref);
}

// The block of a lone paren step s (Step::Lone::paren) from its head pos,
// plan the live plan s belongs to: run as its block entry would run it,
// with the entry made late, where something could read it. The parens run
// by their plans and take their own entries; the integer operator between
// them, when both values are integers and the operator's word holds the op!
// decoded, is computed in place under the frame its call pushes, as
// operator_evaluated computes it. None of this reads the current code or
// allocates. Anything else (the operator's call, tracing turned on, code
// after the step) takes the entry where the step stands: the current code
// becomes the block at the step, the outer one is kept by a scoped root in
// place of the mark, the step goes on as run_paren goes on, and the rest of
// the block runs as the entry runs it, its safe point at the end.
__attribute__((noinline)) void run_lone_paren(const Cell& blk, NodeId code, std::int32_t pos, const Step& s,
                                             Plan* plan, bool into_caller) {
    const PlanHold hold(plan);
    Cell* const start_top = stack::top();
    paren_pushed(s, 0, code, pos);
    if (pending) return;
    ParenStage stage = ParenStage::paren;
    if (s.infix_count == 1 && memory::buffer(code)->stamp == s.stamp && !tracing::state.on &&
        start_top->is(TypeId::integer) && stack::room_for(1, start_top + 2)) {
        const Infix& f = s.infix[0];
        if (holds_decoded(f.oper, f.op)) {
            if (f.shape_built || infix_shape_built(f)) {  // else operator_evaluated builds it, under the entry
                // The operator's frame, flat while its right operand is
                // computed above the left one, where a frame of its own
                // would have them as its arguments.
                stack::record_frame(f.oper.word, stack::FrameType::call, own_frame);  // room_for's room: a flat frame
                paren_pushed(s, 1, code, pos + 2);
                if (pending) return;
                stage = ParenStage::operands;
                stack::pop_flat_frame();
                if (start_top[1].is(TypeId::integer) &&
                    fast_integer(f.k, start_top[0].int_value(), start_top[1].int_value(), start_top)) {
                    stack::set_top(start_top + 1);  // the result stays where the left operand stood
                    stage = ParenStage::operator_;
                } else {  // the operands become the arguments of the frame the call takes
                    stack::set_top(start_top);
                    stack::push_frame_inline(&f.oper.word, stack::FrameType::call, own_frame);
                    stack::set_top(start_top + 2);
                }
            }
        }
    }
    std::int32_t next = s.next;
    if (stage == ParenStage::operator_ && next >= tail_of(code) && !tracing::state.on) {
        if (into_caller) stack::set_result_only(*start_top);
        return;
    }
    const std::int32_t end = plan->tail;  // the walker's end of the expression, however the parens grew the block
    CodeScope scope;  // the block's entry, from here on
    code_cell = blk;
    code_cell.set_type(TypeId::block);
    code_cell.set_series_head(pos);
    switch (stage) {
    case ParenStage::paren:
        next = paren_rest(s, code, pos, start_top, end);
        break;
    case ParenStage::operands:
        next = operator_called(infix_function(s.infix[0]), s.infix[0].oper.word, code, next, end);
        if (pending) return;
        next = operators_after_call(code, next, end, start_top, pos);
        break;
    case ParenStage::operator_:
        next = operators_after_call(code, next, end, start_top, pos);
        break;
    }
    if (pending) return;
    if (next < tail_of(code)) {
        collector::safe_point();
        if (!run_expressions(code, next, plan, start_top)) return;
    }
    collector::safe_point();  // the block's value is in its slot
    if (tracing::wanted(Event::exit)) trace_block_exit(code, *start_top);
    if (into_caller) stack::set_result_only(*start_top);
    else stack::set_top(start_top + 1);
}

// A block whose only step s, from its head pos to its tail, runs with no
// block entry (Step::Lone): a value by run_value_step (an object field's
// set-word by run_set_field_word), else by lone_entry; its value left as
// the block's. False, having done nothing, when the step gives way.
__attribute__((always_inline)) inline bool run_lone_value(const Step& s, NodeId code) {
    return s.kind == StepKind::set_field_word ? run_set_field_word(s, cell_at(code, 0)) >= 0 : run_value_step(s, code);
}

inline bool run_chosen_lone(const Step& s, NodeId code) {
    if (s.lone == Step::Lone::value) return run_lone_value(s, code);
    return s.lone == Step::Lone::chain && run_lone_chain(s, code);
}

__attribute__((always_inline)) inline const Step* lone_step_of(const Cell& blk, const PlanRef& ref, bool& live) {
    const NodeId code = blk.series_node();
    live = false;
    if (!held_live(ref, code)) return nullptr;
    const Plan* const plan = ref.plan;
    const std::int32_t pos = blk.series_head();
    if (static_cast<std::uint32_t>(pos) >= static_cast<std::uint32_t>(plan->tail)) return nullptr;
    live = true;
    const Step* const s = plan->at[static_cast<std::size_t>(pos)];
    return s != nullptr && s->lone != Step::Lone::no ? s : nullptr;
}

// Takes plan, made for code's cells as they are now, into ref, trusted as
// held_live_checked trusts a plan it finds live.
__attribute__((always_inline)) inline void hold_switched(const PlanRef& ref, Plan* plan, NodeId code) {
    ref.plan = plan;
    ref.deaths = plan_deaths;
    ref.code = code;
    plan->trusted_at = memory::stamp_drops;
    memory::trust_stamp(memory::buffer(code));
    ref.drops = memory::stamp_drops;
}

// A method call's step decodes its callee's body's plan once, and holds one
// plan: a call site that meets the copies of many objects switches it at
// each copy, before the body runs, so that a lone step of the copy's body
// runs as the step's own would, with no block entry. A ref that holds a
// family's plan for no block last ran a first run, by that plan
// (eval_block_entered): the block entry looks that up.
__attribute__((noinline)) const Step* switched_lone(const Cell& body, const PlanRef& ref, bool& live) {
    live = false;
    if (ref.plan == nullptr || ref.code == 0 || !body.is(TypeId::block) || tracing::state.on) return nullptr;
    const NodeId code = body.series_node();
    Plan* const plan = made_plan_of(code);
    if (plan == nullptr) return nullptr;
    hold_switched(ref, plan, code);
    // The plan just taken is live for code as it is (made_plan_of).
    const std::int32_t pos = body.series_head();
    if (static_cast<std::uint32_t>(pos) >= static_cast<std::uint32_t>(plan->tail)) return nullptr;
    live = true;
    const Step* const s = plan->at[static_cast<std::size_t>(pos)];
    return s != nullptr && s->lone != Step::Lone::no ? s : nullptr;
}

__attribute__((always_inline)) inline bool run_lone(const Cell& blk, NodeId code, std::int32_t pos, const Step& s,
                                                    Plan* plan, bool into_caller) {
    if (s.lone == Step::Lone::entry) return lone_entry(blk, code, pos, s, into_caller);
    if (s.lone == Step::Lone::paren) {
        run_lone_paren(blk, code, pos, s, plan, into_caller);
        return true;
    }
    if (!(s.lone == Step::Lone::chain ? run_lone_chain(s, code) : run_lone_value(s, code))) return false;
    if (into_caller) stack::set_result_only(*(stack::top() - 1));  // as end_block leaves it
    return true;
}

__attribute__((always_inline)) inline bool run_lone(const Cell& blk, const Step& s, const PlanRef& ref,
                                                    bool into_caller) {
    return run_lone(blk, blk.series_node(), blk.series_head(), s, ref.plan, into_caller);
}

// eval_block_ref past a lone step: the plan, live (held from now on) or
// looked up and kept in ref, and the block's entry. A block that a plan of
// its copy's own enters (a paren, a branch, not a function's body, which
// runs into its caller) takes a plan of its own too: it may run many
// times, and the family's reads the copy's words the slow way.
//
// A live plan (found so by the caller, with tracing off) is not checked
// again: its first step runs at once (run_live_expressions). Nothing between
// the check and the step changes the block's stamp: a collection at the safe
// point keeps every stamp of a block it keeps, and this one is the current
// code.
// The entry of blk, not empty from pos, with plan (held for this run)
// live for it and tracing off (see run_live_expressions for trusted).
// a_block: blk is a block! (a function's body), no paren: its cell is the
// current code's as it stands.
template <bool trusted, bool a_block = false>
__attribute__((always_inline)) inline void enter_live(const Cell& blk, Plan* plan, std::int32_t pos, bool into_caller,
                                                     std::uint64_t drops) {
    const NodeId code = blk.series_node();
    const Cell outer = code_cell;
    CodeRestore restore{outer, plan};  // first: a stack overflow in the push still leaves the plan
    Cell* const mark = stack::push(outer);
    code_cell = blk;
    if constexpr (!a_block) code_cell.set_type(TypeId::block);
    Cell* const slot = mark + 1;
    collector::safe_point();  // as eval_block_with takes them: a recursion through the block collects
    if (!run_live_expressions<trusted>(code, pos, plan, slot, drops)) return;
    collector::safe_point();
    end_block(code, mark, slot, into_caller);
}

// The plan looked up runs as eval_block_i runs one (run_planned): live at
// the block's head, its stamp trusted and its steps run as a live entry's;
// else checked before every step. Most blocks that come here are a copy's
// first runs, by its family's shared plan.
__attribute__((noinline)) void block_looked_up(const Cell& blk, const PlanRef& ref, bool live,
                                               bool into_caller) try {
    Plan* plan = ref.plan;
    if (live) {
        ++plan->users;
    } else {
        plan = entry_plan_for(blk, ref, into_caller || ref.family);
    }
    eval_block_with<true>(blk, plan, into_caller);
} catch (const PendingError& e) {  // see eval_block_i
    pend_error(e);
}

// eval_block_entered of a block whose plan ref does not hold: the plan
// the table has for it when it has one made (a call site that calls the
// copies of a method in turn, each with its own plan), taken into ref and
// trusted as held_live_checked trusts it, then the entry as a live plan's;
// else block_looked_up.
__attribute__((noinline)) void block_switched(const Cell& blk, const PlanRef& ref, Plan* plan,
                                              bool into_caller) try {
    const NodeId code = blk.series_node();
    const std::int32_t pos = blk.series_head();
    if (!blk.is(TypeId::block) || pos < 0 || pos >= plan->tail || tracing::state.on) [[unlikely]]
        return block_looked_up(blk, ref, false, into_caller);
    hold_switched(ref, plan, code);
    ++plan->users;
    enter_live<true>(blk, plan, pos, into_caller, ref.drops);
} catch (const PendingError& e) {  // see eval_block_i
    pend_error(e);
}

// eval_block_entered of a block whose plan ref does not hold: out of line,
// with no registers to keep, so that neither the entry nor this lookup
// saves any before the function that runs the block.
__attribute__((noinline)) void block_not_live(const Cell& blk, const PlanRef& ref, bool into_caller) {
    // A ref that holds a family's plan for no block last ran a first run (a
    // copy's, by that plan): the next block is likely a first run too.
    if (ref.plan != nullptr) {
        if (ref.code == 0) {
            if ((into_caller || ref.family) && family_first_run(blk, ref)) [[likely]]
                return block_looked_up(blk, ref, true, into_caller);
        } else if (Plan* const made = made_plan_of(blk.series_node())) {
            return block_switched(blk, ref, made, into_caller);
        }
    }
    return block_looked_up(blk, ref, false, into_caller);
}

// eval_block_entered of a block whose plan ref holds: checked as the ref's
// holder checked it.
// Every caller found blk's head before the plan's tail (run_block_ref runs
// a block at its tail as an empty one).
__attribute__((noinline)) void block_entered_live(const Cell& blk, const PlanRef& ref, bool into_caller) try {
    Plan* const plan = ref.plan;
    if (tracing::state.on) [[unlikely]] return block_looked_up(blk, ref, true, into_caller);
    // The caller's check (held_live) trusted the block's stamp when the
    // count of dropped stamps was ref.drops, which it is still: while it
    // stays, the stamp is the plan's.
    ++plan->users;
    enter_live<true>(blk, plan, blk.series_head(), into_caller, ref.drops);
} catch (const PendingError& e) {  // see eval_block_i; block_looked_up takes its own
    pend_error(e);
}

// block_entered_live of a called function's body, a block! run into the
// caller's result slot (eval_block_entered's into_caller): the entry that
// every framed call of a body of more than one step takes.
__attribute__((noinline)) void body_entered_live(const Cell& body, const PlanRef& ref) try {
    Plan* const plan = ref.plan;
    if (tracing::state.on) [[unlikely]] return block_looked_up(body, ref, true, true);
    ++plan->users;
    enter_live<true, true>(body, plan, body.series_head(), true, ref.drops);
} catch (const PendingError& e) {  // see eval_block_i; block_looked_up takes its own
    pend_error(e);
}

// The two ways into a block past its lone step, chosen where the caller
// knows which (a call's body, a paren found live), else at the call: an
// entry that calls one function of its own, with nothing saved for the other.
__attribute__((always_inline)) inline void eval_block_entered(const Cell& blk, const PlanRef& ref, bool live,
                                                             bool into_caller) {
    if (!live) [[unlikely]] return block_not_live(blk, ref, into_caller);
    block_entered_live(blk, ref, into_caller);
}

}  // namespace

// eval_block_i with the plan ref holds from an earlier run, when it still
// holds (see PlanRef), else plan_for's, which ref keeps for the next run. A
// block of one step that needs no entry (Step::Lone) takes none. A plan
// whose stamp is the block's was made for the block's cells as they are, so
// its tail is the block's.
namespace {

__attribute__((always_inline)) inline void run_block_ref(const Cell& blk_in, const PlanRef& ref, bool into_caller) {
    const Cell blk = blk_in;
    if (tracing::state.on) [[unlikely]] return eval_block_traced(blk, into_caller);
    const NodeId code = blk.series_node();
    const std::int32_t pos = blk.series_head();
    const bool live = held_live(ref, code);
    const Plan* const plan = ref.plan;
    if (live && pos < plan->tail) {
        const Step* const s = plan->at[static_cast<std::size_t>(pos)];
        if (s != nullptr && s->lone != Step::Lone::no && run_lone(blk, code, pos, *s, ref.plan, into_caller)) return;
    } else if (pos >= tail_of(code)) {
        if (into_caller) stack::set_result_only(unset_cell());
        else stack::push(unset_cell());
        return;
    }
    eval_block_entered(blk, ref, live, into_caller);
}

// run_block_ref of a paren read from code, its value pushed. A paren run by
// its lone step has no entry of its own, which would root it as the current
// code: when the code drops it while it runs (a call in it clearing that
// code), the hold keeps it, as the walker's entry does.
__attribute__((always_inline)) inline void run_paren_ref(const Cell& paren, const PlanRef& ref) {
    const collector::NodeHold hold(paren.series_node());
    run_block_ref(paren, ref, false);
}

}  // namespace

void eval_block_ref(const Cell& blk, const PlanRef& ref, bool into_caller) { run_block_ref(blk, ref, into_caller); }

void call_function_held(const Cell& fn, const Cell& name, const PlanRef& body) {
    if (fn.function_trace_flags() != 0) call_function_i(fn, 0, name, 0);
    else if (!tracing::state.on) run_step_body(fn, name, body);  // as a call step runs it
    else run_function<false>(fn, name, 0, &body);
    if (pending) throw_pending();
}

bool call_lone_value(const Cell& fn, const Cell* args, std::int32_t count, const PlanRef& body_ref, Cell& out,
                     bool& more) {
    if (fn.function_trace_flags() != 0 || tracing::state.on) return false;
    const Cell* const extra = cell_at(fn.code_extra(), 0);
    const Cell& compiled = extra[function::extra_code];
    const Cell body = extra[function::extra_body];
    if ((compiled.is(TypeId::integer) && compiled.int_value() != 0) || !body.is(TypeId::block) ||
        !extra[1].is(TypeId::binary))  // no shape yet (cache_slot): the first call builds it
        return false;
    bool live;
    const Step* const lone = lone_step_of(body, body_ref, live);
    if (lone == nullptr || lone->lone != Step::Lone::value) {
        more = live;
        return false;
    }
    const NodeId shape = extra[1].series_node();
    // The slots above the top, with room for the value's pushes past them,
    // as a direct call step asks for; nothing collects while they are there.
    Cell* const top = stack::top();
    if (!stack::room_for(2, top + shape_at(shape).cells + shape_at(shape).locals + 4)) return false;
    Cell* const slots_end = place_slots(shape, args, count, top);
    if (slots_end == nullptr) return false;
    stack::set_top(slots_end);
    bool ran;
    {
        const ValueStorageScope storage(function::context_of(fn), static_cast<std::int32_t>(stack::index_of(top)));
        ran = run_lone_value(*lone, body.series_node());
    }
    if (ran) out = stack::top()[-1];
    stack::set_top(top);
    return ran;
}

void eval_paren_ref(const Cell& paren, const PlanRef& ref) { run_paren_ref(paren, ref); }

__attribute__((noinline)) bool held_live_checked(const PlanRef& ref, NodeId code) {
    Plan* const plan = ref.plan;
    SeriesBuffer* const buf = memory::buffer(code);
    if (plan == nullptr || ref.deaths != plan_deaths || ref.code != code || plan->stamp != buf->stamp) return false;
    plan->trusted_at = memory::stamp_drops;
    memory::trust_stamp(buf);
    ref.drops = memory::stamp_drops;
    return true;
}

namespace {

// LoopPasses::value for a step s of plan that is no lone step: the value of
// a pure one that is the whole block, pushed.
__attribute__((noinline)) bool pure_pushed(const Plan& plan, const Step& s, NodeId code) {
    if (s.next < plan.tail || !pure_kind(s)) return false;
    collector::safe_point();
    Cell v;
    if (!pure_value(s, code, v)) return false;
    stack::push(v);
    return true;
}

// run_lone_step past its checks, out of line: the step s is the whole of
// its block.
__attribute__((noinline)) bool lone_step_pushed(const Step& s, NodeId code) {
    if (s.kind == StepKind::path_call) return lone_method_pushed(s, code);  // o/add-to 2
    return run_value_step(s, code);
}

// lone_step_pushed of a simple value with no operator (a word): run_value's
// case of run_value_step, with no switch.
__attribute__((noinline)) bool lone_value_pushed(const Step& s, NodeId code) {
    if (!run_value(s, cell_at(code, 0), *stack::top(), true)) return false;
    stack::push_slot_inline();
    return true;
}

// lone_step_pushed of a while's condition: one of operators (i < n), the
// common one, computed as run_value computes it, with no hop through it.
__attribute__((always_inline)) inline bool condition_pushed(const Step& s, NodeId code) {
    if (s.kind != StepKind::simple) return lone_step_pushed(s, code);
    if (s.infix_count == 0) return lone_value_pushed(s, code);
    if (!infix_value(s, cell_at(code, 0), *stack::top(), true)) return false;
    stack::push_slot_inline();
    return true;
}

}  // namespace

// A pass through the plan the loop holds for body while it describes the
// body (untraced), else through eval_block_i; a plan that no longer does is
// let go and the body's current one looked up.
__attribute__((always_inline)) inline void LoopPasses::pass(const Cell& body) {
    const NodeId code = body.series_node();
    const Held& h = held_[0].code == code ? held_[0] : held_[1];
    Plan* const plan = static_cast<Plan*>(h.plan);
    if (h.code == code && plan != nullptr && plan_live(plan, code) && body.is(TypeId::block) &&
        body.series_head() >= 0) {
        collector::safe_point();
        // A body of more than one step (the step at its head known, not the
        // whole), or of one branch (foreach x s [if x/done [...]]), which
        // run_value_step never runs, goes to its pass with no call for its
        // lone step.
        const std::int32_t head = body.series_head();
        const Step* const s = head < plan->tail ? plan->at[static_cast<std::size_t>(head)] : nullptr;
        if (s != nullptr && s->next >= plan->tail && s->kind != StepKind::branch && lone_step_pushed(*s, code))
            return;
        return run_planned_pass(body, plan);
    }
    look_up(body);
}

bool LoopPasses::value(const Cell& blk) {
    const NodeId code = blk.series_node();
    const Held& h = held_[0].code == code ? held_[0] : held_[1];
    const Plan* const plan = static_cast<const Plan*>(h.plan);
    if (h.code != code || plan == nullptr || !plan_live(plan, code) || !blk.is(TypeId::block)) return false;
    const std::int32_t pos = blk.series_head();
    if (pos < 0 || pos >= plan->tail) return false;
    const Step* const s = plan->at[static_cast<std::size_t>(pos)];
    if (s == nullptr) return false;
    if (!lone_step(*plan, *s)) return pure_pushed(*plan, *s, code);
    collector::safe_point();
    return condition_pushed(*s, code);
}

// The plan of body, held from this pass on (the one held before for the
// same slot let go), then the pass; tracing and other blocks than block!
// take eval_block_i.
__attribute__((noinline)) void LoopPasses::look_up(const Cell& body) {
    if (tracing::state.on || !body.is(TypeId::block) || body.series_head() < 0)
        return eval_block_i(body, false);
    const NodeId code = body.series_node();
    Held& h = held_[0].code == code || held_[0].code == 0 ? held_[0] : held_[1];
    Plan* plan = static_cast<Plan*>(h.plan);
    if (plan != nullptr) leave_plan(plan);
    h.code = code;
    h.plan = plan = plan_for(body);
    quick_ = true;  // a new plan: its step may be a lone one
    if (plan == nullptr || !plan_live(plan, code)) return eval_block_i(body, false);
    collector::safe_point();
    run_planned_pass(body, plan);
}

// Holds the plan blk already has when the loop holds none for it yet, so
// that its first pass too may run as steps; look_up holds a plan at the
// first pass that runs through it otherwise.
__attribute__((always_inline)) inline void LoopPasses::hold_one(const Cell& blk) {
    const NodeId code = blk.series_node();
    if (!blk.is(TypeId::block) || held_[0].code == code || held_[1].code == code) return;
    Held& h = held_[0].code == 0 ? held_[0] : held_[1];
    if (h.code != 0 || blk.series_head() < 0) return;
    Plan* const plan = made_plan_of(code);  // made_plan's lookup, inline
    if (plan == nullptr) return;
    ++plan->users;
    h.code = code;
    h.plan = plan;
}
__attribute__((noinline)) void LoopPasses::hold(const Cell& blk) { hold_one(blk); }
// Both of a while's blocks held in one call: a while entered often (in a
// function called often) holds them at every entry.
__attribute__((noinline)) void LoopPasses::hold(const Cell& cond, const Cell& body) {
    hold_one(cond);
    hold_one(body);
}


namespace {

// The plan held for body, live, or null. live: the caller found the plans
// held live for blocks at an index (frameless_while), tracing off.
template <bool live = false>
__attribute__((always_inline)) inline const Plan* live_plan_held(const Cell& body, const void* held0,
                                                                 const void* held1, NodeId code0, NodeId code1) {
    const NodeId code = body.series_node();
    const Plan* const plan = static_cast<const Plan*>(code0 == code ? held0 : code1 == code ? held1 : nullptr);
    if constexpr (live) return plan;
    if (plan == nullptr || !plan_live(plan, code) || !body.is(TypeId::block) || body.series_head() < 0)
        return nullptr;
    return plan;
}

// The lone step of the plan held for body, live, or null; quick_ cleared
// when the body's step is known and is not one. plan: the plan held, live,
// or null. live: as for live_plan_held.
template <bool live = false>
__attribute__((always_inline)) inline const Step* lone_step_held(const Cell& body, const void* held0,
                                                                 const void* held1, NodeId code0, NodeId code1,
                                                                 bool& quick, const Plan*& plan) {
    plan = live_plan_held<live>(body, held0, held1, code0, code1);
    if (plan == nullptr) return nullptr;
    const std::int32_t pos = body.series_head();
    const Step* const s = pos < plan->tail ? plan->at[static_cast<std::size_t>(pos)] : &no_step;
    if (s == nullptr) return nullptr;  // not decoded yet
    if (!lone_step(*plan, *s) && !(s->next >= plan->tail && map_store_step(*s))) {
        quick = false;
        return nullptr;
    }
    return s;
}

// The step that is the whole of a while's condition cond by the plan held
// for it, live, when its value may be computed twice (a pure one): a
// simple value, a pure call or chain (pure_kind); else null, quick cleared
// when the condition's step is known and is not such. live: as for
// live_plan_held.
template <bool live = false>
__attribute__((always_inline)) inline const Step* condition_held(const Cell& cond, const void* held0,
                                                                 const void* held1, NodeId code0, NodeId code1,
                                                                 bool& quick) {
    const Plan* const plan = live_plan_held<live>(cond, held0, held1, code0, code1);
    if (plan == nullptr) return nullptr;
    const std::int32_t pos = cond.series_head();
    const Step* const s = pos < plan->tail ? plan->at[static_cast<std::size_t>(pos)] : &no_step;
    if (s == nullptr) return nullptr;  // not decoded yet
    if (s->next < plan->tail || !(s->kind == StepKind::simple || pure_kind(*s))) {
        quick = false;
        return nullptr;
    }
    return s;
}

// A body that loop passes run as they run a lone step, each step a simple
// value, a set-word of one or a counter (neither calls nor raises), or an
// if, unless or either whose condition is a simple value or a call of an
// action's leaf that only reads, and whose blocks are made of such steps; so
// nothing but their stores and the collector can change what they read.
constexpr std::int32_t max_body_steps = 16;
// The blocks a body's passes run, at most: a while's condition, the body,
// and two blocks of each branch step (exit blocks among them).
constexpr std::int32_t max_codes = 2 * max_body_steps + 1;

inline bool body_step(const Step& s) {
    return s.kind == StepKind::simple || s.kind == StepKind::set_word || s.kind == StepKind::counter;
}

// A branch step of such a body: its condition changes nothing, so a pass
// that gives way after it may run it again.
inline bool body_branch(const Step& s) {
    if (s.kind != StepKind::branch) return false;
    if (s.argc == 0) return true;
    const Step& c = *s.args[0];
    // A pure condition (`(pick b i) > 0`, `not tail? p`) is computed checked.
    return reading_leaf(c) || pure_kind(c);
}

// Whether the direct leaf call s stores: poke's, the one storing leaf a body
// may hold. Run again on the same arguments it stores the same value into
// the same cell, so a pass that gives way after it may be run again, so long
// as nothing else in the pass reads a series' cells (see bind_body).
inline bool storing_leaf(const Step& s) {
    return s.fn.is(TypeId::action) && static_cast<Action>(s.fn.code_entry()) == Action::poke;
}

// A step of such a body computed with no frame at every pass, every check
// made (pure_pass): a pure call or chain (pure_kind), or a set-word of one
// bound to a plain slot, whose end is known.
inline bool pure_step(const Step& s) {
    if (s.kind == StepKind::set_chain) return s.args[0]->next >= 0;  // its slot is a plain one
    if (s.kind == StepKind::set_call)
        return pure_kind(*s.args[0]) && s.args[0]->next >= 0 && plain_slot_word(s.target.word);
    return pure_kind(s) && s.next >= 0;
}

// Whether s stores its value into a word, the value a step of its own.
inline bool sets_value(const Step& s) { return s.kind == StepKind::set_chain || s.kind == StepKind::set_call; }

// A store into an object's field of such a body, run by field_store_pass
// with every check made: a field counter (`o/x: o/x + k`), or a set-path to
// a field of a simple value (`o/x: o/y * 2`) or of a pure call or chain
// (`o/vx: o/vx - (dx * k)`), whose end is known.
inline bool field_store(const Step& s) {
    if (s.kind == StepKind::field_counter) return arithmetic(s.infix[0].k);
    if (s.target.kind != Operand::Kind::path) return false;
    if (s.kind == StepKind::set_path) return true;
    return s.kind == StepKind::set_path_call && pure_kind(*s.args[0]) && s.args[0]->next >= 0;
}

// A store into a block's cell of such a body through an index path (`b/:i:
// v`, `b/2: v`), run by element_store_pass with every check made.
inline bool element_store(const Step& s) { return map_store_step(s); }

// The index after a body step or branch.
inline std::int32_t step_end(const Step& s) {
    return sets_value(s) || s.kind == StepKind::set_path_call ? s.args[0]->next : s.next;
}

// A direct leaf call of such a body, its value the leaf's: a native's or a
// routine's, an action's that only reads, or poke's.
inline bool body_leaf(const Step& s) {
    return s.kind == StepKind::call && s.direct && s.leaf != nullptr && (storing_leaf(s) || leaf_reads_only(s.fn));
}

// A lone step's word reads resolved to their cells for a run of loop passes.
// Between two collections nothing in such passes moves a buffer or rebinds a
// word: no code runs, so no context grows, no call moves a function's values
// on the argument stack, and the only stores are the steps' own (their
// targets) and the loop's into its word. So a cell found at one pass is the
// cell of every later pass until the collection count moves (a compaction
// may have moved the buffers, pinned ones aside), when bind runs again. A
// word none of those stores reaches keeps its value meanwhile: the
// operator's op!, checked bit for bit at bind, and the word after the value,
// checked not to be an operator at bind, are not read again. An operator's
// word sharing a cell with a store, or the word after sharing one with the
// loop's store (see ends_bound), leaves the step unbound, to run as
// lone_pass runs it (or, in a body of several, to give way).
struct BoundStep;
struct BoundBody;
// The pass of a bound step that is no bound value or branch (see BoundStep::other).
using OtherPass = bool (*)(const BoundBody&, const BoundStep&, Cell&);

struct BoundStep {
    const Step* s = nullptr;
    NodeId code = 0;              // the block the step lies in
    bool bound = false;
    // How a body's pass runs it, set with bound: bound_pass, bound_branch,
    // lone_pass with all its checks (checked: a value step whose head or
    // operands are no cells bind could hold, such as `o/next` or `a/:i`),
    // checked_branch (a branch whose condition is such a value), leaf_pass
    // (a leaf call), leaf_value_pass (a pure step whose value is a leaf's,
    // bound: see leaf), field_pass (a value whose head is an object's field,
    // `a: a/next`: head is the cell of the path's word), chain_pass (a pure
    // chain of words and literals, `p: p + d` on pairs), or not at all (it
    // gives way). A pure step that is not bound runs checked, as pure_pass
    // computes it; a store into a field (field_store) as field_store_pass
    // makes it, into a block's cell (element_store) as element_store_pass.
    enum class Run : std::uint8_t {
        gives_way, value, branch, checked, checked_branch, leaf, leaf_value, field, chain, field_store,
        element_store, leaf_branch, field_value
    };
    Run run = Run::gives_way;
    // The pass of a run other than value and branch, set with it by
    // bind_body (other_for): step_pass calls it with no test of the run.
    OtherPass other = nullptr;
    // By the step's shape (bind_shape): a value whose head is a field
    // (bind_field_value), a chain of words and literals (bind_chain_value),
    // or neither.
    enum class Shape : std::uint8_t { unknown, other, field, chain, field_operands };
    bool checked_condition = false;  // a branch whose native bind holds, its condition unbound
    bool last = false;               // it runs last in every pass it runs in (see mark_last)
    Cell* head = nullptr;         // the head's cell (a word's value, or the literal)
    const Cell* right = nullptr;  // one operator's right operand's cell; null with none or several
    FastOp op{};                  // with right: that operator's kind, kept so a pass needn't read the step's
    // Set by a bind that binds the step, for its operators and arguments
    // only, and read by its passes only: a run of passes makes steps of
    // its own at its start, with these left as they come.
    const Cell* rights[max_infix];  // every operator's right operand's cell
    Cell* target = nullptr;       // set_word: its word's cell
    // A pure step whose value is a leaf's (Run::leaf_value): the direct leaf
    // call it makes, its arguments bound (args): the step's value, a
    // set-word's; or the right operand of its chain's one operator, the
    // left one the head bound; or the argument of an outer pure call of one
    // (`not tail? p`), whose word is bound.
    const Step* leaf = nullptr;
    const Step* outer = nullptr;
    // A leaf call, or a branch's leaf condition: its arguments' cells. A
    // value of field operands (Run::field_value): the cell of the word
    // holding the object of each operator's right operand that is a field.
    const Cell* args[max_arguments];
    const Cell* head_object = nullptr;  // Run::field_value: its head's object's word's cell, or null
    std::uint64_t takes[max_arguments];  // the types each argument may have: the call's, plain for a word's
    // branch: each block's steps, at [first, first + size) of the body's.
    // A block that is not open gives way when chosen: its steps are not
    // known yet (settled: false), or are not all such steps.
    std::int8_t first[2] = {0, 0};
    std::int8_t size[2] = {0, 0};
    // A block that is not open has size -1 when it is an exit block
    // (BoundBody::exit_steps) whose call bind found its word holding the
    // native decoded: chosen, it ends the passes there (see BoundBody::exit).
    bool open[2] = {false, false};
    bool settled[2] = {false, false};
};


// The cells a run of passes stores into, besides a step's own target: the
// loop's own store first (its word's cell, or null).
struct Stores {
    const Cell* at[max_body_steps + 1];  // [0, count) set: a run of passes makes one at its start
    std::int32_t count = 0;
    bool first_any = false;  // the loop's store may be any value (foreach's element), not plain data only
    void add(const Cell* p) { at[count++] = p; }
    bool has(const Cell* p) const {
        for (std::int32_t i = 0; i < count; ++i)
            if (at[i] == p) return true;
        return false;
    }
};

// The fields a pass stored into so far, and what each held before, in the
// order of the stores (field_store_pass): a pass that gives way puts them
// back, the last first. A step runs once a pass at most.
struct UndoLog {
    std::int32_t count = 0;
    Cell* at[max_body_steps];
    Cell old[max_body_steps];
};
struct NoLog {};  // the passes of a body that stores into no field

// What a bind of a body's steps (bind_body, and a while's condition) read,
// kept with the body (BoundBody::keep) so that the loop's next entry may
// take the binding as it stands instead of binding afresh: a loop entered
// often for a few passes (a walk of a short list in a function called
// often) paid a whole bind at each entry. The binding holds again when
// every value check the binders made that passed still passes (an
// operator's or a native's word holding the value decoded, a word after a
// value holding no operator, a set-word's cell holding no called value),
// every cell they found is where it was, and the bind would be made with
// the same arguments. Cells are found where they were while no collection
// has run (a compaction moves buffers), the contexts with values of their
// own still have the buffers they had (a context that grows moves its
// values), and each function context whose words were read on the
// argument stack runs at the same place, or all of them moved by one
// distance (the same function called deeper): then the cells found on the
// argument stack move by it too, and the checks made of them hold of the
// moved ones. A check that failed made the bind take a slower way, which
// stays right while kept. Anything else read (a `self`, a copy's own
// word) keeps nothing.
struct BindKeep {
    // Bounds a body's bind rarely meets, kept small: a keep is made with
    // every new plan a loop collects (a fresh copy's method's); beyond them
    // nothing is kept.
    static constexpr std::int32_t max_checks = 32, max_heaps = 6, max_stacks = 3, max_moves = 64;
    enum class Check : std::uint8_t { same, not_op, not_called };
    bool valid = false;    // a kept binding is there
    bool spoiled = false;  // while binding: something was read that cannot be kept
    bool all = false;      // the kept bind's result
    bool may_store = false, extra_any = false;
    NodeId also = 0;
    const Step* cond = nullptr;  // the while's condition it was bound for
    const Cell* extra = nullptr;
    std::uint64_t cycles = 0;  // collector::collection_count() at the bind
    std::int32_t heaps = 0;
    NodeId heap_node[max_heaps];
    const SeriesBuffer* heap_buffer[max_heaps];
    const std::uint8_t* heap_head[max_heaps];
    std::int32_t stacks = 0;
    NodeId stack_context[max_stacks];
    std::uint32_t stack_values[max_stacks];
    std::int32_t checks = 0;
    const Cell* check_at[max_checks];
    const Cell* check_want[max_checks];  // same: the value decoded, in its step; else null
    Check check_kind[max_checks];
    // The checks as take_kept makes them, ordered by bind_noted: first those
    // of a called value in the cell of a word of a plain context with
    // values of its own (same, of an Operand::versioned word), which hold
    // while the bindings version has not moved (every store into such a
    // context over a called value moves it; an object's or a function's
    // context may be stored into otherwise); then the rest, each a same
    // (check_want set) or a test of the type against check_types (not_op,
    // not_called).
    std::int32_t heap_same = 0;
    bool check_versioned[max_checks];
    const Cell* last_read = nullptr;  // the cell the binders' last read found (keep_read)
    bool last_versioned = false;      // and whether its word was a versioned one
    std::uint64_t version = 0;  // context::bindings_version at the bind
    std::uint64_t check_types[max_checks];
    // The blocks the steps lie in, with their stamps: a plan whose words are
    // renamed to another context in place is restamped, with its block.
    // Their stamps are trusted at the bind: while memory::stamp_drops is
    // drops, none has changed (drops 0: a stamp not trusted, checked each time).
    std::int32_t blocks = 0;
    std::uint64_t drops = 0;
    NodeId block_code[max_codes];
    std::uint32_t block_stamp[max_codes];
    // The binding's pointers into the argument stack, moved with it: found
    // when it first moves (a loop entered at one depth never does).
    bool moves_found = false;
    std::int32_t moves = 0;
    const Cell** move_at[max_moves];
};

// The keep a bind running now notes its reads and checks in, or null.
BindKeep* keeping = nullptr;

inline bool on_argument_stack(const Cell* p) {
    return p >= context::stack_values_origin && p < context::stack_values_origin + stack::argument_cells;
}

// Whether word is bound to a slot of a function's context, whose values
// live on the argument stack while it runs: an operand decoded as no word
// (a set-word's target of a call's value) reads it so without on_stack.
inline bool stack_word(const Cell& word) {
    const NodeId ctx = word.word_context();
    return ctx != 0 && word.word_index() >= 0 &&
           reinterpret_cast<const Cell*>(memory::buffer(ctx)->head)->context_on_stack();
}

// Notes the read of o's word that found p, for the keep being made.
__attribute__((noinline)) void keep_read(BindKeep& k, const Operand& o, const Cell* p) {
    k.last_read = p;
    k.last_versioned = o.versioned;
    if (o.own != 0) {
        k.spoiled = true;
    } else if (o.on_stack || stack_word(o.word)) {
        const NodeId ctx = o.word.word_context();
        const std::uint32_t values =
            reinterpret_cast<const Cell*>(memory::buffer(ctx)->head)->context_values();
        for (std::int32_t i = 0; i < k.stacks; ++i)
            if (k.stack_context[i] == ctx) return;
        if (k.stacks == BindKeep::max_stacks) {
            k.spoiled = true;
            return;
        }
        k.stack_context[k.stacks] = ctx;
        k.stack_values[k.stacks++] = values;
    } else if (o.values != 0 && memory::buffer(o.values) == o.seen &&
               p == reinterpret_cast<const Cell*>(o.seen->head) + o.word.word_index()) {
        for (std::int32_t i = 0; i < k.heaps; ++i)
            if (k.heap_node[i] == o.values) return;
        if (k.heaps == BindKeep::max_heaps) {
            k.spoiled = true;
            return;
        }
        k.heap_node[k.heaps] = o.values;
        k.heap_head[k.heaps] = o.seen->head;
        k.heap_buffer[k.heaps++] = o.seen;
    } else {
        k.spoiled = true;  // `self`, or a word of no context with values
    }
}

// read_word for the binders: the read noted when a keep is being made.
__attribute__((always_inline)) inline Cell* bind_read(const Operand& o) {
    Cell* const p = read_word(o);
    if (keeping != nullptr && p != nullptr) [[unlikely]]
        keep_read(*keeping, o, p);
    return p;
}

// Notes a value check that passed, for the keep being made.
__attribute__((noinline)) void keep_check(BindKeep::Check kind, const Cell* at, const Cell* want) {
    BindKeep& k = *keeping;
    // A check made already (a word read both as a value and as a target)
    // is made once at each take.
    for (std::int32_t i = 0; i < k.checks; ++i)
        if (k.check_at[i] == at && k.check_kind[i] == kind && k.check_want[i] == want) return;
    if (k.checks == BindKeep::max_checks) {
        k.spoiled = true;
        return;
    }
    k.check_at[k.checks] = at;
    k.check_want[k.checks] = want;
    // A same check of the word just read, of a plain context's (see BindKeep::heap_same).
    k.check_versioned[k.checks] = kind == BindKeep::Check::same && at == k.last_read && k.last_versioned;
    k.check_kind[k.checks++] = kind;
}

// The binders' value checks, noted when they pass: p holds decoded bit for
// bit; p holds no operator; p holds no called value.
__attribute__((always_inline)) inline bool holds_same(const Cell* p, const Cell& decoded) {
    if (!same_cell(*p, decoded)) return false;
    if (keeping != nullptr) [[unlikely]]
        keep_check(BindKeep::Check::same, p, &decoded);
    return true;
}
__attribute__((always_inline)) inline bool holds_no_op(const Cell* p) {
    if (p->is(TypeId::op)) return false;
    if (keeping != nullptr) [[unlikely]]
        keep_check(BindKeep::Check::not_op, p, nullptr);
    return true;
}
__attribute__((always_inline)) inline bool holds_no_call(const Cell& p) {
    if (context::calls_through(p)) return false;
    if (keeping != nullptr) [[unlikely]]
        keep_check(BindKeep::Check::not_called, &p, nullptr);
    return true;
}

// A body of such steps for a run of passes: its own steps first, then the
// steps of its branches' blocks, each block's together.
struct BoundBody {
    // Set step by step by collect, with what binds read before they set
    // it (not at the body's making: a body is made for every new plan whose
    // loop collects it, such as a fresh copy's method's).
    union {
        BoundStep at[max_body_steps];
    };
    BoundBody() {}  // at left as it is
    std::int32_t top = 0;    // the body's own steps: at[0, top)
    std::int32_t count = 0;  // and its blocks'
    Cell* stored[max_body_steps] = {};   // the cells the steps store into, each once
    std::int32_t stored_count = 0;
    Stores stores;                       // those, and the loop word's cell
    bool others = false;                 // the body's own steps include checked ones or leaf calls
    // Some step of the body or its blocks stores into an object's field or
    // a block's cell: its passes are the general ones, which keep an undo
    // log (body_pass). Set by collect.
    bool undoes = false;
    // What runs its passes, with an undo log or not as undoes says
    // (run_body_steps, run_while_body): chosen at collect_body, so that
    // the loops of other bodies pay nothing for the choice.
    std::int64_t (*run_passes)(BoundBody&, std::int64_t, const LoopWord&, bool&, std::uint8_t&) = nullptr;
    bool (*run_while)(const Step&, const Cell&, BoundBody&, bool&, std::uint8_t&, Cell*) = nullptr;
    // The blocks the passes run: a while's condition's first (0: none), set
    // by bind_body, then the steps' own, set by collect_body. A leaf that
    // would store into one of them gives way: the passes would go on
    // running steps decoded from what the block no longer holds.
    NodeId codes[max_codes] = {};
    std::int32_t code_count = 1;
    // The last pass gave way at a block whose steps were not known yet: a
    // later run of passes may find them.
    mutable bool unsettled = false;
    // The exit block (see BoundStep::size) the last pass chose, ending the
    // run of passes there, its earlier steps' stores made; else null. Set
    // null at the start of every run. The loop runs that block next, as the
    // walker would at that point of the pass, and it never ends normally.
    mutable const Cell* exit = nullptr;
    // For each step at[i] that is a branch, its blocks that are no such
    // body but begin with a call of return, exit, break or continue
    // (exit_block): that call's step, set by collect; else null.
    const Step* exit_steps[max_body_steps][2];
    // The undo log of the pass running, on its stack (a body that undoes).
    mutable UndoLog* undo = nullptr;
    // The last bind, for the next run of passes to take (see BindKeep).
    BindKeep keep;
    // A while's condition as the last bind bound it, kept with it: the
    // passes run a copy of it (while_passes).
    BoundStep cond;
    // Runs of passes in a row that gave way before their first pass ended
    // (a call in the body that no pass computes, `s: s + walk x`), and the
    // loop entries that skipped their runs since (body_steps_held).
    std::uint8_t first_misses = 0;
    std::uint8_t skipped = 0;
};

// The runs of a body's passes in a row that may give way before their first
// pass ends before the loops that enter it skip them, and how many entries
// in a row then skip them before one tries them again (a body whose words
// come to hold other values may take them later).
constexpr std::uint8_t first_miss_limit = 4;
constexpr std::uint8_t skip_limit = 32;

// Notes how a run of bb's passes ended: missed when a step gave way before
// the first pass ended (an exit block chosen, a block not known yet, no
// pass to run are no misses).
inline void note_first_miss(BoundBody& bb, bool missed) {
    if (!missed) bb.first_misses = 0;
    else if (bb.first_misses < first_miss_limit) ++bb.first_misses;
}

// The cell of a simple head or right operand (a word, a literal or a lit-word), or null.
inline Cell* bound_cell(const Operand& o, const Cell* cells) {
    if (const Cell* const p = fixed_operand(o, cells)) return const_cast<Cell*>(p);
    return o.kind == Operand::Kind::word ? bind_read(o) : nullptr;
}

// The arguments of a direct leaf call step c bound into b: the function's
// word still holding the value decoded, the arguments simple words or
// literals, each followed by no operator; none of those words stored into.
bool bind_leaf_arguments(BoundStep& b, const Step& c, const Cell* cells, const Stores& stores) {
    const Cell* const fn = bind_read(c.target);
    if (fn == nullptr || !holds_same(fn, c.fn) || stores.has(fn)) return false;
    for (std::int32_t i = 0; i < c.argc; ++i) {
        const Step& a = *c.args[i];
        if (a.infix_count != 0) return false;
        b.args[i] = bound_cell(a.head, cells);
        if (b.args[i] == nullptr) return false;
        b.takes[i] = c.types[i] & (a.head.kind == Operand::Kind::word ? ~called_types : ~std::uint64_t{0});
        if (((c.after_checks >> i) & 1u) != 0 && a.after.kind == Operand::Kind::word) {
            const Cell* const p = bind_read(a.after);
            if (p == nullptr || !holds_no_op(p) || stores.has(p)) return false;
        }
    }
    return true;
}

// bind for a lone leaf call: its arguments, with the stack's room for them
// as direct_arguments checks it. The leaf stores into no word, but may
// change a block, the body's own included: its stamp is checked at every pass.
void bind_leaf(BoundStep& b, const Cell* cells, const Stores& stores) {
    const Step& s = *b.s;
    if (tracing::state.on || !stack::room_for(2, stack::top() + s.argc + 4)) return;
    b.bound = bind_leaf_arguments(b, s, cells, stores);
}

// The cell a body step stores into (a set-word's word, a counter's), or null.
inline Cell* step_target(const Step& s, const Cell* cells) {
    if (s.kind == StepKind::set_word || s.kind == StepKind::set_call) return bind_read(s.target);
    if (s.kind == StepKind::set_chain) return bind_read(s.args[0]->target);
    return s.kind == StepKind::counter ? bound_cell(s.head, cells) : nullptr;
}

// bind_value's binding of the operators of b's step and their right
// operands; of the chain step s, for chain_pass, when s is given.
__attribute__((always_inline)) inline bool bind_operators(BoundStep& b, const Cell* cells, const Stores& stores,
                                                          const Step* chain = nullptr) {
    const Step& s = chain != nullptr ? *chain : *b.s;
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Infix& f = s.infix[i];
        const Cell* const op = bind_read(f.oper);
        if (op == nullptr || !holds_same(op, f.op) || stores.has(op) || op == b.target) return false;
        b.rights[i] = bound_cell(f.right, cells);
        if (b.rights[i] == nullptr) return false;
        // A comparison ends the integers: one before the last fails, as in integer_operators.
        if (chain == nullptr && !arithmetic(f.k) && i + 1 < s.infix_count) return false;
    }
    b.right = s.infix_count == 1 ? b.rights[0] : nullptr;  // a chain goes by bound_chain
    if (b.right != nullptr) b.op = s.infix[0].k;
    return true;
}

// The simple value of b's step bound: its head, its operators and their
// right operands, the word after it; false when one cannot be.
bool bind_value(BoundStep& b, const Cell* cells, const Stores& stores) {
    b.head = bound_cell(b.s->head, cells);
    return b.head != nullptr && bind_operators(b, cells, stores);
}

// Whether every right operand of s's operators is a word or a literal
// (quoted too, unless chain): what bind_operators binds, told by the shape
// alone, before a binder reads anything.
inline bool cell_operators(const Step& s, bool chain) {
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Operand::Kind k = s.infix[i].right.kind;
        if (k != Operand::Kind::literal && k != Operand::Kind::word && (chain || k != Operand::Kind::quoted))
            return false;
    }
    return true;
}

// Whether the word after b's step (a value's, a branch's blocks') holds no
// operator, and no store of the passes may make it hold one. The steps store
// plain values only (integers, logic values, what a word held that is not
// called), so only the loop's own store, the first of stores (foreach's
// element may be anything), can.
bool ends_bound(const BoundStep& b, const Stores& stores) {
    const Step& s = *b.s;
    if (s.after.kind != Operand::Kind::word) return true;
    const Cell* const p = bind_read(s.after);
    return p != nullptr && holds_no_op(p) && (stores.count == 0 || p != stores.at[0]);
}

bool bind_leaf_value(BoundStep& b, const Step& v, const Cell* cells, const Stores& stores);

// bind for a branch step: the native's word still holding the native
// decoded, its condition bound (a simple value, or a leaf call's arguments).
void bind_branch(BoundStep& b, const Cell* cells, const Stores& stores) {
    const Step& s = *b.s;
    const Cell* const fn = bind_read(s.target);
    if (fn == nullptr || !holds_same(fn, s.fn) || stores.has(fn) || !ends_bound(b, stores)) return;
    const bool leaf = s.argc != 0 && s.args[0]->kind == StepKind::call && s.args[0]->direct;
    b.bound = s.argc == 0 ? bind_value(b, cells, stores) : leaf && bind_leaf_arguments(b, *s.args[0], cells, stores);
    b.checked_condition = !b.bound && (s.argc == 0 || pure_kind(*s.args[0]));
    // A pure condition whose value is a leaf's (`i <= length? b`, `not
    // tail? p`): bound as a pure step's (Run::leaf_branch).
    if (b.checked_condition && s.argc != 0 && !leaf && s.args[0]->next >= 0)
        b.checked_condition = !bind_leaf_value(b, *s.args[0], cells, stores);
}

// bind for a pure step (pure_step) whose value is a leaf's (see
// BoundStep::leaf): its leaf call bound as bind_leaf_arguments binds it,
// the operator's word and the outer call's still holding the values
// decoded, none of them stored into, nor the word after the chain; the
// stacks with room for what the walker would push. False, b.leaf null,
// for any other.
bool bind_leaf_value(BoundStep& b, const Step& v, const Cell* cells, const Stores& stores) {
    const Step* leaf = &v;
    b.head = nullptr;
    b.outer = nullptr;
    if (!stack::room_for(16, stack::top() + 48)) return false;
    if (v.kind == StepKind::call && !v.direct) {  // an outer call of one argument
        const Cell* const fn = bind_read(v.target);
        leaf = v.args[0];
        if (v.argc != 1 || leaf->kind != StepKind::call || !leaf->direct || leaf->leaf == nullptr || fn == nullptr ||
            !holds_same(fn, v.fn) || stores.has(fn))
            return false;
        b.outer = &v;
    } else if (v.kind != StepKind::call) {  // a chain
        const Infix& f = v.infix[0];
        leaf = f.operand;
        if (v.infix_count != 1 || v.head.kind == Operand::Kind::evaluated || f.k == FastOp::none ||
            f.right.kind != Operand::Kind::evaluated || leaf == nullptr || !leaf->pure || !leaf->direct ||
            leaf->arg_at != f.right.at)
            return false;
        const Cell* const op = bind_read(f.oper);
        if (op == nullptr || !holds_same(op, f.op) || stores.has(op) || op == b.target) return false;
        if (v.after.kind == Operand::Kind::word) {
            const Cell* const p = bind_read(v.after);
            if (p == nullptr || !holds_no_op(p) || stores.has(p)) return false;
        }
        if ((b.head = bound_cell(v.head, cells)) == nullptr) return false;
        b.op = f.k;
    }
    if (!bind_leaf_arguments(b, *leaf, cells, stores)) return false;
    b.leaf = leaf;
    return true;
}
bool bind_leaf_value(BoundStep& b, const Cell* cells, const Stores& stores) {
    const Step& s = *b.s;
    return bind_leaf_value(b, sets_value(s) ? *s.args[0] : s, cells, stores);
}

// Whether a bound set-word may store into its word's cell target with no
// note_overwrite (see bound_pass): the cell holds no called value now, and
// no store of the passes but the steps' own may put one there.
inline bool raw_target(const Cell& target, const Stores& stores) {
    return !(stores.first_any && &target == stores.at[0]) && holds_no_call(target);
}

// Resolves b's step for passes whose stores go into stores besides the
// step's own; b.bound false when the step must run unbound (also when a
// check fails now: lone_pass then gives way as it would). The caller has
// checked the stack's room for a pass as run_value checks it.
// bind_targeted does the same with b.target already the step's (step_target).
void bind_targeted(BoundStep& b, const Cell* cells, const Stores& stores) {
    const Step& s = *b.s;
    b.bound = false;
    b.checked_condition = false;
    b.leaf = nullptr;
    if (s.kind == StepKind::call && s.direct) return bind_leaf(b, cells, stores);
    if (s.kind == StepKind::branch) return bind_branch(b, cells, stores);
    if (!body_step(s)) {  // a pure step (pure_pass)
        if (pure_step(s) && (!sets_value(s) || b.target != nullptr)) bind_leaf_value(b, cells, stores);
        return;
    }
    if (s.kind == StepKind::set_word && (b.target == nullptr || !raw_target(*b.target, stores))) return;
    if (s.kind == StepKind::counter && !arithmetic(s.infix[0].k)) return;
    b.bound = ends_bound(b, stores) && bind_value(b, cells, stores);
}
void bind(BoundStep& b, const Cell* cells, const Stores& stores) {
    b.target = step_target(*b.s, cells);
    bind_targeted(b, cells, stores);
}
inline void bind(BoundStep& b, const Cell* cells, const Cell* stored0, const Cell* stored1, bool any0 = false) {
    Stores stores;
    stores.first_any = any0;
    stores.add(stored0);
    stores.add(stored1);
    bind(b, cells, stores);
}

// A value step or a set-word of one whose head is an object's field
// (`a: a/next`, `s: o/x + 1`), unbound by bind, bound for field_pass: the
// path's word's cell as head (its value is read at every pass, the field
// found in it then), the operators as bind_value binds them, the word after
// the value as ends_bound checks it, a set-word's cell as bind binds it.
bool bind_field_value(BoundStep& b, const Cell* cells, const Stores& stores) {
    const Step& s = *b.s;
    if (!stack::room_for(2, stack::top() + 4)) return false;
    if (s.kind == StepKind::set_word && (b.target == nullptr || !raw_target(*b.target, stores))) return false;
    b.head = bind_read(s.head);
    return b.head != nullptr && ends_bound(b, stores) && bind_operators(b, cells, stores);
}

// A pure chain step (pure_step), or a set-word of one, whose head and right
// operands are words and literals (`p: p + d`, `t: t + 1.2.3 * k`), unbound
// by bind, bound for chain_pass: the head's cell, the operators as
// bind_value binds them, the word after the chain as bind_leaf_value checks it.
bool bind_chain_value(BoundStep& b, const Cell* cells, const Stores& stores) {
    const Step& s = *b.s;
    if ((sets_value(s) && b.target == nullptr) || !stack::room_for(16, stack::top() + 48)) return false;
    const Step& v = sets_value(s) ? *s.args[0] : s;
    if (v.after.kind == Operand::Kind::word) {
        const Cell* const p = bind_read(v.after);
        if (p == nullptr || !holds_no_op(p) || stores.has(p)) return false;
    }
    b.head = bound_cell(v.head, cells);
    return b.head != nullptr && bind_operators(b, cells, stores, &v);
}

// A path operand that reads an object's field (`o/x`), which a field pass
// may find in the object its word holds.
inline bool field_path(const Operand& o) { return o.kind == Operand::Kind::path && o.field_sym != 0; }

// Whether the value step s (a counter's too) has operators, each right operand a word, a
// literal, a lit-word or a field path, at least one of them a field path,
// and its head a word, a literal or a field path (`s + o/x`, `a/x - b/x *
// k`): bound for field_value_pass by bind_field_operands.
inline bool field_operands(const Step& s) {
    if (s.infix_count == 0) return false;
    if (!field_path(s.head) && s.head.kind != Operand::Kind::literal && s.head.kind != Operand::Kind::word)
        return false;
    bool fields = false;
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Operand& r = s.infix[i].right;
        if (field_path(r)) fields = true;
        else if (r.kind != Operand::Kind::literal && r.kind != Operand::Kind::word && r.kind != Operand::Kind::quoted)
            return false;
    }
    return fields;
}

// A value step or a set-word of one of field operands (field_operands),
// unbound by bind, bound for field_value_pass: a field path's word's cell
// (its object read at every pass, the field found in it then), every
// other operand's cell, the operators as bind_operators binds them, the
// word after the value as ends_bound checks it, a set-word's cell as
// bind_field_value binds it.
bool bind_field_operands(BoundStep& b, const Cell* cells, const Stores& stores) {
    const Step& s = *b.s;
    if (!stack::room_for(2, stack::top() + 4)) return false;
    if (s.kind == StepKind::set_word && (b.target == nullptr || !raw_target(*b.target, stores))) return false;
    b.head_object = nullptr;
    if (field_path(s.head)) {
        if ((b.head_object = bind_read(s.head)) == nullptr) return false;
        b.head = nullptr;
    } else if ((b.head = bound_cell(s.head, cells)) == nullptr) {
        return false;
    }
    if (!ends_bound(b, stores)) return false;
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Infix& f = s.infix[i];
        const Cell* const op = bind_read(f.oper);
        if (op == nullptr || !holds_same(op, f.op) || stores.has(op) || op == b.target) return false;
        // A comparison ends the integers: one before the last fails, as in integer_operators.
        if (!arithmetic(f.k) && i + 1 < s.infix_count) return false;
        b.args[i] = nullptr;
        b.rights[i] = nullptr;
        if (field_path(f.right)) {
            if ((b.args[i] = bind_read(f.right)) == nullptr) return false;
        } else if ((b.rights[i] = bound_cell(f.right, cells)) == nullptr) {
            return false;
        }
    }
    b.op = s.infix[0].k;
    return true;
}

// The shape of the body step s, for the binders above: told once, kept on the step.
__attribute__((noinline)) BoundStep::Shape shape_of(const Step& s) {
    if ((s.kind == StepKind::simple || s.kind == StepKind::set_word) && s.head.kind == Operand::Kind::path &&
        s.head.field_sym != 0 && cell_operators(s, false))
        return BoundStep::Shape::field;
    if ((s.kind == StepKind::simple || s.kind == StepKind::set_word ||
         (s.kind == StepKind::counter && arithmetic(s.infix[0].k))) &&
        field_operands(s))
        return BoundStep::Shape::field_operands;
    if (!pure_step(s)) return BoundStep::Shape::other;
    const Step& v = sets_value(s) ? *s.args[0] : s;
    return (v.kind == StepKind::chain || v.kind == StepKind::paren_chain) &&
                   (v.head.kind == Operand::Kind::literal || v.head.kind == Operand::Kind::word) && cell_operators(v, true)
               ? BoundStep::Shape::chain
               : BoundStep::Shape::other;
}
inline BoundStep::Shape bind_shape(const Step& s) {
    if (s.bound_shape == 0) s.bound_shape = static_cast<std::uint8_t>(shape_of(s));
    return static_cast<BoundStep::Shape>(s.bound_shape);
}

// The store of a bound set-word's value v into its word's cell, with no
// note_overwrite: sound because the cell can hold no called value when a
// bound store finds it, so overwriting it changes no word compiled code
// takes through the bindings version. bind binds a set-word only when its
// cell holds none (raw_target), at the first pass of every run of passes
// and again after every collection. Within a run no Kiv code runs (a step
// that would run some gives way, and the run ends; the next one binds
// afresh), so the only stores into words are these:
// - the bound steps' own, of plain values only: bound_pass gives way at a
//   value that is not one, an operator's result is a number or a logic!,
//   and unbound_pass stores as lone_pass does;
// - the checked steps' (lone_pass: run_value gives way at a word or field
//   holding anything but plain data, and a literal operand is inert) and
//   the pure steps' (pure_pass and leaf_value_pass give way at a value
//   that is not plain);
// - the loop's own into its word: a counter, a series moved on, or
//   foreach's element, which may be anything: a set-word into foreach's
//   word is not bound (Stores::first_any). The leaves store into series only.
// So no store of a run puts a called value into a bound set-word's cell.
inline void store_bound(Cell& target, const Cell& v) { target = v; }

// bound_pass of a step whose values are not the integers it takes them for
// (a float!, a sum that left 32 bits): computed as an unbound step is, with
// every check, so that a loop over floats keeps its bound passes. A
// branch's condition is the branch step's own simple value.
__attribute__((noinline)) bool unbound_pass(const BoundStep& b, Cell& out) {
    const Step& s = *b.s;
    const Cell* const cells = cell_at(b.code, 0);
    if (s.kind == StepKind::branch) return run_value(s, cells, out, false);
    return lone_pass(s, cells, out);
}

// bound_pass of a step of one operator whose head is a float!, as run_value
// computes it (float_infix) but on the cells bound: arithmetic with a
// float! or an integer! (a counter's in its word's cell, as count_float
// computes it), or a comparison with one; anything else as unbound_pass
// computes it. p: the head's value, as for bound_pass.
__attribute__((noinline)) bool float_pass(const BoundStep& b, Cell& out, const Cell& p) {
    const Step& s = *b.s;
    if (arithmetic(b.op)) {
        Cell* const result = s.kind == StepKind::counter ? b.head : &out;
        if (!float_result(b.op, p, *b.right, *result)) return unbound_pass(b, out);
        if (s.kind == StepKind::counter) out = *b.head;
    } else {
        double y;
        if (!number_operand(*b.right, y)) return unbound_pass(b, out);
        logic::make_at(out, float_compare(b.op, p.f64(), y));
    }
    if (s.kind == StepKind::set_word) store_bound(*b.target, out);
    return true;
}

// bound_pass of a step of one operator whose head is a char!: a comparison
// with a char! (c = #"a") made on the cells bound, as run_value makes it;
// anything else as unbound_pass computes it. p as for float_pass.
__attribute__((noinline)) bool char_pass(const BoundStep& b, Cell& out, const Cell& p) {
    if (!char_comparison(b.op, p, *b.right, out)) return unbound_pass(b, out);
    if (b.s->kind == StepKind::set_word) store_bound(*b.target, out);
    return true;
}

// bound_pass of a step of several operators whose head is a float!
// (`y: y * k - 1`, `d * 2.0 > 7`): its operators on the bound cells, as
// float_infix computes them; the store as bound_pass makes it. Any other
// values, or an operand that is no number, as unbound_pass computes them.
__attribute__((noinline)) bool float_chain(const BoundStep& b, Cell& out, const Cell& p) {
    const Step& s = *b.s;
    if (!p.is(TypeId::float_)) return unbound_pass(b, out);
    Cell left = p;
    bool done = false;
    for (std::int32_t i = 0; i < s.infix_count && !done; ++i)
        if (!float_operator(s.infix[i].k, i + 1 == s.infix_count, left, *b.rights[i], out, done))
            return unbound_pass(b, out);
    if (!done) out = left;
    if (s.kind == StepKind::set_word) store_bound(*b.target, out);
    return true;
}

// bound_pass of a step of several operators, as integer_operators computes them.
__attribute__((noinline)) bool bound_chain(const BoundStep& b, Cell& out, const Cell& p) {
    const Step& s = *b.s;
    if (!p.is(TypeId::integer)) return float_chain(b, out, p);
    std::int64_t left = p.int_value();
    for (std::int32_t i = 0; i < s.infix_count; ++i) {
        const Cell& r = *b.rights[i];
        if (!r.is(TypeId::integer)) return unbound_pass(b, out);
        const std::int64_t y = r.int_value();
        const FastOp k = s.infix[i].k;
        if (!arithmetic(k)) {
            logic::make_at(out, compare_integers(k, left, y));
            if (s.kind == StepKind::set_word) store_bound(*b.target, out);
            return true;
        }
        std::int64_t v;
        if (!arithmetic_result(k, left, y, v)) return unbound_pass(b, out);
        left = v;
    }
    out = p;
    integer::make_at(out, static_cast<std::int32_t>(left));
    if (s.kind == StepKind::set_word) store_bound(*b.target, out);
    return true;
}

// The leaf of the direct call step c on the arguments b bound, its result
// into args[0]; false, having changed nothing, when an argument's type
// differs or the leaf declines.
inline bool bound_leaf_call(const BoundStep& b, const Step& c, Cell* args) {
    const std::int32_t n = c.argc;  // read once: for all the compiler knows, args may overlap c
    const auto leaf = c.leaf;
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell& v = *b.args[i];
        if (!has_type(b.takes[i], v.type())) return false;
        args[i] = v;
    }
    return leaf(args);
}

// lone_leaf_pass of a bound leaf call step.
inline bool bound_leaf_pass(const BoundStep& b, NodeId code, Cell* out) {
    const Step& s = *b.s;
    if (memory::buffer(code)->stamp != s.stamp) return false;
    if (!bound_leaf_call(b, s, out + 1)) return false;
    *out = out[1];
    return true;
}

// lone_pass of a bound step: what it computes, with the checks bind hoisted
// left out. A branch's condition comes out as its value, stored nowhere.
// When its values are not the integers it takes them for: General, as
// unbound_pass computes it; else false, having changed nothing (the
// general passes take over, see body_steps_pass).
// p: the head's value, *b.head but for a field's (field_pass).
template <bool General = true>
__attribute__((always_inline)) inline bool bound_pass(const BoundStep& b, Cell& out, const Cell& p) {
    const Step& s = *b.s;
    if (b.right == nullptr) {
        if (s.infix_count > 1) return bound_chain(b, out, p);
        if (!plain_value(p.type())) return false;
        out = p;
    } else {
        if (!p.is(TypeId::integer) || !b.right->is(TypeId::integer))
            return General && (p.is(TypeId::float_) ? float_pass(b, out, p)
                               : p.is(TypeId::char_) ? char_pass(b, out, p)
                                                     : unbound_pass(b, out));
        const std::int64_t x = p.int_value(), y = b.right->int_value();
        switch (b.op) {
        case FastOp::lesser:
        case FastOp::greater:
        case FastOp::lesser_equal:
        case FastOp::greater_equal:
        case FastOp::equal:
        case FastOp::not_equal: logic::make_at(out, compare_integers(b.op, x, y)); break;
        default: {
            std::int64_t v;
            if (!arithmetic_result(b.op, x, y, v)) return General && unbound_pass(b, out);
            if (s.kind == StepKind::counter) {
                integer::make_at(*b.head, static_cast<std::int32_t>(v));
                out = *b.head;
                return true;
            }
            out = p;
            integer::make_at(out, static_cast<std::int32_t>(v));
        }
        }
    }
    if (s.kind == StepKind::set_word) store_bound(*b.target, out);
    return true;
}
template <bool General = true>
__attribute__((always_inline)) inline bool bound_pass(const BoundStep& b, Cell& out) {
    return bound_pass<General>(b, out, *b.head);
}

bool run_block(const BoundBody& bb, std::int32_t first, std::int32_t size, Cell& out);

// A bound branch step's pass, as run_branch and run_branch_call take it
// with the chosen block a body of bound steps: the condition checked
// against the native's types, none when no block runs, else the block's
// value. A block that is not open gives way. General as for bound_pass.
// checked: the condition is one bind could not bind (an index or a field
// read, `if m/:k [...]`), computed as run_branch computes it, every check
// made.
template <bool General>
__attribute__((always_inline)) inline bool branch_on(const BoundBody& bb, const BoundStep& b, const Cell& cond,
                                                     Cell& out);

// A branch's pass that chose block chosen of b, which is not open: it gives
// way, noting whether the block was not known yet, or ends the passes there
// when it is an exit block (see BoundStep::size). False.
__attribute__((noinline)) bool closed_block(const BoundBody& bb, const BoundStep& b, std::int32_t chosen) {
    if (b.size[chosen] < 0) {
        bb.exit = &cell_at(b.code, 0)[b.s->blocks[chosen]];
        return false;
    }
    bb.unsettled = !b.settled[chosen];
    return false;
}

template <bool General = true, bool checked = false>
__attribute__((always_inline)) inline bool bound_branch(const BoundBody& bb, const BoundStep& b, Cell& out) {
    const Step& s = *b.s;
    Cell cond[max_arguments];  // a leaf's arguments, its result in the first
    if constexpr (checked) {
        if (!(s.argc == 0 ? run_value(s, cell_at(b.code, 0), cond[0], false) : pure_value(*s.args[0], b.code, cond[0])))
            return false;
    } else {
        if (!(s.argc == 0 ? bound_pass<General>(b, cond[0]) : bound_leaf_call(b, *s.args[0], cond))) return false;
    }
    return branch_on<General>(bb, b, cond[0], out);
}

// The rest of a branch step's pass once its condition is computed (cond).
template <bool General>
__attribute__((always_inline)) inline bool branch_on(const BoundBody& bb, const BoundStep& b, const Cell& cond,
                                                     Cell& out) {
    const Step& s = *b.s;
    if (cond.is(TypeId::unset) || !has_type(s.types[0], cond.type())) return false;
    const bool truth = !logic::false_result_q(cond);
    std::int32_t chosen = 0;
    switch (s.native) {
    case natives::Native::if_:
    case natives::Native::unless:
        if (truth != (s.native == natives::Native::if_)) {
            out = none::value;
            return true;
        }
        break;
    default: chosen = truth ? 0 : 1; break;
    }
    if (!b.open[chosen]) {
        // An exit block ends general passes only: lean ones give way to them.
        if constexpr (General) return closed_block(bb, b, chosen);
        bb.unsettled = !b.settled[chosen];
        return false;
    }
    const BoundStep& first = bb.at[b.first[chosen]];
    if (b.size[chosen] == 1 && first.run == BoundStep::Run::value) return bound_pass<General>(first, out);
    return run_block(bb, b.first[chosen], b.size[chosen], out);
}

// The pass of a branch step whose condition runs checked.
__attribute__((noinline)) bool checked_branch(const BoundBody& bb, const BoundStep& b, Cell& out) {
    return bound_branch<true, true>(bb, b, out);
}

// A bound leaf call of a body's pass, its value into out; false, having
// done nothing, when an argument's type differs, the leaf declines, or the
// leaf would store into a block the passes run.
__attribute__((noinline)) bool leaf_pass(const BoundBody& bb, const BoundStep& b, Cell& out) {
    const Cell& target = *b.args[0];
    if (target.is(TypeId::block) || target.is(TypeId::paren)) {
        const NodeId node = target.series_node();
        for (std::int32_t i = 0; i < bb.code_count; ++i)
            if (bb.codes[i] == node) return false;
    }
    Cell args[max_arguments];
    if (!bound_leaf_call(b, *b.s, args)) return false;
    out = args[0];
    return true;
}

// Whether a pure step may store a value into the cell slot of its word: the
// cell holds no function or operator, whose overwriting the callers that
// keep it must hear of (the walker's store tells them).
inline bool data_slot(const Cell& slot) { return slot.is(TypeId::unset) || plain_value(slot.type()); }

// A pure step of a body's pass (pure_step), its value into out, and into
// its word's cell (b.target) when it is a set-word's. A value that is not
// plain (an unset!, a function) gives way: the binds of the other steps
// take the stores of the passes to be plain values (see ends_bound); so
// does a cell that is not a data_slot.
bool pure_pass(const BoundStep& b, Cell& out) {
    const Step& s = *b.s;
    if (!sets_value(s)) return pure_value(s, b.code, out);
    Cell v;
    if (!pure_value(*s.args[0], b.code, v) || !plain_value(v.type()) || !data_slot(*b.target)) return false;
    *b.target = v;
    out = v;
    return true;
}

// A bound leaf's value (its call on its arguments' cells), passed on
// through the outer leaf that takes it, where the step has one. False when
// either declines.
inline bool bound_leaf_value(const BoundStep& b, Cell& v) {
    Cell args[max_arguments];
    if (!bound_leaf_call(b, *b.leaf, args)) return false;
    if (b.outer != nullptr && (!has_type(b.outer->types[0], args[0].type()) || !b.outer->leaf(args))) return false;
    v = args[0];
    return true;
}

// The pass of a pure step whose value is a leaf's, bound (Run::leaf_value),
// as pure_pass computes it: a chain's operator on integers here, on any
// other values as pure_pass computes them. False, having done nothing,
// when pure_pass would give way.
__attribute__((noinline)) bool leaf_value_pass(const BoundStep& b, Cell& out) {
    Cell v;
    if (!bound_leaf_value(b, v)) return false;
    if (b.outer == nullptr && b.head != nullptr) {
        const Cell& p = *b.head;
        if (!p.is(TypeId::integer) || !v.is(TypeId::integer)) return pure_pass(b, out);
        const std::int64_t y = v.int_value();
        v = p;
        if (!fast_integer(b.op, p.int_value(), y, &v)) return pure_pass(b, out);
    }
    if (sets_value(*b.s)) {
        if (!plain_value(v.type()) || !data_slot(*b.target)) return false;
        *b.target = v;
    }
    out = v;
    return true;
}

// The pass of a branch step whose condition is a leaf's value, bound as
// bind_leaf_value binds a pure step's (Run::leaf_branch): the condition as
// leaf_value_pass computes it (on values other than integers, as the
// checked branch computes it), then as bound_branch goes on.
__attribute__((noinline)) bool leaf_branch(const BoundBody& bb, const BoundStep& b, Cell& out) {
    const Step& c = *b.s->args[0];
    Cell v;
    if (!bound_leaf_value(b, v)) return false;
    if (b.outer == nullptr) {
        const Cell& p = *b.head;
        if (!p.is(TypeId::integer) || !v.is(TypeId::integer)) {
            if (!pure_value(c, b.code, v)) return false;
        } else {
            const std::int64_t y = v.int_value();
            v = p;
            if (!fast_integer(b.op, p.int_value(), y, &v) && !pure_value(c, b.code, v)) return false;
        }
    }
    return branch_on<true>(bb, b, v, out);
}

// A value step of a body run as lone_pass runs it, or a pure step as
// pure_pass runs it, every check made at every pass: nothing it reads is
// held between passes.
__attribute__((noinline)) bool checked_pass(const BoundStep& b, Cell& out) {
    if (!body_step(*b.s)) return pure_pass(b, out);
    return lone_pass(*b.s, cell_at(b.code, 0), out);
}

// The pass of a store into an object's field (field_store), as the step
// makes it (run_set_path, run_set_path_call, run_field_counter), every
// check made: its value computed (a set-path's simple value, its pure call
// or chain; a counter's sum in the field's cell), then stored into the
// field its path names now, marked as set, and copied to out. What the
// field held before goes into the body's undo log, so that a later step
// of the pass that gives way leaves the field as the pass found it, for
// the walker to run the pass again. Gives way, having stored nothing, where
// the step would, and besides where the value is one an object owns (a
// series, another object: stored through set_field) or the field holds
// what is no plain data (a function or an operator, which the passes'
// binds may have taken as holding still): so the passes store into fields
// plain data only, where plain data was, as into words (see store_bound).
__attribute__((noinline)) bool field_store_pass(const BoundBody& bb, const BoundStep& b, Cell& out) {
    const Step& s = *b.s;
    const Cell* const cells = cell_at(b.code, 0);
    const Cell* holder = nullptr;
    std::int32_t index = 0;
    if (s.kind == StepKind::field_counter) {
        Cell* const slot = read_field(s.target, cells, holder, index);
        if (slot == nullptr) return false;
        const Cell old = *slot;
        if (!count_field_in_place(s, cells, out)) return false;
        bb.undo->at[bb.undo->count] = slot;
        bb.undo->old[bb.undo->count++] = old;
        return true;
    }
    Cell v;
    if (!(s.kind == StepKind::set_path ? run_value(s, cells, v, true) : pure_value(*s.args[0], b.code, v)))
        return false;
    if ((type_bit(v.type()) & unowned_types) == 0) return false;
    // The field where the step's last store found it (kept_store_field),
    // else as read_field finds it.
    NodeId ctx = 0;
    Cell* cc = nullptr;
    Cell* slot = kept_store_field(s.target, ctx, cc);
    if (slot != nullptr) [[likely]] {
        index = s.target.field_index;
    } else {
        slot = read_field(s.target, cells, holder, index);
        if (slot == nullptr || holder->object_handlers() != 0) return false;
        ctx = holder->object_context();
        cc = reinterpret_cast<Cell*>(memory::buffer(ctx)->head);
    }
    if (!data_slot(*slot)) return false;
    bb.undo->at[bb.undo->count] = slot;
    bb.undo->old[bb.undo->count++] = *slot;
    *slot = v;
    context::mark_changed(*cc, ctx, index);
    out = v;
    return true;
}

// The pass of a store into a block's cell through an index path
// (element_store), as run_set_index makes it, every check made: its simple
// value computed, then stored as poke's leaf stores it (the block touched,
// so that the plans of its code are made afresh), when the path's word
// holds a block! with no owner, its index an integer! from 1 to the
// length from the block's index. What the cell held goes into the undo
// log, as for field_store_pass. Gives way, having stored nothing, where
// run_set_index would not store so (a map!, a string!, an index out of
// range: the walker raises the error), and into a block the passes run
// (bb.codes): its steps would go on running what it no longer holds.
__attribute__((noinline)) bool element_store_pass(const BoundBody& bb, const BoundStep& b, Cell& out) {
    const Step& s = *b.s;
    Cell v;
    const Cell* series;
    const Cell* index;
    if (!run_value(s, cell_at(b.code, 0), v, true) || !index_operands(s.target, series, index) ||
        !series->is(TypeId::block) || !index->is(TypeId::integer))
        return false;
    const NodeId node = series->series_node();
    const std::int32_t i = index->int_value(), head = series->series_head();
    if (i < 1 || head < 0 || i > tail_of(node) - head || (memory::buffer(node)->flags & memory::flag_owned) != 0)
        return false;
    for (std::int32_t k = 0; k < bb.code_count; ++k)
        if (bb.codes[k] == node) return false;
    Cell* const cell = cell_at(node, head + i - 1);
    bb.undo->at[bb.undo->count] = cell;
    bb.undo->old[bb.undo->count++] = *cell;
    memory::touch(node);
    *cell = v;
    out = v;
    return true;
}

// The pass of a chain bound by bind_chain_value, as pure_chain_run computes
// it, on the bound cells; its store as pure_pass makes it. Anything
// pure_chain_run would not compute so, as pure_pass computes it.
__attribute__((noinline)) bool chain_pass(const BoundBody&, const BoundStep& b, Cell& out) {
    const Step& s = *b.s;
    const Step& v = sets_value(s) ? *s.args[0] : s;
    Cell left = *b.head;
    if (v.head.kind == Operand::Kind::word && !plain_value(left.type())) return pure_pass(b, out);
    for (std::int32_t i = 0; i < v.infix_count; ++i) {
        const Infix& f = v.infix[i];
        const Cell& right = *b.rights[i];
        if (f.right.kind == Operand::Kind::word && !plain_value(right.type())) return pure_pass(b, out);
        if (left.is(TypeId::integer)) {
            if (f.k != FastOp::none && right.is(TypeId::integer) &&
                fast_integer(f.k, left.int_value(), right.int_value(), &left))
                continue;
        } else if (left.is(TypeId::char_) && char_comparison(f.k, left, right, left)) {
            continue;
        }
        if (!number_operator(f, &left, right)) return pure_pass(b, out);
    }
    if (sets_value(s)) {
        if (!plain_value(left.type()) || !data_slot(*b.target)) return false;
        *b.target = left;
    }
    out = left;
    return true;
}

// The pass of a value bound by bind_field_value: its head the field of the
// object its path's word holds now, found at the index read_field_at found
// it last, then as bound_pass computes it; where the path changed, or the
// word holds no object with the field there, as checked_pass computes it.
__attribute__((noinline)) bool field_pass(const BoundBody&, const BoundStep& b, Cell& out) {
    const Operand& h = b.s->head;
    const Cell& obj = *b.head;
    if (h.field_index >= 0 && memory::buffer(h.path)->stamp == h.path_stamp && obj.is(TypeId::object))
        if (const Cell* const slot = operand_field(h, obj.object_context()))
            return bound_pass(b, out, *slot);
    return checked_pass(b, out);
}

// The pass of a value bound by bind_field_value with no operators (`a:
// a/next`), as field_pass computes it: the field's value, stored into a
// set-word's cell.
__attribute__((noinline)) bool field_read_pass(const BoundBody&, const BoundStep& b, Cell& out) {
    const Operand& h = b.s->head;
    const Cell& obj = *b.head;
    if (h.field_index >= 0 && memory::buffer(h.path)->stamp == h.path_stamp && obj.is(TypeId::object))
        if (const Cell* const slot = operand_field(h, obj.object_context())) {
            if (!plain_value(slot->type())) return false;
            out = *slot;
            if (b.target != nullptr) store_bound(*b.target, out);
            return true;
        }
    return checked_pass(b, out);
}

// The field of the object the word's cell obj holds that the field path o
// names, found where read_field_at found it last; null where the path
// changed, or obj holds no object with the field there.
__attribute__((always_inline)) inline const Cell* operand_field(const Operand& o, const Cell& obj) {
    if (o.field_index < 0 || memory::buffer(o.path)->stamp != o.path_stamp || !obj.is(TypeId::object))
        return nullptr;
    return named_field(obj.object_context(), o.field_index, o.field_sym);
}

// The pass of a value bound by bind_field_operands: each field operand's
// cell found in the object its word holds now, then as bound_pass computes
// it on those cells; where one is not found, as checked_pass computes it.
// The cells found are set into the step's binding for this pass only (the
// passes run one at a time, and each sets them before it reads them).
__attribute__((noinline)) bool field_value_pass(const BoundBody&, const BoundStep& b, Cell& out) {
    const Step& s = *b.s;
    BoundStep& m = const_cast<BoundStep&>(b);
    const Cell* p = b.head;
    if (b.head_object != nullptr && (p = operand_field(s.head, *b.head_object)) == nullptr) return checked_pass(b, out);
    for (std::int32_t i = 0; i < s.infix_count; ++i)
        if (b.args[i] != nullptr && (m.rights[i] = operand_field(s.infix[i].right, *b.args[i])) == nullptr)
            return checked_pass(b, out);
    m.right = s.infix_count == 1 ? b.rights[0] : nullptr;  // several go by bound_chain
    return bound_pass<true>(b, out, *p);
}

// The passes of the runs other than value and branch (BoundStep::other),
// each called by step_pass straight: a checked step or branch, a leaf call,
// a pure step, a field read, a store into a field or a block's cell. The
// field and chain passes take the body they do not read, so that step_pass
// reaches them, the commonest, with no shim between.
bool no_pass(const BoundBody&, const BoundStep&, Cell&) { return false; }
bool checked_other(const BoundBody&, const BoundStep& b, Cell& out) { return checked_pass(b, out); }
bool leaf_value_other(const BoundBody&, const BoundStep& b, Cell& out) { return leaf_value_pass(b, out); }

// The OtherPass of b's run (null for a bound value or branch).
OtherPass other_for(const BoundStep& b) {
    switch (b.run) {
    case BoundStep::Run::checked: return checked_other;
    case BoundStep::Run::checked_branch: return checked_branch;
    case BoundStep::Run::leaf_value: return leaf_value_other;
    case BoundStep::Run::field: return b.s->infix_count == 0 ? field_read_pass : field_pass;
    case BoundStep::Run::chain: return chain_pass;
    case BoundStep::Run::field_store: return field_store_pass;
    case BoundStep::Run::element_store: return element_store_pass;
    case BoundStep::Run::leaf: return leaf_pass;
    case BoundStep::Run::leaf_branch: return leaf_branch;
    case BoundStep::Run::field_value: return field_value_pass;
    case BoundStep::Run::gives_way: return no_pass;
    case BoundStep::Run::value:
    case BoundStep::Run::branch: break;
    }
    return nullptr;
}

// One bound step's pass, its value into out; false when it gives way.
// General: the step may be a checked one or a leaf call, and its values
// other than the integers bound_pass takes them for.
template <bool General = true>
__attribute__((always_inline)) inline bool step_pass(const BoundBody& bb, const BoundStep& b, Cell& out) {
    if (b.run == BoundStep::Run::value) return bound_pass<General>(b, out);
    if (b.run == BoundStep::Run::branch) return bound_branch<General>(bb, b, out);
    if constexpr (!General) return false;
    return b.other(bb, b, out);
}

// The bound steps [first, first + size) of bb once, the last one's value
// into out (unset! for none, as an empty block gives); false when one gives way.
__attribute__((noinline)) bool run_block(const BoundBody& bb, std::int32_t first, std::int32_t size, Cell& out) {
    if (size == 0) {
        out = unset_cell();
        return true;
    }
    for (std::int32_t i = first, end = first + size; i < end; ++i)
        if (!step_pass(bb, bb.at[i], out)) return false;
    return true;
}

enum class Known { yes, not_yet, never };

// A body's steps as collect found them, kept on its plan (Plan::loop_body)
// for the loop's next entries: a loop entered often, each time for a few
// passes, would otherwise collect at every entry. It holds for the body from
// the same head while no plan has been deleted (the branch blocks' steps it
// names live in their plans) and each branch block's plan it looked into
// still describes its block; else the body is collected again. Steps not
// decoded yet (not_yet) are looked for again at the next entry. The passes
// bind it in place: no Kiv code runs within them, so no other loop's passes
// can run through the same body meanwhile, and every run of passes binds
// afresh at its first pass.
}  // namespace

struct LoopBody {
    BoundBody bb;
    Known known = Known::not_yet;
    std::int32_t pos = -1;  // the body's head it was collected from
    std::uint64_t deaths = 0;
    std::int32_t blocks = 0;
    const Plan* plans[2 * max_body_steps] = {};  // the branch blocks' plans it looked into
    // The empty branch blocks, each still empty? Their cells: a block's node, an index into it.
    std::int32_t empties = 0;
    NodeId empty_in[2 * max_body_steps] = {};
    std::int32_t empty_at[2 * max_body_steps] = {};
    // The branch blocks with no plan held yet, which a block that has never
    // run has: each branch step's hold on it and its node. Collected again
    // only once one of them is held live: until then a collect would find
    // what this one found (a loop that never takes `unless x [return true]`
    // collected at every entry).
    std::int32_t waits = 0;
    const PlanRef* wait_ref[2 * max_body_steps];  // [0, waits) set
    NodeId wait_node[2 * max_body_steps];
};

namespace {

// Whether o is an operand bind finds a cell for: a word, a literal or a lit-word.
inline bool cell_operand(const Operand& o) {
    return o.kind == Operand::Kind::literal || o.kind == Operand::Kind::quoted || o.kind == Operand::Kind::word;
}

// Whether a pass can run the body step or branch s, by its shape (what it
// reads decides the rest): a leaf call, or a branch on one, when its
// arguments are words or literals without operators; a branch on another
// pure condition (pure_kind), computed checked; a counter when its
// operator is arithmetic; any other value step or branch, bound or checked
// (see BoundStep::Run).
bool bindable(const Step& s) {
    if (s.kind == StepKind::call || (s.kind == StepKind::branch && s.argc != 0)) {
        const Step& c = s.kind == StepKind::call ? s : *s.args[0];
        bool words = c.kind == StepKind::call && c.direct;
        for (std::int32_t i = 0; i < c.argc && words; ++i)
            words = c.args[i]->infix_count == 0 && cell_operand(c.args[i]->head);
        // A branch on any other pure condition computes it checked (pure_value).
        return words || (s.kind == StepKind::branch && pure_kind(c));
    }
    // Any other value step, a branch's condition included: what bind cannot
    // bind runs checked.
    return s.kind != StepKind::counter || arithmetic(s.infix[0].k);
}

void collect_blocks(LoopBody& lb, std::int32_t i);

// The step of the block at pos of plan (a branch's) when it begins with a
// call of return, exit, break or continue, as decoded: while the call's
// word holds that native, the walker's run of the block never ends
// normally (it leaves through the loop or the function, or raises), so
// that a pass choosing it may end with it (see BoundStep::size). Else null.
const Step* exit_block(const Plan& plan, std::int32_t pos) {
    if (pos >= plan.tail) return nullptr;
    const Step* const s = plan.at[static_cast<std::size_t>(pos)];
    if (s == nullptr || s->kind != StepKind::call || !s->fn.is(TypeId::native) ||
        s->target.kind != Operand::Kind::word)
        return nullptr;
    switch (static_cast<natives::Native>(s->fn.code_entry())) {
    case natives::Native::return_:
    case natives::Native::exit:
    case natives::Native::break_:
    case natives::Native::continue_: return s;
    default: return nullptr;
    }
}

// Appends to lb's body the steps of plan's block code from pos to its tail
// when all are body steps or branches that bind can bind, then their
// branches' blocks; first and size the block's own. Else nothing is added:
// not_yet when a step is not decoded yet, never when one is no such step.
Known collect(LoopBody& lb, const Plan& plan, NodeId code, std::int32_t pos, std::int8_t& first,
              std::int8_t& size) {
    BoundBody& bb = lb.bb;
    const std::int32_t start = bb.count;
    while (pos < plan.tail) {
        const Step* const s = plan.at[static_cast<std::size_t>(pos)];
        if (s == nullptr || bb.count == max_body_steps) {
            bb.count = start;
            return s == nullptr ? Known::not_yet : Known::never;
        }
        if (!(((body_step(*s) || body_branch(*s) || body_leaf(*s)) && bindable(*s)) || pure_step(*s))) {
            if (!field_store(*s) && !element_store(*s)) {
                bb.count = start;
                return Known::never;
            }
            bb.undoes = true;
        }
        bb.at[bb.count].s = s;
        bb.at[bb.count++].code = code;
        pos = step_end(*s);
    }
    // What binds read before they set it, and no more, once the block is
    // known to be taken: a step of four operators' and arguments' cells
    // takes a long clear.
    for (std::int32_t i = start; i < bb.count; ++i) {
        BoundStep& b = bb.at[i];
        b.bound = b.checked_condition = b.last = false;
        b.run = BoundStep::Run::gives_way;
        b.leaf = b.outer = nullptr;
        b.target = b.head = nullptr;
        b.head_object = nullptr;
        b.right = nullptr;
        // What a kept bind moves along with the argument stack (BindKeep): set or null.
        for (std::int32_t j = 0; j < max_infix; ++j) b.rights[j] = nullptr;
        for (std::int32_t j = 0; j < max_arguments; ++j) b.args[j] = nullptr;
        for (std::int32_t j = 0; j < 2; ++j) {
            b.first[j] = b.size[j] = 0;
            b.open[j] = b.settled[j] = false;
            bb.exit_steps[i][j] = nullptr;
        }
    }
    first = static_cast<std::int8_t>(start);
    size = static_cast<std::int8_t>(bb.count - start);
    for (std::int32_t i = start; i < start + size; ++i)
        if (bb.at[i].s->kind == StepKind::branch) collect_blocks(lb, i);
    return Known::yes;
}

// The blocks of the branch step lb.bb.at[i]: each opened when the step's
// hold on its plan is live and its steps are collected.
void collect_blocks(LoopBody& lb, std::int32_t i) {
    BoundBody& bb = lb.bb;
    const Step& s = *bb.at[i].s;
    const Cell* const cells = cell_at(bb.at[i].code, 0);
    const std::int32_t count = s.native == natives::Native::either ? 2 : 1;
    for (std::int32_t k = 0; k < count; ++k) {
        const Cell& blk = cells[s.blocks[k]];
        const NodeId node = blk.series_node();
        const PlanRef& ref = s.plans[k];
        std::int8_t first = 0, size = 0;
        Known known = Known::not_yet;
        if (blk.series_head() >= 0 && blk.series_head() >= tail_of(node)) {
            known = Known::yes;  // an empty block: its value is unset!
            lb.empty_in[lb.empties] = bb.at[i].code;
            lb.empty_at[lb.empties++] = s.blocks[k];
        } else if (blk.series_head() >= 0 && held_live(ref, node) && !tracing::state.on) {
            known = collect(lb, *ref.plan, node, blk.series_head(), first, size);
            if (known != Known::not_yet) lb.plans[lb.blocks++] = ref.plan;
            else lb.known = Known::not_yet;  // steps not decoded yet: the body is looked at again next time
            if (known == Known::never) bb.exit_steps[i][k] = exit_block(*ref.plan, blk.series_head());
        } else if (blk.series_head() >= 0 && !tracing::state.on) {
            lb.wait_ref[lb.waits] = &ref;  // looked at again once the block has run
            lb.wait_node[lb.waits++] = node;
        } else {
            lb.known = Known::not_yet;
        }
        BoundStep& b = bb.at[i];
        b.first[k] = first;
        b.size[k] = size;
        b.open[k] = known == Known::yes;
        b.settled[k] = known != Known::not_yet;
    }
}

// Whether lb, collected from pos, still describes the body (see LoopBody).
bool still_holds(const LoopBody& lb, std::int32_t pos) {
    if (lb.pos != pos || lb.known == Known::not_yet) return false;
    if (lb.known == Known::never) return true;  // the body's own steps do not change
    if (lb.deaths != plan_deaths) return false;
    for (std::int32_t i = 0; i < lb.blocks; ++i)
        if (!plan_live(lb.plans[i], lb.plans[i]->code)) return false;
    for (std::int32_t i = 0; i < lb.empties; ++i) {
        const Cell& blk = cell_at(lb.empty_in[i], 0)[lb.empty_at[i]];
        if (blk.series_head() < tail_of(blk.series_node())) return false;
    }
    for (std::int32_t i = 0; i < lb.waits; ++i)
        if (held_live(*lb.wait_ref[i], lb.wait_node[i])) return false;
    return true;
}

// Marks the step bb.at[i] last, which runs last in every pass it runs in,
// and so the last step of each block it may choose when it is a branch.
void mark_last(BoundBody& bb, std::int32_t i) {
    BoundStep& b = bb.at[i];
    b.last = true;
    if (b.s->kind != StepKind::branch) return;
    for (std::int32_t k = 0; k < 2; ++k)
        if (b.open[k] && b.size[k] > 0) mark_last(bb, b.first[k] + b.size[k] - 1);
}

template <bool Undo>
std::int64_t run_body_steps(BoundBody& bb, std::int64_t count, const LoopWord& lw, bool& quick, std::uint8_t& tries);
template <bool Undo>
bool run_while_body(const Step& c, const Cell& cond, BoundBody& bb, bool& quick, std::uint8_t& tries, Cell* base);

// Collects the steps of plan's body from pos into lb afresh.
__attribute__((noinline)) void collect_body(LoopBody& lb, const Plan& plan, NodeId code, std::int32_t pos) {
    lb.bb.count = 0;
    lb.bb.keep.valid = false;  // a binding of the steps collected before
    lb.bb.unsettled = false;
    lb.bb.undoes = false;
    lb.bb.first_misses = 0;
    lb.bb.skipped = 0;
    lb.blocks = 0;
    lb.empties = 0;
    lb.waits = 0;
    lb.pos = pos;
    lb.deaths = plan_deaths;
    lb.known = Known::yes;  // collect_blocks lowers it to not_yet when a block is not known yet
    std::int8_t first = 0, size = 0;
    const Known known = collect(lb, plan, code, pos, first, size);
    if (known != Known::yes) lb.known = known;
    else if (size == 0) lb.known = Known::never;
    BoundBody& bb = lb.bb;
    bb.top = size;
    bb.code_count = 1;  // codes[0] is bind_body's
    for (std::int32_t i = 0; i < bb.count; ++i)
        if (std::find(bb.codes + 1, bb.codes + bb.code_count, bb.at[i].code) == bb.codes + bb.code_count)
            bb.codes[bb.code_count++] = bb.at[i].code;
    // An exit block's too: a leaf storing into it gives way, so that the
    // block the passes stop at is the one collect found.
    for (std::int32_t i = 0; i < bb.count; ++i)
        for (std::int32_t k = 0; k < 2; ++k)
            if (bb.exit_steps[i][k] != nullptr)
                bb.codes[bb.code_count++] = cell_at(bb.at[i].code, 0)[bb.at[i].s->blocks[k]].series_node();
    if (bb.top > 0) mark_last(bb, bb.top - 1);
    bb.run_passes = bb.undoes ? run_body_steps<true> : run_body_steps<false>;
    bb.run_while = bb.undoes ? run_while_body<true> : run_while_body<false>;
}

// The steps of plan, the plan held for body, live, collected (kept on the
// plan, or collected now) when the body is made of body steps and
// branches; else null, quick cleared when the body's steps are known and
// are not such.
BoundBody* body_steps_held(const Cell& body, const Plan* plan, bool& quick) {
    const std::int32_t pos = body.series_head();
    LoopBody* lb = plan->loop_body.get();
    if (lb == nullptr) {
        lb = new (take_plan_block(sizeof(LoopBody))) LoopBody;
        plan->loop_body.reset(lb);
    }
    if (!still_holds(*lb, pos)) collect_body(*lb, *plan, body.series_node(), pos);
    if (lb->known == Known::never) quick = false;
    // Passes that keep giving way at once: tried again now and then only.
    if (lb->bb.first_misses == first_miss_limit && ++lb->bb.skipped != skip_limit) [[unlikely]] {
        quick = false;
        return nullptr;
    }
    lb->bb.skipped = 0;
    // A body whose blocks are not all known yet runs as far as it can.
    return lb->known == Known::never || lb->bb.top == 0 ? nullptr : &lb->bb;
}


bool find_moves(BoundBody& bb);

void trust_blocks(BindKeep& k);

// Whether the blocks of the keep k have the stamps they had at its bind,
// when a trusted stamp has changed since: they are trusted again, so that
// the next entries may go by stamp_drops alone.
__attribute__((noinline)) bool kept_stamps(BindKeep& k) {
    for (std::int32_t i = 0; i < k.blocks; ++i)
        if (memory::buffer(k.block_code[i])->stamp != k.block_stamp[i]) return false;
    trust_blocks(k);
    return true;
}

// Whether bb's kept binding (see BindKeep) holds for a bind of these
// arguments, for a while whose condition is cond (null: none);
// its pointers into the argument stack moved to where their contexts run
// now. all: the kept bind's result.
__attribute__((noinline)) bool take_kept(BoundBody& bb, const Cell* extra, NodeId also, bool may_store,
                                         bool extra_any, const Step* cond, bool& all) {
    BindKeep& k = bb.keep;
    if (!k.valid || k.cycles != collector::collection_count() || k.also != also || k.cond != cond ||
        k.may_store != may_store || k.extra_any != extra_any || tracing::state.on ||
        !stack::room_for(16, stack::top() + 48))  // the most a binder asks
        return false;
    for (std::int32_t i = 0; i < k.heaps; ++i) {
        const SeriesBuffer* const buffer = memory::buffer(k.heap_node[i]);
        if (buffer != k.heap_buffer[i] || buffer->head != k.heap_head[i]) return false;
    }
    if (k.drops != memory::stamp_drops) [[unlikely]]
        if (!kept_stamps(k)) return false;
    std::ptrdiff_t delta = 0;
    for (std::int32_t i = 0; i < k.stacks; ++i) {
        const std::uint32_t values =
            reinterpret_cast<const Cell*>(memory::buffer(k.stack_context[i])->head)->context_values();
        if (values == 0) return false;
        const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(values) - static_cast<std::ptrdiff_t>(k.stack_values[i]);
        if (i != 0 && d != delta) return false;
        delta = d;
    }
    const Cell* const moved_extra = k.extra != nullptr && on_argument_stack(k.extra) ? k.extra + delta : k.extra;
    if (moved_extra != extra) return false;
    if (delta != 0) {
        if (!k.moves_found && !find_moves(bb)) return false;
        for (std::int32_t i = 0; i < k.moves; ++i) *k.move_at[i] += delta;
        for (std::int32_t i = 0; i < k.stacks; ++i) k.stack_values[i] += static_cast<std::uint32_t>(delta);
        k.extra = extra;
    }
    for (std::int32_t i = k.version == context::bindings_version ? k.heap_same : 0; i < k.checks; ++i) {
        const Cell& at = *k.check_at[i];
        if (const Cell* const want = k.check_want[i]) {
            if (!same_cell(at, *want)) return false;
        } else if (((k.check_types[i] >> (static_cast<unsigned>(at.type()) & 63u)) & 1u) != 0) {
            return false;
        }
    }
    k.version = context::bindings_version;
    all = k.all;
    return true;
}

// Notes the pointer slot p of a binding when it points into the argument stack.
inline void keep_move(BindKeep& k, const Cell** p) {
    if (*p == nullptr || !on_argument_stack(*p)) return;
    if (k.moves == BindKeep::max_moves) k.spoiled = true;
    else k.move_at[k.moves++] = p;
}
template <typename T>
inline void keep_move(BindKeep& k, T** p) {
    keep_move(k, const_cast<const Cell**>(reinterpret_cast<T* const*>(p)));
}

// The binding of a bound step b, its pointers into the argument stack noted.
void keep_moves(BindKeep& k, BoundStep& b) {
    keep_move(k, &b.head);
    keep_move(k, &b.right);
    keep_move(k, &b.target);
    keep_move(k, &b.head_object);
    for (std::int32_t i = 0; i < max_infix; ++i) keep_move(k, &b.rights[i]);
    for (std::int32_t i = 0; i < max_arguments; ++i) keep_move(k, &b.args[i]);
}

// Finds the pointers of bb's kept binding into the argument stack, before
// they first move; false, the keep dropped, when there are too many to note.
__attribute__((noinline)) bool find_moves(BoundBody& bb) {
    BindKeep& k = bb.keep;
    k.moves = 0;
    for (std::int32_t i = 0; i < bb.count; ++i) keep_moves(k, bb.at[i]);
    if (k.cond != nullptr) keep_moves(k, bb.cond);
    // bb.stores is read by binds only, each of which makes it afresh: not moved.
    for (std::int32_t i = 0; i < bb.stored_count; ++i) keep_move(k, &bb.stored[i]);
    for (std::int32_t i = 0; i < k.checks; ++i) keep_move(k, &k.check_at[i]);
    if (k.spoiled) {
        k.valid = false;
        return false;
    }
    k.moves_found = true;
    return true;
}

// Trusts the stamps of the keep k's blocks (see BindKeep::drops).
void trust_blocks(BindKeep& k) {
    k.drops = memory::stamp_drops;
    for (std::int32_t i = 0; i < k.blocks; ++i) {
        SeriesBuffer* const buf = memory::buffer(k.block_code[i]);
        if (buf->stamp == 0) k.drops = 0;  // never trusted: checked at every take
        else memory::trust_stamp(buf);
    }
}

// Orders the keep k's checks for take_kept (see BindKeep::heap_same).
void order_checks(BindKeep& k) {
    const auto heap_same = [&](std::int32_t i) {
        return k.check_versioned[i] && !on_argument_stack(k.check_at[i]);
    };
    std::int32_t first = 0;
    for (std::int32_t i = 0; i < k.checks; ++i) {
        if (!heap_same(i)) continue;
        std::swap(k.check_at[i], k.check_at[first]);
        std::swap(k.check_want[i], k.check_want[first]);
        std::swap(k.check_kind[i], k.check_kind[first]);
        std::swap(k.check_versioned[i], k.check_versioned[first]);
        ++first;
    }
    k.heap_same = first;
    for (std::int32_t i = 0; i < k.checks; ++i) {
        if (k.check_kind[i] != BindKeep::Check::same) k.check_want[i] = nullptr;
        k.check_types[i] = k.check_kind[i] == BindKeep::Check::not_op ? type_bit(TypeId::op)
                           : k.check_kind[i] == BindKeep::Check::not_called ? context::called_type_bits
                                                                            : 0;
    }
    k.version = context::bindings_version;
}

// bind_keeping's bind, noted in bb.keep.
template <typename Bind>
__attribute__((noinline)) bool bind_noted(BoundBody& bb, const Cell* extra, NodeId also, bool may_store,
                                          bool extra_any, const Step* cond, Bind& bind) {
    BindKeep& k = bb.keep;
    k.valid = k.spoiled = false;
    k.heaps = k.stacks = k.checks = k.moves = k.blocks = 0;
    k.last_read = nullptr;
    k.last_versioned = false;
    struct Noting {
        explicit Noting(BindKeep& k) { keeping = &k; }
        ~Noting() { keeping = nullptr; }
    };
    bool all;
    {
        const Noting noting(k);
        all = bind();
    }
    if (k.spoiled) return all;
    k.moves_found = false;
    for (std::int32_t i = 0; i < bb.code_count; ++i) {
        if (bb.codes[i] == 0) continue;
        k.block_code[k.blocks] = bb.codes[i];
        k.block_stamp[k.blocks++] = memory::buffer(bb.codes[i])->stamp;
    }
    trust_blocks(k);
    order_checks(k);
    k.all = all;
    k.extra = extra;
    k.also = also;
    k.may_store = may_store;
    k.extra_any = extra_any;
    k.cond = cond;
    k.cycles = collector::collection_count();
    k.valid = true;
    return all;
}

// bind, a bind of bb's steps (for the while of condition cond, or null) for these
// arguments, or the binding bb keeps from the last one when it holds
// (take_kept); what the bind reads is noted for the next time. Its result.
template <typename Bind>
__attribute__((always_inline)) inline bool bind_keeping(BoundBody& bb, const Cell* extra, NodeId also,
                                                        bool may_store, bool extra_any, const Step* cond,
                                                        Bind&& bind) {
    bool all = false;
    if (bb.keep.valid && take_kept(bb, extra, also, may_store, extra_any, cond, all)) return all;
    return bind_noted(bb, extra, also, may_store, extra_any, cond, bind);
}

// Whether the exit block's call e (see BoundStep::size) calls the native
// it was decoded for, its word holding it and stored into by no step.
inline bool exit_holds(const Step& e, const Stores& stores) {
    const Cell* const fn = bind_read(e.target);
    return fn != nullptr && holds_same(fn, e.fn) && !stores.has(fn);
}

// Binds the steps of bb for passes that also store into extra (null: none;
// any value when extra_any, else plain data only) and run the block also
// (0: none) besides the steps' own; true when the
// body's own steps all are. A pass that gives way after poke stored is run
// again by the walker from the pass's start, the stores into words taken
// back: poke stores the same again, but a step of the pass reading a series'
// cells would read what it stored. So a body whose steps read series (path
// and index reads, leaves that read, branches on them), or whose passes do
// (may_store false: foreach's element, a while's condition), gives way at
// its pokes.
bool bind_body(BoundBody& bb, const Cell* extra, NodeId also, bool may_store, bool extra_any) {
    bb.stores.count = 0;
    bb.stores.first_any = extra_any;
    bb.stores.add(extra);
    bb.stored_count = 0;
    bb.codes[0] = also;
    for (std::int32_t i = 0; i < bb.count; ++i) {
        BoundStep& b = bb.at[i];
        Cell* const p = b.target = step_target(*b.s, cell_at(b.code, 0));
        if (p == nullptr) continue;
        bb.stores.add(p);
        // A step that runs last stores after every check of the pass: no give-way finds its store.
        if (!b.last && std::find(bb.stored, bb.stored + bb.stored_count, p) == bb.stored + bb.stored_count)
            bb.stored[bb.stored_count++] = p;
    }
    bool all = true;
    for (std::int32_t i = 0; i < bb.count; ++i) {
        BoundStep& b = bb.at[i];
        bind_targeted(b, cell_at(b.code, 0), bb.stores);
        const StepKind k = b.s->kind;
        if (k == StepKind::branch)
            for (std::int32_t j = 0; j < 2; ++j)
                if (const Step* const e = bb.exit_steps[i][j])
                    b.size[j] = exit_holds(*e, bb.stores) ? -1 : 0;
        b.run = b.bound ? (k == StepKind::branch ? BoundStep::Run::branch
                           : k == StepKind::call ? BoundStep::Run::leaf
                                                 : BoundStep::Run::value)
                : b.leaf != nullptr ? (k == StepKind::branch ? BoundStep::Run::leaf_branch : BoundStep::Run::leaf_value)
                : bind_shape(*b.s) == BoundStep::Shape::field && bind_field_value(b, cell_at(b.code, 0), bb.stores)
                    ? BoundStep::Run::field
                : bind_shape(*b.s) == BoundStep::Shape::chain && bind_chain_value(b, cell_at(b.code, 0), bb.stores)
                    ? BoundStep::Run::chain
                : bind_shape(*b.s) == BoundStep::Shape::field_operands &&
                          bind_field_operands(b, cell_at(b.code, 0), bb.stores)
                    ? BoundStep::Run::field_value
                : body_step(*b.s) || (pure_step(*b.s) && (!sets_value(*b.s) || b.target != nullptr))
                    ? BoundStep::Run::checked
                : b.checked_condition ? BoundStep::Run::checked_branch
                : field_store(*b.s)   ? BoundStep::Run::field_store
                : element_store(*b.s) ? BoundStep::Run::element_store
                                      : BoundStep::Run::gives_way;
        if (b.run == BoundStep::Run::checked || b.run == BoundStep::Run::checked_branch ||
            b.run == BoundStep::Run::leaf_value || b.run == BoundStep::Run::field ||
            b.run == BoundStep::Run::field_value ||
            b.run == BoundStep::Run::chain || b.run == BoundStep::Run::field_store ||
            b.run == BoundStep::Run::element_store ||
            (k == StepKind::branch && b.s->argc != 0) ||
            (k == StepKind::call && !storing_leaf(*b.s)))
            may_store = false;
    }
    bb.others = false;
    for (std::int32_t i = 0; i < bb.count; ++i) {
        BoundStep& b = bb.at[i];
        if (!may_store && b.s->kind == StepKind::call && storing_leaf(*b.s)) b.run = BoundStep::Run::gives_way;
        b.other = other_for(b);
        if (i >= bb.top) continue;
        all = all && b.run != BoundStep::Run::gives_way;
        bb.others = bb.others || (b.run != BoundStep::Run::value && b.run != BoundStep::Run::branch &&
                                  b.run != BoundStep::Run::gives_way);
    }
    return all;
}

// The body's own steps once, the last one's value into out; false when one
// gives way. General: as for step_pass. Loops run their passes lean (not
// General) while they can, as a body of bound values and branches over
// integers: the general case's calls would take the loop's registers. A
// bind that finds checked steps or leaf calls (bb.others), or a lean pass
// that gives way, hands the passes over to the general ones, which run the
// pass again from its start.
template <bool General>
__attribute__((always_inline)) inline bool body_steps_pass(const BoundBody& bb, Cell& out) {
    for (const BoundStep *b = bb.at, *end = bb.at + bb.top; b != end; ++b)
        if (!step_pass<General>(bb, *b, out)) return false;
    return true;
}

// One pass of the bound body bb, its value into out. False when a step gives
// way, after the cells the steps stored into are given back what they held
// before the pass. Undo: the body stores into fields or cells (bb.undoes),
// noted in its undo log (bb.undo, set by the run of passes), which the pass
// starts afresh and plays back when it gives way; the passes of other
// bodies keep no log.
template <bool General, bool Undo = false>
__attribute__((always_inline)) inline bool body_pass(const BoundBody& bb, Cell& out) {
    static_assert(General || !Undo, "lean passes run no field stores (bb.others)");
    Cell saved[max_body_steps];
    for (std::int32_t i = 0; i < bb.stored_count; ++i) saved[i] = *bb.stored[i];
    if constexpr (Undo) bb.undo->count = 0;
    if (body_steps_pass<General>(bb, out)) return true;
    if constexpr (General)
        if (bb.exit != nullptr) [[unlikely]]
            return false;  // the pass ends at its exit block: what it stored stays
    if constexpr (Undo)
        for (std::int32_t i = bb.undo->count; i-- > 0;) *bb.undo->at[i] = bb.undo->old[i];
    for (std::int32_t i = 0; i < bb.stored_count; ++i) *bb.stored[i] = saved[i];
    return false;
}

// How a run of bound passes ends.
enum class PassesEnd : std::uint8_t {
    ended,     // the loop's end: its count or series done, until's value true, while's condition false
    gave_way,  // a step gave way: the walker runs the pass
    general,   // lean passes only: the general ones go on from this pass (see body_steps_pass)
    exited,    // a pass chose an exit block (BoundBody::exit), which the loop runs next
};

// What a loop's passes store into its word (see LoopWord), as a template
// argument: each kind of loop gets passes of its own, with no test of the
// kind at every pass. advance: forall's word, moved on in place; until: no
// word, the passes end after one whose value is true.
enum class Feed { none, counter, element, advance, until };
template <Feed F>
using FeedKind = std::integral_constant<Feed, F>;

// Calls run with lw's feed kind.
template <typename Run>
__attribute__((always_inline)) inline auto with_feed(const LoopWord& lw, Run&& run) {
    if (lw.until) return run(FeedKind<Feed::until>{});
    if (lw.word == nullptr) return run(FeedKind<Feed::none>{});
    if (lw.advance) return run(FeedKind<Feed::advance>{});
    if (lw.series == nullptr) return run(FeedKind<Feed::counter>{});
    return run(FeedKind<Feed::element>{});
}

// Called before a run of passes with the loop word's cell, slot (null:
// none): set_pass_word stores repeat's counter into it raw at every pass,
// so the value it holds before the run is noted overwritten here, once.
// Within the run the cell holds plain data only, the counter's integers or
// what the steps store (see store_bound).
template <Feed F>
__attribute__((always_inline)) inline void enter_passes(const Cell* slot) {
    if constexpr (F == Feed::counter)
        if (slot != nullptr) context::note_overwrite(*slot);
}

// The loop word set for a pass in its cell, slot (read again by the caller
// after every collection: the pass's safe point comes after): to repeat's
// counter (enter_passes has noted the first overwrite), or to foreach's
// element. False when the word has no cell, or the series is at its tail.
template <Feed F>
__attribute__((always_inline)) inline bool set_pass_word(const LoopWord& lw, Cell* slot) {
    if constexpr (F == Feed::none || F == Feed::until) {
        return true;
    } else {
        if (slot == nullptr) return false;
        if constexpr (F == Feed::advance) {
            return true;  // the word holds the series already
        } else if constexpr (F == Feed::counter) {
            *slot = *lw.counter;
        } else {
            const NodeId node = lw.series->series_node();
            const std::int32_t at = lw.series->series_head();
            if (at >= tail_of(node)) return false;
            context::store_value(*slot, *cell_at(node, at));
        }
        return true;
    }
}

// After a pass: repeat's counter counted up, foreach's series moved on,
// forall's word (in its cell, slot) moved on.
template <Feed F>
__attribute__((always_inline)) inline void next_pass(const LoopWord& lw, Cell* slot) {
    if constexpr (F == Feed::counter) lw.counter->set_int(lw.counter->int_value() + 1);
    if constexpr (F == Feed::element) lw.series->set_series_head(lw.series->series_head() + 1);
    if constexpr (F == Feed::advance) slot->set_series_head(slot->series_head() + 1);
}

// Whether the loop has a word whose cell its passes set or move on.
constexpr bool has_word(Feed f) { return f != Feed::none && f != Feed::until; }

// Whether the passes end after a pass of this value: until's, when it is true.
template <Feed F>
__attribute__((always_inline)) inline bool last_pass(const Cell& value) {
    if constexpr (F == Feed::until) return logic::true_result_q(value);
    return false;
}

// Whether a pass stores into forall's word itself, whose value the loop
// checks after every pass: its steps then do not run.
template <Feed F>
__attribute__((always_inline)) inline bool moves_word(const Cell* target, const Cell* slot) {
    return F == Feed::advance && target == slot;
}

// Whether the safe point of a pass that keeps pointers into buffers
// collects: collector::collection_due, its enabled test (true but at
// start-up) out of line. Inline, that test kept the collector's state's
// address in a register through the passes, set again after every call.
__attribute__((noinline)) bool collector_enabled() { return collector::enabled(); }
__attribute__((always_inline)) inline bool pass_collects() {
    return collector::wanted_or_torture() && collector_enabled();
}

// Whether a run of bound passes gave way at a block whose steps were not
// known yet, so that a later run may find them: a few times a loop, lest a
// block that is never planned cost a bind at every pass that chooses it.
inline bool unsettled(const BoundBody& bb, bool gave_way, std::uint8_t& tries) {
    if (!gave_way || !bb.unsettled || tries == 4) return false;
    ++tries;
    return true;
}

// A run of bound passes that gives way after fewer passes than this ends
// them for the loop (unless the block chosen was not known yet): a body
// that gives way often would pay a bind each time.
constexpr std::int64_t min_bound_run = 16;

// Passes through a body of body steps and branches (bb, collected), as
// run_steps runs one lone step, each step bound (a step of the body's own
// that cannot be ends the run: the passes go through LoopPasses::run). A
// pass that gives way part of the way through puts back the cells its
// earlier steps stored into, so the pass that the loop then runs through the
// walker starts from the state this one found. There is one safe point a
// pass, as for a lone step: none of the steps allocates, so a collection
// between them would find what the pass's finds. General: as for
// body_steps_pass; lean passes that would give way (their pass's stores put
// back) end with end set to general instead. Undo: as for body_pass.
template <Feed F, bool General, bool Undo = false>
__attribute__((noinline)) std::int64_t body_passes(BoundBody& bb, std::int64_t count, const LoopWord& lw,
                                                   const Operand& w, Cell* base, PassesEnd& end) {
    const LoopWord feed = lw;  // a copy: the stores of a pass cannot reach it
    Cell* slot = has_word(F) ? read_word(w) : nullptr;
    enter_passes<F>(slot);
    bb.exit = nullptr;  // a lean pass's branch block (run_block) may have set it, giving way
    [[maybe_unused]] std::conditional_t<Undo, UndoLog, NoLog> log;
    if constexpr (Undo) bb.undo = &log;
    // The steps bound before the first pass, and again after a collection
    // (it may move the cells found); false when they cannot run so.
    const auto rebind = [&] {
        if constexpr (has_word(F)) slot = read_word(w);
        if (!bind_keeping(bb, slot, 0, F != Feed::element, F == Feed::element, nullptr,
                          [&] { return bind_body(bb, slot, 0, F != Feed::element, F == Feed::element); }))
            return false;
        if constexpr (F == Feed::advance)
            if (std::find(bb.stored, bb.stored + bb.stored_count, slot) != bb.stored + bb.stored_count) return false;
        return General || !bb.others;
    };
    std::int64_t done = 0;
    bool ended = false;
    for (bool bound = rebind(); bound && done < count; ++done) {
        if (!set_pass_word<F>(feed, slot)) break;
        if (pass_collects()) [[unlikely]] {  // the pass's safe point
            collector::collect();
            if (!rebind()) break;
        }
        if constexpr (F == Feed::until) {  // a pass that gives way leaves the last one's value
            Cell value;
            if (!body_pass<General, Undo>(bb, value)) break;
            *base = value;
        } else {
            if (!body_pass<General, Undo>(bb, *base)) break;
        }
        next_pass<F>(feed, slot);
        if (last_pass<F>(*base)) {
            ++done;
            ended = true;
            break;
        }
    }
    const bool gave_way = !ended && done < count &&
                          (F != Feed::element || feed.series->series_head() < tail_of(feed.series->series_node()));
    end = !gave_way ? PassesEnd::ended : General ? PassesEnd::gave_way : PassesEnd::general;
    if constexpr (General)
        if (bb.exit != nullptr) [[unlikely]]
            end = PassesEnd::exited;
    return done;
}

// body_passes, lean while they can be; Undo as for body_pass.
template <Feed F, bool Undo>
std::int64_t body_passes(BoundBody& bb, std::int64_t count, const LoopWord& lw, const Operand& w, Cell* base,
                         bool& gave_way) {
    PassesEnd end = PassesEnd::general;
    std::int64_t done = 0;
    if constexpr (!Undo)  // a store into a field gives lean passes way
        if (!bb.others) done = body_passes<F, false>(bb, count, lw, w, base, end);
    if (end == PassesEnd::general) done += body_passes<F, true, Undo>(bb, count - done, lw, w, base, end);
    gave_way = end == PassesEnd::gave_way;
    return done;
}

template <bool Undo>
std::int64_t run_body_steps(BoundBody& bb, std::int64_t count, const LoopWord& lw, bool& quick,
                            std::uint8_t& tries) {
    bb.exit = nullptr;  // no exit unless these passes choose one
    Cell* const base = stack::keep_first();
    if (lw.word != nullptr && !plain_slot_word(*lw.word)) {
        quick = false;
        return 0;
    }
    Operand w;
    if (lw.word != nullptr) decode_word(lw.word, 0, w);
    if (!stack::room_for(2, base + 5)) return 0;  // a pass raises the overflow
    bool gave_way = false;
    const std::int64_t done =
        with_feed(lw, [&](auto f) { return body_passes<decltype(f)::value, Undo>(bb, count, lw, w, base, gave_way); });
    if (bb.exit != nullptr) return done;  // the loop runs the exit block
    // A step gives way: the passes go through run.
    const bool settled = !unsettled(bb, gave_way, tries);
    if (settled && (done == 0 || (gave_way && done < min_bound_run))) quick = false;
    note_first_miss(bb, settled && done == 0 && gave_way);
    return done;
}

// Passes of a lone field counter, its value into *base: its field is found
// through its paths at every pass, so there is nothing to bind.
__attribute__((noinline)) std::int64_t field_counter_passes(const Step& s, NodeId code, std::int64_t count,
                                                            const LoopWord& lw, const Operand& w, Cell* base) {
    return with_feed(lw, [&](auto f) {
        std::int64_t done = 0;
        Cell* slot = nullptr;
        if constexpr (has_word(decltype(f)::value)) enter_passes<decltype(f)::value>(read_word(w));
        for (; done < count; ++done) {
            if constexpr (has_word(decltype(f)::value)) slot = read_word(w);
            if (!set_pass_word<decltype(f)::value>(lw, slot)) break;
            collector::safe_point();
            const Cell last = *base;
            if (!count_field_in_place(s, cell_at(code, 0), *base)) {
                if constexpr (decltype(f)::value == Feed::until) *base = last;
                break;
            }
            next_pass<decltype(f)::value>(lw, slot);
            if (last_pass<decltype(f)::value>(*base)) return done + 1;
        }
        return done;
    });
}

// A while's condition of one step (a simple value, or a pure call or
// chain) that bc does not bind as a value, its value into out: a leaf's
// value bound (leaf_value_pass), else with every check (out of the way of
// the bound passes). False, having changed nothing that could be seen, when
// it gives way, or comes out unset!.
__attribute__((noinline)) bool checked_condition(const BoundStep& bc, Cell& out) {
    const Step& c = *bc.s;
    if (c.kind == StepKind::simple) return lone_pass(c, cell_at(bc.code, 0), out);
    // A leaf's unset! (a block may hold one) is for while to raise about.
    return (bc.leaf != nullptr ? leaf_value_pass(bc, out) : pure_value(c, bc.code, out)) && !out.is(TypeId::unset);
}

// A while's condition of one simple value step c, its value into out: as
// bc binds it, else with every check (out of the way of the bound passes).
__attribute__((noinline)) bool simple_condition(const Step& c, NodeId cond_code, Cell& out) {
    return lone_pass(c, cell_at(cond_code, 0), out);
}

// bind for a while's condition c: a simple value's, or a leaf's value
// (bind_leaf_value), the rest computed with every check (checked_condition).
inline void bind_condition(BoundStep& bc, const Step& c, const Cell* cells, const Stores& stores) {
    if (c.kind == StepKind::simple) return bind(bc, cells, stores);
    bc.bound = false;
    bc.leaf = nullptr;
    bind_leaf_value(bc, cells, stores);
}

// The iterations of run_while_body, lean or General as body_passes makes
// them, added to done; Undo as for body_pass. The condition's pass reads its
// binding where the bind left it (bb.cond), as the body's steps read theirs.
template <bool General, bool Undo = false>
__attribute__((always_inline)) inline PassesEnd while_passes(const Step& c, NodeId cond_code, BoundBody& bb,
                                                             bool reads_no_series, std::int64_t& done, Cell* base) {
    stack::set_top(base + 1);  // as the loop frame's keep_first leaves it: base is its result slot
    [[maybe_unused]] std::conditional_t<Undo, UndoLog, NoLog> log;
    if constexpr (Undo) bb.undo = &log;
    bb.exit = nullptr;  // a lean pass's branch block (run_block) may have set it, giving way
    bool all = false;
    // The steps bound before the first iteration, and again at a safe point
    // that collects (it may move the cells found).
    const auto bind_all = [&] {
        // Lean iterations give way to the general ones at a body of others.
        // The condition is bound with the body, and kept with it.
        all = bind_keeping(bb, nullptr, cond_code, reads_no_series, false, &c,
                           [&] {
                               const bool body = bind_body(bb, nullptr, cond_code, reads_no_series, false);
                               BoundStep& b = bb.cond;
                               b.s = &c;
                               b.code = cond_code;
                               b.head = b.target = nullptr;
                               b.right = b.head_object = nullptr;
                               for (const Cell*& p : b.rights) p = nullptr;  // see find_moves
                               for (const Cell*& p : b.args) p = nullptr;
                               bind_condition(b, c, cell_at(cond_code, 0), bb.stores);
                               return body;
                           }) &&
              (General || !bb.others);
    };
    const auto safe_point = [&] {
        if (pass_collects()) [[unlikely]] {
            collector::collect();
            bind_all();
        }
    };
    bind_all();
    const BoundStep& bc = bb.cond;
    Cell value;
    PassesEnd end = PassesEnd::general;
    std::int64_t n = 0;
    for (;; ++n) {
        safe_point();
        if (all && (bc.bound ? bound_pass<General>(bc, value) : checked_condition(bc, value))) {
            if (logic::false_result_q(value)) {  // a simple value is never unset!
                end = PassesEnd::ended;
                break;
            }
            // One safe point an iteration: neither the condition nor the
            // body allocates, so a collection between them would find what
            // one before the condition finds.
            if (body_pass<General, Undo>(bb, *base)) continue;
        }
        if (General) end = PassesEnd::gave_way;
        if constexpr (General)
            if (bb.exit != nullptr) [[unlikely]]
                end = PassesEnd::exited;
        break;
    }
    done += n;
    return end;
}

// run_while_steps for a body of one lone step s that is no call, its
// condition c a simple value (else Pure: a pure step, checked_condition).
// As in run_steps; the body's store is the only one the condition's words
// may share a cell with. Out of line: each kind of condition its own
// registers.
template <bool Pure>
__attribute__((noinline)) bool while_lone_passes(const Step& c, const Step& s, NodeId cond_code, NodeId code,
                                                Cell* base, bool& quick) {
    BoundStep bc, bs;
    bc.s = &c;
    bc.code = cond_code;
    bs.s = &s;
    bs.code = code;
    // Bound before the first iteration, and again at a safe point that
    // collects (it may move the cells found).
    const auto bind_both = [&] {
        bind(bs, cell_at(code, 0), nullptr, nullptr);
        if constexpr (Pure) {
            Stores stores;
            stores.add(bs.bound ? bs.target : nullptr);
            bind_condition(bc, c, cell_at(cond_code, 0), stores);
        } else {
            bind(bc, cell_at(cond_code, 0), bs.bound ? bs.target : nullptr, nullptr);
        }
        if (!bs.bound) bc.bound = false;  // the body's stores are not known
    };
    const auto safe_point = [&] {
        if (pass_collects()) [[unlikely]] {
            collector::collect();
            bind_both();
        }
    };
    bind_both();
    Cell value;
    for (std::int64_t done = 0;; ++done) {
        safe_point();
        if (bc.bound ? bound_pass(bc, value)
                     : Pure ? checked_condition(bc, value) : simple_condition(c, cond_code, value)) {
            if (logic::false_result_q(value)) return true;  // never unset! (see checked_condition)
            safe_point();
            if (bs.bound ? bound_pass(bs, *base) : lone_pass(s, cell_at(code, 0), *base)) continue;
        }
        if (done == 0) quick = false;  // a step gives way: the iterations go through run
        return false;
    }
}

// run_while_steps for a body of body steps and branches, which all must
// bind (as in run_body_steps). An iteration whose body gives way part of
// the way through puts back what its earlier steps stored; the condition, a
// simple value, is computed again by the walker's iteration.
template <bool Undo>
__attribute__((noinline)) bool run_while_body(const Step& c, const Cell& cond, BoundBody& bb, bool& quick,
                                              std::uint8_t& tries, Cell* base) {
    bb.exit = nullptr;  // no exit unless these passes choose one
    if (!stack::room_for(2, base + 5)) return false;
    const NodeId cond_code = cond.series_node();
    // A condition of words and literals reads no series' cells: the body may poke.
    bool reads_no_series = c.kind == StepKind::simple && cell_operand(c.head);
    for (std::int32_t i = 0; i < c.infix_count; ++i) reads_no_series = reads_no_series && cell_operand(c.infix[i].right);
    std::int64_t done = 0;
    PassesEnd end = PassesEnd::general;
    if constexpr (!Undo)  // a store into a field gives lean passes way
        if (!bb.others) end = while_passes<false>(c, cond_code, bb, reads_no_series, done, base);
    if (end == PassesEnd::general) end = while_passes<true, Undo>(c, cond_code, bb, reads_no_series, done, base);
    if (end == PassesEnd::ended) {
        note_first_miss(bb, false);
        return true;
    }
    if (end == PassesEnd::exited) return false;  // the loop runs the exit block (BoundBody::exit)
    // A step gives way: the iterations go through run.
    const bool settled = !unsettled(bb, true, tries);
    if (settled && done < min_bound_run) quick = false;
    note_first_miss(bb, settled && done == 0);
    return false;
}

}  // namespace

// Within these passes nothing runs but the lone step (it neither calls nor
// raises, so no Kiv code, no tracing switched on, no block changed: the
// plan stays live), the collection at the pass's safe point (which moves
// buffers, so every pointer into one is read again after it) and the loop's
// store into its word. The stack's top is the same at every pass, so its
// room is checked once.
std::int64_t LoopPasses::run_steps(const Cell& body, std::int64_t count, const LoopWord& lw) {
    hold(body);
    const Plan* plan;
    const Step* const s =
        lone_step_held(body, held_[0].plan, held_[1].plan, held_[0].code, held_[1].code, quick_, plan);
    if (s == nullptr) {
        if (!quick_) {  // not one lone step: maybe a body of several, or a branch
            // One known to be neither (it calls): as body_steps_held finds it, with no call.
            if (const LoopBody* const lb = plan->loop_body.get();
                lb != nullptr && lb->known == Known::never && lb->pos == body.series_head())
                return 0;
            quick_ = true;
            BoundBody* const bb = body_steps_held(body, plan, quick_);
            if (bb == nullptr) return 0;
            const std::int64_t done = bb->run_passes(*bb, count, lw, quick_, tries_);
            if (bb->exit != nullptr) [[unlikely]] {
                take_exit(*bb->exit);
                return ~done;
            }
            return done;
        }
        return 0;
    }
    Cell* const base = stack::keep_first();
    Operand w;
    if (lw.word != nullptr) {
        if (!plain_slot_word(*lw.word)) {
            quick_ = false;
            return 0;
        }
        decode_word(lw.word, 0, w);
    }
    if (!stack::room_for(2, base + 5)) return 0;  // a pass raises the overflow
    const NodeId code = body.series_node();
    std::int64_t done = 0;
    if (s->kind == StepKind::field_counter) {
        done = field_counter_passes(*s, code, count, lw, w, base);
        if (done == 0) quick_ = false;
        return done;
    }
    // The cells the passes read and store, found again after each collection.
    BoundStep b;
    b.s = s;
    b.code = code;
    const bool leaf = s->kind == StepKind::call;
    done = with_feed(lw, [&](auto f) {
        const LoopWord feed = lw;  // a copy: the stores of a pass cannot reach it
        constexpr Feed F = decltype(f)::value;
        Cell* slot = has_word(F) ? read_word(w) : nullptr;
        enter_passes<F>(slot);
        // The step bound before the first pass, and again after a
        // collection (it may move the cells found); false when it cannot run.
        const auto rebind = [&] {
            if constexpr (has_word(F)) slot = read_word(w);
            if (moves_word<F>(step_target(*s, cell_at(code, 0)), slot)) return false;
            bind(b, cell_at(code, 0), slot, nullptr, F == Feed::element);
            return true;
        };
        std::int64_t passes = 0;
        for (bool bound = rebind(); bound && passes < count; ++passes) {
            if (!set_pass_word<F>(feed, slot)) break;
            if (pass_collects()) [[unlikely]] {  // the pass's safe point
                collector::collect();
                if (!rebind()) break;
            }
            const Cell last = *base;  // until: a pass that gives way leaves the last one's value
            if (b.bound ? !(leaf ? bound_leaf_pass(b, code, base) : bound_pass(b, *base))
                        : !(leaf ? lone_leaf_pass(*s, code, base) : lone_pass(*s, cell_at(code, 0), *base))) {
                if constexpr (F == Feed::until) *base = last;
                break;
            }
            next_pass<F>(feed, slot);
            if (last_pass<F>(*base)) return passes + 1;
        }
        return passes;
    });
    if (done == 0) quick_ = false;  // the step gives way: the passes go through run
    return done;
}

namespace {

// run_while_steps past its hold on the plans of cond and body (held0 and
// held1, of code0 and code1), its passes' values left in base_of(), the
// top just above it: 1, 0 and -1 as while_steps tells them, exit(block)
// told of the block the pass ended at. live: as for live_plan_held.
template <bool live, typename BaseOf, typename Exit>
__attribute__((always_inline)) inline int while_iterations(const Cell& cond, const Cell& body, const void* held0,
                                                           const void* held1, NodeId code0, NodeId code1,
                                                           bool& quick, std::uint8_t& tries, BaseOf base_of,
                                                           Exit exit) {
    const Step* const c = condition_held<live>(cond, held0, held1, code0, code1, quick);
    if (c == nullptr) return 0;
    const Plan* plan;
    const Step* const s = lone_step_held<live>(body, held0, held1, code0, code1, quick, plan);
    if (s == nullptr) {
        if (quick) return 0;
        quick = true;  // not one lone step: maybe a body of several, or a branch
        BoundBody* const bb = body_steps_held(body, plan, quick);
        if (bb == nullptr) return 0;
        if (bb->run_while(*c, cond, *bb, quick, tries, base_of())) return 1;
        if (bb->exit != nullptr) [[unlikely]] {
            exit(*bb->exit);
            return -1;
        }
        return 0;
    }
    if (s->kind == StepKind::call) {  // it may change the condition's block
        quick = false;
        return 0;
    }
    Cell* const base = base_of();
    if (!stack::room_for(2, base + 5)) return 0;
    const NodeId cond_code = cond.series_node(), code = body.series_node();
    const bool ended = c->kind == StepKind::simple ? while_lone_passes<false>(*c, *s, cond_code, code, base, quick)
                                                   : while_lone_passes<true>(*c, *s, cond_code, code, base, quick);
    return ended ? 1 : 0;
}

// The block a while's iterations with no frame ended at (frameless_while),
// for the while native, called next, to run first (LoopPasses::resumed).
Cell resume_exit{};

}  // namespace

// As run_steps, for while: the condition's pass and the body's each take
// their safe point, as two runs would.
int LoopPasses::run_while_steps(const Cell& cond, const Cell& body) {
    hold(cond, body);
    return while_iterations<false>(
        cond, body, held_[0].plan, held_[1].plan, held_[0].code, held_[1].code, quick_, tries_,
        [] { return stack::keep_first(); }, [this](const Cell& blk) { take_exit(blk); });
}

const std::int32_t LoopPasses::while_resume[1] = {-1};

__attribute__((noinline)) bool LoopPasses::take_resume() {
    exit_ = resume_exit;
    resume_exit = Cell{};
    return true;
}

namespace {

// The plan ref holds for code, live, else the one the table holds for it
// now (null for none), then kept in ref.
__attribute__((noinline)) const Plan* refill_plan(const PlanRef& ref, NodeId code) {
    const Plan* const plan = made_plan_of(code);
    ref.plan = const_cast<Plan*>(plan);
    ref.deaths = plan_deaths;
    ref.drops = 0;
    ref.code = plan != nullptr ? code : 0;
    return plan;
}
__attribute__((always_inline)) inline const Plan* ref_plan(const PlanRef& ref, NodeId code) {
    return held_live(ref, code) ? ref.plan : refill_plan(ref, code);
}

// A while call step s's iterations (its condition and body at start_top +
// 1, the call's arguments above the top, start_top) run as the while
// native's frame would run them as steps (while_steps), with no frame of
// its own nor a loop's: within them nothing runs but bound steps, which
// neither call nor raise, and the collector, so nothing could see the
// frames. The blocks' plans are held in the step's refs (no other call
// step has refs: plans[] serve functions, branches and any/all); the blocks
// stay on the stack while the passes run (the top above them), each pass's
// value left above them, where nothing reads it. 1 when the condition came
// out false (the call's value for the caller to set); 0 when a step gave
// way, each iteration run being whole, so that the native, called next,
// goes on from the condition as it would have; -1 when an iteration's body
// ended at a block that leaves it, which the native, called next, runs
// first (resume_exit, LoopPasses::resumed), the stores of the iteration
// before it made. The top is back at start_top and the arguments as they
// were.
__attribute__((noinline)) int frameless_while(const Step& s, Cell* start_top) {
    Cell* const args = start_top + 1;
    const Cell& cond = args[0];
    const Cell& body = args[1];
    if (tracing::state.on || cond.series_head() < 0 || body.series_head() < 0) return 0;  // blocks, by the spec
    const NodeId code0 = cond.series_node(), code1 = body.series_node();
    const Plan* const plan0 = ref_plan(s.plans[0], code0);
    const Plan* const plan1 = ref_plan(s.plans[1], code1);
    if (plan0 == nullptr || plan1 == nullptr) return 0;
    Cell* const base = args + 2;
    if (!stack::room_for(2, base + 5)) return 0;
    *start_top = unset_cell();  // a root while the passes run, below the top
    *base = unset_cell();
    stack::set_top(base + 1);
    bool quick = true;
    std::uint8_t tries = 0;
    const int w = while_iterations<true>(
        cond, body, plan0, plan1, code0, code1, quick, tries, [base] { return base; },
        [](const Cell& blk) { resume_exit = blk; });
    stack::set_top(start_top);
    return w;
}

// while_call's call of the native when its iterations ended at a block that
// leaves them: the frame, then the native, told to run that block first.
__attribute__((noinline)) std::int32_t while_exit_call(const Step& s, NodeId code, std::int32_t pos,
                                                       Cell* start_top) {
    s.leaf_misses = 0;
    const Cell word = s.target.word;
    const std::int32_t next = s.next;
    const std::int32_t end = s.tail;
    const natives::Entry native_entry = s.native_entry;
    stack::push(s.fn);  // the result replaces it
    stack::push_frame(&word, stack::FrameType::call, own_frame);
    stack::set_top(start_top + 1 + s.argc);
    native_entry(false, LoopPasses::while_resume);
    if (pending) return next;
    return end_call_step(code, next, end, start_top, pos, word);
}

// Whether the argument step a of an exit block's call computes with no
// error, nothing called: a literal, or a word holding a value that is
// neither unset! nor called.
inline bool quiet_argument(const Step& a) {
    if (a.kind != StepKind::simple || a.infix_count != 0) return false;
    if (a.head.kind == Operand::Kind::literal || a.head.kind == Operand::Kind::quoted) return true;
    if (a.head.kind != Operand::Kind::word) return false;
    const Cell* const p = read_word(a.head);
    return p != nullptr && !p->is(TypeId::unset) && !context::calls_through(*p);
}

// Whether the return or exit call e leaves with no error, nothing called:
// made direct, with no argument or one quiet_argument.
inline bool quiet_leave(const Step& e) {
    return e.direct && (e.argc == 0 || (e.argc == 1 && quiet_argument(*e.args[0])));
}

// The call step that begins the exit block blk (see exit_block), blk's
// plan live and the step's word holding the native decoded, with the
// block's code and index; else null.
const Step* exit_step_of(const Cell& blk, NodeId& xcode, std::int32_t& xpos) {
    if (!blk.is(TypeId::block) || blk.series_head() < 0) return nullptr;
    xcode = blk.series_node();
    xpos = blk.series_head();
    const Plan* const plan = made_plan_of(xcode);
    if (plan == nullptr || !plan_live(plan, xcode)) return nullptr;
    const Step* const e = exit_block(*plan, xpos);
    return e != nullptr && holds_decoded(e->target, e->fn) ? e : nullptr;
}

// while_call's end of iterations that ended at an exit block (resume_exit)
// when the while native's frames around that block could not be seen: a
// `break` ends the while as a false condition would (its value unset!); a
// `return` of a literal or a word's value, or an `exit`, leaves the
// function whose body the while runs in as it would from within those
// frames (its argument raises nothing, and the frame it finds is the top
// one). -1, having done nothing, else: the native runs the block.
__attribute__((noinline)) std::int32_t while_exit_here(const Step& s, NodeId code, std::int32_t pos,
                                                       Cell* start_top) {
    const Cell blk = resume_exit;
    NodeId xcode;
    std::int32_t xpos;
    const Step* const e = exit_step_of(blk, xcode, xpos);
    if (e == nullptr) return -1;
    switch (static_cast<natives::Native>(e->fn.code_entry())) {
    case natives::Native::break_: {
        if (e->argc != 0) return -1;
        resume_exit = Cell{};
        s.leaf_misses = 0;
        *start_top = unset_cell();  // while's value
        stack::set_top(start_top + 1);
        return operators_after_call(code, s.next, s.tail, start_top, pos);
    }
    case natives::Native::return_:
    case natives::Native::exit: {
        const stack::Frame* const f = stack::top_frame();
        if (f == nullptr || !f->body() || !quiet_leave(*e)) return -1;
        resume_exit = Cell{};
        if (run_direct_call(*e, xcode, xpos) < 0) {  // nothing done
            resume_exit = blk;
            return -1;
        }
        KIV_ASSERT(pending != 0, "a return leaves");
        return s.next;
    }
    default: return -1;
    }
}

}  // namespace

void LoopBodyFree::operator()(LoopBody* body) const {
    body->~LoopBody();
    give_plan_block(body, sizeof(LoopBody));
}

LoopPasses::~LoopPasses() {
    for (Held& h : held_)
        if (h.plan != nullptr) leave_plan(static_cast<Plan*>(h.plan));
}

__attribute__((noinline)) void LoopPasses::take_exit(const Cell& blk) { exit_ = blk; }

// run_exit of an exit block that begins with a plain break or continue:
// the loop's frame is the top one, so the walker's run of the block would
// find it with nothing between, give it an unset! result and end the pass
// so. 0 for any other block.
__attribute__((noinline)) std::uint32_t LoopPasses::exit_here() const {
    NodeId xcode;
    std::int32_t xpos;
    if (tracing::state.on) return 0;
    const Step* const e = exit_step_of(exit_, xcode, xpos);
    if (e == nullptr) return 0;
    const natives::Native n = static_cast<natives::Native>(e->fn.code_entry());
    const stack::Frame* const f = stack::top_frame();
    if (f == nullptr || f->type() != stack::FrameType::loop) return 0;
    if (n == natives::Native::return_ || n == natives::Native::exit) {
        if (!quiet_leave(*e)) return 0;
        // The function body it leaves, with no barrier on the way: nothing it does raises.
        const stack::Frame* b = f;
        for (; !b->body(); --b)
            if (b->type() == stack::FrameType::barrier || b == stack::bottom_frame()) return 0;
        if (b->type() == stack::FrameType::barrier) return 0;
        if (run_direct_call(*e, xcode, xpos) < 0) return 0;  // nothing done
        return pending;  // else it was thrown
    }
    if ((n != natives::Native::break_ && n != natives::Native::continue_) || e->argc != 0) return 0;
    Cell* const base = stack::base();
    base->reset(TypeId::unset);
    stack::set_top(base);
    return n == natives::Native::break_ ? runtime::thrown_break : runtime::thrown_continue;
}

std::uint32_t LoopPasses::run_exit() {
    if (const std::uint32_t r = exit_here(); r != 0) return r;
    return caught<true>(exit_);
}

std::uint32_t LoopPasses::run(const Cell& body) { return caught<false>(body); }


namespace {

// A throw caught by a loop pass's frame, called in its handler: a break or a
// continue is the loop's, its value returned; a return, exit or throw goes
// on to its own frame, an outer frame's level is thrown on.
__attribute__((always_inline)) inline std::uint32_t loop_thrown(const runtime::Thrown& thrown) {
    if (thrown.value > runtime::thrown_break) throw;  // an outer frame's
    if (thrown.value != runtime::thrown_break && thrown.value != runtime::thrown_continue)
        runtime::unwind_to_catch();  // return, exit, throw: not the loop's
    runtime::clear_thrown();
    pending = 0;
    return thrown.value;
}

}  // namespace

// run's catch frame around a pass of body, or around the walker's run of
// the block (walked: an exit block, which pass must not hold as a body).
template <bool walked>
__attribute__((always_inline)) inline std::uint32_t LoopPasses::caught(const Cell& body) {
    runtime::CatchFrame* const frame = scope_.frame();
    frame->level = runtime::thrown_break;
    try {
        if constexpr (walked) eval_block_i(body, false);
        else pass(body);
    } catch (const runtime::Thrown& thrown) {
        frame->level = 0;
        return loop_thrown(thrown);
    }
    frame->level = 0;
    const std::uint32_t exit = pending;
    if (exit == runtime::thrown_break || exit == runtime::thrown_continue) pending = 0;
    return exit;
}



namespace {

// The value cell of a loop's word, bound by index to a plain or a
// function's context, found at every pass as read_word finds a decoded
// word's: a function's slot by the context's values now, else by the
// values series the context had when last read while it keeps its
// buffer; found as set_word finds it otherwise (null: set_word raises).
// Found in place at the loop's entry, with no decode (a loop of a few
// passes pays for its entry at each).
struct LoopSlot {
    NodeId context = 0;  // a function's, whose values move with each call
    NodeId values = 0;
    const SeriesBuffer* seen = nullptr;
    std::int32_t index = 0;
    // False for a word whose context has no values now.
    __attribute__((always_inline)) bool find(const Cell& word) {
        const NodeId ctx = word.word_context();
        const Cell& cc = *reinterpret_cast<const Cell*>(memory::buffer(ctx)->head);
        index = word.word_index();
        if (cc.context_on_stack()) {
            context = ctx;
            return cc.context_values() != 0;
        }
        values = cc.context_values();
        if (values == 0) return false;
        seen = memory::buffer(values);
        return true;
    }
    __attribute__((always_inline)) Cell* cell(const Cell& word) {
        if (context != 0) {
            const std::uint32_t v = reinterpret_cast<const Cell*>(memory::buffer(context)->head)->context_values();
            return v != 0 ? context::stack_values_origin + (v - 1) + index : nullptr;
        }
        if (memory::buffer(values) == seen) return reinterpret_cast<Cell*>(seen->head) + index;
        return slow(word);
    }
    __attribute__((noinline)) Cell* slow(const Cell& word) {
        Cell* const p = context::peek_word_cell(word);
        if (p != nullptr) {
            values = reinterpret_cast<const Cell*>(memory::buffer(word.word_context())->head)->context_values();
            seen = memory::buffer(values);
        }
        return p;
    }
};

// The plan held for blk (held0 for code0, held1 for code1), or null when
// none is or blk is no block at an index; s: the step that is its whole
// when that is no branch (which a pass runs as its lone step), else null.
__attribute__((always_inline)) inline void held_whole(const Cell& blk, NodeId code0, const void* held0, NodeId code1,
                                                      const void* held1, const Plan*& plan, const Step*& s) {
    const NodeId code = blk.series_node();
    const std::int32_t head = blk.series_head();
    plan = static_cast<const Plan*>(code0 == code ? held0 : code1 == code ? held1 : nullptr);
    if (!blk.is(TypeId::block) || head < 0) plan = nullptr;
    s = nullptr;
    if (plan == nullptr || head >= plan->tail) return;
    const Step* const at = plan->at[static_cast<std::size_t>(head)];
    if (at != nullptr && at->next >= plan->tail && at->kind != StepKind::branch) s = at;
}

// forall's move after a pass of word (at: its cell, when known) over the
// block series it began with: the word must still hold that series (else
// bad-loop-series), its index moved on by one. False when no element is
// left then.
__attribute__((noinline)) bool forall_advanced(const Cell& word, Cell* at, const Cell& series) {
    Cell* const now = at != nullptr ? at : context::get_word_cell(word);
    if (now->type() != series.type() || now->series_node() != series.series_node()) {
        const Cell changed = *now;
        runtime::raise_error(ErrorCategory::script, "bad-loop-series", &changed);
    }
    now->set_series_head(now->series_head() + 1);
    return now->series_head() < tail_of(series.series_node());
}

}  // namespace

// A pass through plan (held for body, its whole step s or null), as pass
// runs it while the plan is live; else pass itself, then the plan held
// found again.
__attribute__((always_inline)) inline void LoopPasses::held_pass(const Cell& body, const Plan*& plan,
                                                                 const Step*& s) {
    const NodeId code = body.series_node();
    if (plan != nullptr && plan_live(plan, code)) {
        collector::safe_point();
        if (s == nullptr || !lone_step_pushed(*s, code)) run_planned_pass(body, const_cast<Plan*>(plan));
        return;
    }
    pass(body);
    held_whole(body, held_[0].code, held_[0].plan, held_[1].code, held_[1].plan, plan, s);
}

// caught's catch frame around held_pass: the pass's value left in the loop
// frame's result slot, or its exit returned (a continue's too, the slot
// left as the unwinding set it).
__attribute__((always_inline)) inline std::uint32_t LoopPasses::caught_pass(const Cell& body, const Plan*& plan,
                                                                            const Step*& s) {
    runtime::CatchFrame* const frame = scope_.frame();
    Cell* const base = stack::keep_first();
    std::uint32_t exit;
    frame->level = runtime::thrown_break;
    try {
        held_pass(body, plan, s);
        exit = pending;
    } catch (const runtime::Thrown& thrown) {
        frame->level = 0;
        exit = loop_thrown(thrown);
    }
    frame->level = 0;
    if (exit == 0) {
        *base = *(stack::top() - 1);
        return 0;
    }
    if (exit == runtime::thrown_break || exit == runtime::thrown_continue) pending = 0;
    return exit;
}

// The passes as caught runs them one at a time, under the frame for each
// pass only (the word's store between them finds it closed). The plan
// held for body and its whole step are found once, and again after a pass
// that took pass's own way (which may hold another plan); the word's cell
// is read as read_word reads a decoded word's (LoopSlot) where set_word
// would store straight into it. advance: framed_forall's passes; removes:
// framed_remove's.
template <bool advance, bool removes>
__attribute__((always_inline)) inline std::int64_t LoopPasses::framed_passes(const Cell& body, std::int64_t count,
                                                                            const LoopWord& lw, std::uint32_t& r,
                                                                            void (*remove)(Cell& series)) {
    LoopSlot w;
    const bool word_read = lw.word != nullptr && plain_slot_word(*lw.word) && w.find(*lw.word);
    const Plan* plan;
    const Step* s;
    held_whole(body, held_[0].code, held_[0].plan, held_[1].code, held_[1].plan, plan, s);
    const auto set_word = [&](const Cell& v) __attribute__((always_inline)) {
        if (Cell* const slot = word_read ? w.cell(*lw.word) : nullptr; slot != nullptr) {
            context::store_value(*slot, v);
        } else {
            Cell wc = *lw.word;  // set in its own context: the body may reassign it freely
            context::set_word(wc, v);
        }
    };
    std::int64_t done = 0;
    r = 0;
    do {
        if (lw.series != nullptr) {
            const NodeId node = lw.series->series_node();
            const std::int32_t at = lw.series->series_head();
            if (at >= tail_of(node)) return done;
            set_word(Cell{*cell_at(node, at)});  // a copy: an object's on-change may change the series
            lw.series->set_series_head(at + 1);
        } else if (lw.counter != nullptr) {
            set_word(*lw.counter);
        }
        r = caught_pass(body, plan, s);
        if (r == runtime::thrown_continue) {
            r = 0;  // until's test skipped
        } else if (r != 0) {
            return done;
        } else if (lw.until && logic::true_result_q(*stack::base())) {
            return -1;
        } else if (removes && !logic::false_result_q(*stack::base())) {
            remove(*lw.series);
        }
        if (lw.counter != nullptr) lw.counter->set_int(lw.counter->int_value() + 1);
        ++done;
        if (advance && !forall_advanced(*lw.word, word_read ? w.cell(*lw.word) : nullptr, *lw.began))
            return done;
    } while (done < count && (removes || !quick_));  // remove-each's passes run no steps
    return done;
}

std::int64_t LoopPasses::framed(const Cell& body, std::int64_t count, const LoopWord& lw, std::uint32_t& r) {
    return framed_passes<false>(body, count, lw, r);
}

std::int64_t LoopPasses::framed_forall(const Cell& body, const LoopWord& lw, std::uint32_t& r) {
    return framed_passes<true>(body, INT64_MAX, lw, r);
}

std::int64_t LoopPasses::framed_remove(const Cell& body, const LoopWord& lw, void (*remove)(Cell& series),
                                       std::uint32_t& r) {
    return framed_passes<false, true>(body, INT64_MAX, lw, r, remove);
}

int LoopPasses::framed_while(const Cell& cond, const Cell& body, std::uint32_t& r) {
    const NodeId cond_code = cond.series_node();
    const Plan *cond_plan, *plan;
    const Step *c, *s;
    const auto find = [&]() __attribute__((always_inline)) {
        held_whole(cond, held_[0].code, held_[0].plan, held_[1].code, held_[1].plan, cond_plan, c);
        if (c != nullptr && !lone_step(*cond_plan, *c)) c = nullptr;
        held_whole(body, held_[0].code, held_[0].plan, held_[1].code, held_[1].plan, plan, s);
    };
    find();
    for (;;) {
        r = caught_pass(body, plan, s);
        if (r == runtime::thrown_continue) r = 0;
        if (r != 0 || quick_) return 0;
        stack::keep_first();
        // The condition's value as value gives it, else its run.
        bool pushed;
        if (c != nullptr && plan_live(cond_plan, cond_code)) {
            collector::safe_point();
            pushed = condition_pushed(*c, cond_code);
        } else {
            pushed = value(cond);
        }
        if (!pushed) {
            r = run(cond);
            find();
            if (r == runtime::thrown_break || r == runtime::thrown_continue) return -1;
            if (r != 0) return 0;
        }
        const Cell& v = *(stack::top() - 1);
        if (v.is(TypeId::unset) ? !logic::true_result_q(v) : logic::false_result_q(v)) return 1;
    }
}

}  // namespace kiv::interpreter
