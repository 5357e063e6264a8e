// The symbol table: every spelling a word ever had, interned once with a
// 1-based id in order of first use, in a block of symbol! cells kept in the
// root block and indexed by a kind-2 hash table. A spelling that differs from
// an earlier one only in letter case records that one's id as its alias, so
// case-insensitive comparison and binding work on ids alone.
#pragma once

#include "runtime/core/assert.h"
#include "runtime/core/cell.h"
#include "runtime/datatypes/registry.h"
#include "runtime/core/memory.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kiv::symbol {

// Symbol ids are 1-based positions in the symbol table; 0 names no symbol.
using SymbolId = std::uint32_t;

// Registers symbol! (type 13, no parent; only compare).
void init();
// Creates the symbol table (room for size symbols, 4,000 by default) and its
// index, and makes them collector roots. Needs the memory manager and the
// root block.
void init_table(std::int32_t size = 4000);

// Id of the spelling, entered when no byte-exact spelling exists yet.
SymbolId make(const char* name);
// The same for a UTF-8 spelling of length bytes (the lexer's entry).
SymbolId make_from_utf8(const char* bytes, std::int32_t length);
inline SymbolId make(std::string_view name) {
    return make_from_utf8(name.data(), static_cast<std::int32_t>(name.size()));
}
// The same for the text of an any-string value from its head.
SymbolId make_from_string(Cell& text);
// Like make, but a spelling that matches an existing one case-insensitively
// returns that one's id instead of entering a new symbol.
SymbolId make_folded(const char* name);

// Number of symbols entered.
std::int32_t count();
// The symbol! cell of id, with its name string ensured. Valid until the next
// allocation.
Cell* get_entry(SymbolId id);
// The name string! node of a symbol! cell, decoded from its UTF-8 name on
// first use and kept from then on.
NodeId ensure_name_string(Cell& entry);
// The spelling's UTF-8 bytes (NUL after them). Valid until the next allocation.
std::string_view name(SymbolId id);
// The stored alias of id: the first-entered case variant, or -1.
std::int32_t alias_of(SymbolId id);

namespace detail {
// The node of the block of symbol! cells (init_table sets it; it never changes).
inline NodeId block_node = 0;
}  // namespace detail

// The symbol! cell of id (1 to count()). Valid until the next allocation.
inline const Cell& entry_cell(SymbolId id) {
    const SeriesBuffer* buf = memory::buffer(detail::block_node);
    KIV_ASSERT(id >= 1 && (id - 1) < static_cast<std::uint32_t>(buf->used_bytes()) / sizeof(Cell),
               "symbol id out of range");
    return reinterpret_cast<const Cell*>(buf->head)[id - 1];
}

// The canonical id: the alias when there is one, else id itself. Inline:
// every lookup of a word in a context by spelling takes it.
inline SymbolId resolve_alias(SymbolId id) {
    const std::int32_t alias = entry_cell(id).symbol_alias();
    return alias > 0 ? static_cast<SymbolId>(alias) : id;
}

// --- The symbol table of a boot image, laid out when it was made ---------------
// A boot image's symbols are entered in bulk from a plan that the image maker
// wrote: for each of the image's spellings its id, and for each new one its
// alias, bucket and hash in an index of the size start-up gives the table.
// The plan holds only over the table it was made for (the runtime's own
// symbols before the image, checked by count and a checksum of the index).

// The plan for the image's spellings (names, in the image's order) over a
// table that holds before's spellings and was made for room symbols; empty
// when the index would have to grow on the way.
std::vector<std::uint8_t> make_plan(std::span<const std::string_view> before,
                                    std::span<const std::string_view> names, std::int32_t room);
// Enters names (the image's spellings) as plan says, each id into ids. False,
// with nothing entered, when the plan does not fit the table as it stands or
// the names; the caller then enters them one by one.
bool enter_planned(std::span<const std::uint8_t> plan, std::span<const std::string_view> names,
                   std::span<SymbolId> ids);
// The id and the canonical id (its alias when it has one, else the id)
// that a plan gives each of the image's spellings, in the image's order;
// empty for a plan that is cut. For the image maker, whose table holds the
// same spellings as start-up's before the image.
struct PlannedName {
    SymbolId id;
    SymbolId canonical;
};
std::vector<PlannedName> planned_names(std::span<const std::uint8_t> plan);

// Compares the spellings of two symbol ids as strings under op (ordering
// codes case-insensitive except case_sort and strict_equal).
std::int32_t compare_names(SymbolId a, SymbolId b, CompareOp op);
// compare handler of symbol!: the two symbols' spellings compared as strings.
std::int32_t compare(Cell* value1, Cell* value2, CompareOp op);

}  // namespace kiv::symbol
