// Contexts: a word list (kind-2 hash table over a block of words) and one value
// cell per word. A context is a 2-cell block, its context-node: cell 0 the
// context! cell, cell 1 the owner (function or object value, else unset).
// Heap contexts keep values in a block; function contexts keep them on the
// argument stack while a call runs. Words bound to a context carry its node
// and their index, so reading a word is an index, never a search.
#pragma once

#include "runtime/core/cell.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/core/memory.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kiv::context {

using symbol::SymbolId;

// Context kinds (context! header bits 11-12).
enum class Kind : std::uint32_t { plain = 0, function = 1, object = 2 };

// Registers context! (type 14, no parent, no actions).
void init();
// Makes the global context (room for size words, 4,000 by default; plain,
// heap values) and makes it a collector root. Needs the symbol table.
void init_global(std::int32_t size = 4000);
// The global context's node (0 before init_global).
NodeId global();

// A new context for count words (0 is taken as 1); a heap context also gets a
// values block. self marks an object context that has a self.
NodeId make(std::int32_t count, bool stack, bool self, Kind kind);
// A new context of the count words syms, which the caller knows to be
// distinct (the boot image's, checked when it was made), as make and then
// append_new_symbols give it. Its buffers and more.size() other empty
// series, of the shapes given, whose nodes go to more_nodes, are taken in
// one allocation run.
NodeId make_with_words(const SymbolId* syms, std::int32_t count, bool stack, bool self, Kind kind,
                       std::span<const memory::SeriesShape> more, NodeId* more_nodes);
// A context holding, in order and once each, every word!, get-word!,
// lit-word! and refinement! of blk's whole buffer (set-words are not taken).
NodeId make_from_block(const Cell& blk, bool stack, bool self, Kind kind);

// A new context of the kind given, with self when asked, holding ctx's words
// in their order and, for a heap context, a shallow copy of its values; a
// stack context's copy is outside any call. The owner is unset and no field
// is marked changed. An object context made from an object context shares
// its word list (the layout of the objects of one prototype): the list is
// never changed in place again, and entering a word into either copies it
// first; its entries then stay bound to the context that made it. Any other
// copy gets a word list of its own (the word index copied, not rebuilt).
NodeId clone(NodeId ctx, Kind kind, bool self);

// The object context that the first set-word of blk (from its head) is bound
// to, when that context holds exactly the words collect_set_words would enter
// into an empty context from blk, in the same order; else 0. A spec block
// made again binds to the last object made from it: such a context has the
// layout the next object of the spec needs.
NodeId made_from_set_words(const Cell& blk);
// A new object context with self, sharing the word list of the object
// context ctx as clone shares it, every value unset.
NodeId share_layout(NodeId ctx);

// A new stack context (outside any call, owner unset) over the word index of
// the stack context ctx itself: a function's word list never changes once
// made, so copies of a function can share it.
NodeId share_words(NodeId ctx);
// The same over the word list words of a function context (kept apart from
// the context it came from).
NodeId function_context_over(NodeId words);

// The context! cell and the owner cell (valid until the next allocation).
// Inline: every field read, bind and call reads them.
inline Cell* context_cell(NodeId ctx) { return reinterpret_cast<Cell*>(memory::buffer(ctx)->head); }
inline Cell* owner(NodeId ctx) { return context_cell(ctx) + 1; }
// Words in the context.
std::int32_t word_count(NodeId ctx);
// The word-list entry at index (a word! whose index is its position). An
// object's word list may be shared: read its symbol, never its binding.
Cell* word_at(NodeId ctx, std::int32_t index);
// Word index of the context as a word! bound to it (a fresh cell).
Cell bound_word(NodeId ctx, std::int32_t index);

// --- Changed fields -----------------------------------------------------------
//
// An object notes which of its fields were set since it was made, or since
// the marks were cleared, as bits of its own beside the word list (which the
// objects of one prototype share). The bits of its first 31 fields are held
// in its context cell (Cell::context_inline_marks), where a first mark
// allocates nothing; a mark past them moves them all into bytes of their own.

constexpr std::int32_t inline_marks = 31;
// Marks field index of the object context ctx as set where the context cell
// cannot hold it (may allocate).
void mark_changed_slow(NodeId ctx, std::int32_t index);
// mark_changed where the caller holds cc, ctx's context cell.
inline void mark_changed(Cell& cc, NodeId ctx, std::int32_t index) {
    const std::uint32_t bits = cc.context_changed();
    if ((bits & Cell::context_inline_marks) != 0 || bits == 0) {
        if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(inline_marks)) {
            cc.set_context_changed(bits | Cell::context_inline_marks | (1u << index));
            return;
        }
    } else {
        SeriesBuffer* const buf = memory::buffer(bits);
        if (index < buf->used_bytes() * 8) {
            buf->head[index >> 3] = static_cast<std::uint8_t>(buf->head[index >> 3] | (1u << (index & 7)));
            return;
        }
    }
    mark_changed_slow(ctx, index);
}
inline void mark_changed(NodeId ctx, std::int32_t index) {
    mark_changed(*reinterpret_cast<Cell*>(memory::buffer(ctx)->head), ctx, index);  // the context cell
}
// Whether field index of ctx is marked as set.
bool changed(NodeId ctx, std::int32_t index);
// Clears every mark of ctx.
void clear_changed(NodeId ctx);
// Gives the context copy the marks of ctx.
void copy_changed(NodeId ctx, NodeId copy);
// --- The bindings version ----------------------------------------------------
//
// Compiled code takes a word of a plain context that held a function, an
// action, a native or an operator when it was last checked to hold it still
// while this count is what it was then, and reads the word again otherwise.
// So every store into a value cell of a context bumps it when the cell held
// one of these (note_overwrite): a store of data over data costs one look at
// the old value's type.
inline std::uint64_t bindings_version = 1;
constexpr std::uint64_t called_type_bits =
    (std::uint64_t{1} << static_cast<unsigned>(TypeId::native)) |
    (std::uint64_t{1} << static_cast<unsigned>(TypeId::action)) |
    (std::uint64_t{1} << static_cast<unsigned>(TypeId::op)) |
    (std::uint64_t{1} << static_cast<unsigned>(TypeId::function)) |
    (std::uint64_t{1} << static_cast<unsigned>(TypeId::routine));
static_assert(type_count <= 64, "a type's bit fits 64 bits");
// Whether cell holds a value a word is called through (see above).
inline bool calls_through(const Cell& cell) {
    return ((called_type_bits >> (static_cast<unsigned>(cell.type()) & 63u)) & 1u) != 0;
}
// To be called before a store into the value cell old of a word.
inline void note_overwrite(const Cell& old) {
    if (calls_through(old)) [[unlikely]] ++bindings_version;
}
// note_overwrite and the store.
inline void store_value(Cell& slot, const Cell& value) {
    note_overwrite(slot);
    slot = value;
}

// Value index of the context, or null when the context has no values (a
// function context outside a call).
Cell* value_at(NodeId ctx, std::int32_t index);

// Index of the symbol in the context (alias: by canonical id), or -1.
std::int32_t find_symbol(NodeId ctx, SymbolId sym, bool alias);
// Index of the symbol when present; else appends it (value unset for a heap
// context), stores its index in position and returns -1.
std::int32_t find_or_add_symbol(NodeId ctx, SymbolId sym, bool alias, std::int32_t& position);
// Appends the symbol's word, which the caller knows ctx to lack, with no
// lookup (the boot image's contexts, checked when it was made): as
// find_or_add_symbol when absent. Returns its index.
std::int32_t append_new_symbol(NodeId ctx, SymbolId sym);
// append_new_symbol for n symbols, in order.
void append_new_symbols(NodeId ctx, const SymbolId* syms, std::int32_t n);
// Index of the word's symbol (alias lookup), appending the word when absent.
std::int32_t find_or_add_word(NodeId ctx, const Cell& word);
// Copies value into the word's slot, entering the word first when absent.
void put_word_value(NodeId ctx, const Cell& word, const Cell& value);

// The global word-list entry of the symbol, entered (value unset) when
// missing; a case variant entered fresh points (word 3) at the first
// spelling's slot. When found under another spelling and both alias and copy
// are set, a copy carrying sym is appended to the root block and returned.
Cell* find_or_add_global_word(SymbolId sym, bool alias, bool copy);
// --- The global words of a boot image, laid out when it was made --------------
// Reading a boot image gives the global context a word for each name that it
// first names as a global word and that has none yet (no case variant
// either), in the order it names them. A plan made with the image lays them
// out: for each, the image's symbol index and its bucket and hash in the
// word index of the size start-up gives the global context. The plan holds
// only over the global context it was made for (the runtime's own words
// before the image, checked by count and a checksum of the index).

// A name the image first names as a global word: its index in the image's
// symbol table and its canonical id as start-up enters it.
struct NamedWord {
    std::uint32_t index;
    SymbolId canonical;
};
// The plan for the words that met (in the image's order) add to a global
// context holding before (its word list) and made for room words; empty
// when its index would have to grow on the way.
std::vector<std::uint8_t> make_global_plan(std::span<const Cell> before, std::span<const NamedWord> met,
                                           std::int32_t room);
// Appends the global words plan says, of the ids the image's symbols have
// (by symbol index), and sets the position of each in slots (by symbol id).
// False, with nothing entered, when the plan does not fit the global context
// as it stands.
bool enter_planned_globals(std::span<const std::uint8_t> plan, std::span<const SymbolId> ids,
                           std::span<std::int32_t> slots);

// find_or_add_global_word with exact lookup; while start-up word recording
// is on, a copy of the word is appended to the root block and returned.
Cell* add_global_symbol(SymbolId sym);

// Address of the word's value cell in ctx. Index -1: the owner cell for
// `self`, else script error no-value; a context without values raises
// script error not-in-context.
Cell* get_word_cell_in(const Cell& word, NodeId ctx);
// The same in the word's own context.
Cell* get_word_cell(const Cell& word);
// The argument stack's first cell (set_argument_stack), for peek_word_cell.
inline Cell* stack_values_origin = nullptr;
// The word's value cell when it is bound by index to a context with values,
// else null (get_word_cell then raises the matching error). Inline: the
// interpreter reads every word through it.
inline Cell* peek_word_cell(const Cell& word) {
    const NodeId ctx = word.word_context();
    const std::int32_t index = word.word_index();
    if (ctx == 0 || index < 0) return nullptr;
    const Cell& cc = *reinterpret_cast<const Cell*>(memory::buffer(ctx)->head);  // the context cell
    const std::uint32_t values = cc.context_values();
    if (values == 0) return nullptr;
    if (cc.context_on_stack()) return stack_values_origin + (values - 1) + index;
    return reinterpret_cast<Cell*>(memory::buffer(values)->head) + index;
}
// Stores a copy of value for the word in ctx (entering it when its index is
// -1 and storing the index in the word); a context without values raises
// script error not-defined. Returns the value cell.
Cell* set_word_value(Cell& word, const Cell& value, NodeId ctx, bool notify);
// set_word for what its inline part leaves: object fields, words not bound
// by index, contexts without values.
Cell* set_word_general(Cell& word, const Cell& value);
// set_word_value in the word's own context, with notification. Inline: a
// bound word of a plain or function context goes straight into its slot, as
// set_word_value would store it (only object fields note changes).
inline Cell* set_word(Cell& word, const Cell& value) {
    if (Cell* slot = peek_word_cell(word);
        slot != nullptr && static_cast<Kind>(reinterpret_cast<const Cell*>(memory::buffer(word.word_context())->head)
                                                   ->context_kind()) != Kind::object) {
        store_value(*slot, value);
        return slot;
    }
    return set_word_general(word, value);
}

// Binds the word to ctx when ctx holds its symbol (alias lookup); returns
// the index, or -1 and leaves the word as it was.
std::int32_t bind_word(NodeId ctx, Cell& word);
// Binds the words of blk from its head to its tail in place, recursing into
// nested blocks, parens, paths and hash!; self binds `self` with index -1.
// A block met again through a cycle is bound once.
void bind_block(const Cell& blk, NodeId ctx, bool self);
// A spec block made again from one prototype: the last make bound its words
// to that object's context, `from`, which has ctx's word list, and binding
// them to ctx only renames from to ctx.
struct Rebound {
    bool clean = false;  // the binding was a renaming: ctx grew no word
    NodeId from = 0;     // the context renamed, or 0 when no word was ctx's
    std::int32_t count = 0;  // the tree's nodes in nodes: blk's, then its nested series, preorder
};
// collect_and_bind(ctx, blk) when it is such a renaming: every word of blk's
// tree that ctx holds was bound to the same slot of from (`self` too), no
// other word to a context with ctx's words, every set-word of blk is ctx's,
// each block of the tree has its head at 0 and the tree at most nodes.size()
// series, a few deep. Then the words are bound to ctx in place with no
// series touched, and the tree's nodes go to nodes; the caller stamps them
// (interpreter::renamed_blocks) or touches them. Else the result is not
// clean, some words may be bound to ctx already, and the caller binds as
// collect_and_bind does.
Rebound rebind_renamed(NodeId ctx, const Cell& blk, std::span<NodeId> nodes);
// After the caller stamped the nodes of a renaming to ctx: while they keep
// those stamps, the next renaming of them checks no word but ctx's.
void note_renamed(const NodeId* nodes, std::int32_t count, NodeId ctx);
// The blocks of a deep copy made by copy_bound, preorder: the copy, then each
// block nested in it, paths among them (runs: whether each is a block or a
// paren). whole is false when the tree was past max_blocks series or
// max_depth levels, or held a hash!: nodes then holds only a part.
struct CopiedTree {
    static constexpr std::int32_t max_blocks = 256;
    static constexpr std::int32_t max_depth = 32;
    NodeId nodes[max_blocks];
    bool runs[max_blocks];
    std::int32_t count = 0;
    bool whole = true;
};
// A deep copy of blk from its head (its blocks, parens and paths copied too,
// as block::clone copies them) into out, bound as it is copied: with outer 0
// as bind_block(copy, ctx, false) binds it, else bound within outer (a
// method's body: a word takes ctx when ctx holds its symbol, else `self` and
// the words of outer take outer). One walk of the source: each word is bound
// as its cell is copied. The copy's blocks go to tree.
void copy_bound(Cell& out, const Cell& blk, NodeId ctx, NodeId outer, CopiedTree& tree);
// Enters every set-word! of blk from its head; true when the context grew.
bool collect_set_words(NodeId ctx, const Cell& blk);
// collect_set_words(ctx, blk), then bind_block(blk, ctx, true); true when the
// context grew.
bool collect_and_bind(NodeId ctx, const Cell& blk);
// Gives the function or object value (context node in word 1) a fresh
// context of the same size, flags and words, bound to the new node.
void renew(Cell& value, Kind kind);

// --- Values on the argument stack -------------------------------------------

// The evaluator hands over its argument stack here; stack contexts read
// their values through it.
void set_argument_stack(Cell* first);
// Sets where a stack context's values start on the argument stack (an index
// in cells), or -1 when no call of its function is active. Returns the
// previous setting for the call frame to restore.
std::int32_t set_stack_values(NodeId ctx, std::int32_t stack_index);

}  // namespace kiv::context
