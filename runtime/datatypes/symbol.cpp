// The symbol table: a block of symbol! cells (in the root block) indexed by a
// kind-2 hash table that probes one chain for all case variants of a name.
// Ids are never reused; a symbol's name string is decoded on first use.
#include "runtime/datatypes/symbol.h"

#include "runtime/core/assert.h"
#include "runtime/text/case_folding.h"
#include "runtime/core/buffer.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/string.h"
#include "runtime/text/unicode.h"

#include <cstring>
#include <memory>
#include <string>

namespace kiv::symbol {

namespace {

// Zero until init_table runs; count returns 0 and the make functions assert while it is zero.
NodeId index_table = 0;   // the kind-2 index; its value block holds the symbols

// The symbol! cells live in the index's value block, so a symbol's id is its 1-based position
// there.
NodeId symbol_block() { return hashtable::values_of(index_table); }

Cell* cell_of(SymbolId id) { return const_cast<Cell*>(&entry_cell(id)); }

// Registered as a collector root by init_table, so the index and its value block are marked on
// every collection.
void mark_index() { hashtable::mark(index_table); }

// Next code point of a UTF-8 name (malformed bytes read as themselves).
std::uint32_t next_char(const std::uint8_t*& p, const std::uint8_t* end) {
    std::int32_t cp = 0;
    const std::uint8_t* start = p;
    // The decoder moves p past the sequence it read; a negative code point marks a malformed
    // sequence.
    p = unicode::decode_utf8_char(p, end, &cp);
    return cp < 0 ? *start : static_cast<std::uint32_t>(cp);
}

}  // namespace

// Must run before any make call. The symbol block is handed to detail::block_node and the
// hashtable module, and also kept in the root block.
void init_table(std::int32_t size) {
    index_table = hashtable::create(size, nullptr, hashtable::Kind::words);
    detail::block_node = symbol_block();
    hashtable::set_symbol_block(symbol_block());
    Cell blk{};
    blk.reset(TypeId::block);
    blk.set_series_node(symbol_block());
    block::append_copy(block::root(), blk);  // the root block keeps the symbols
    collector::set_root(collector::RootStep::symbol_index, mark_index);
}

// name must be NUL-terminated; its length is taken with strlen.
SymbolId make(const char* name) {
    return make_from_utf8(name, static_cast<std::int32_t>(std::strlen(name)));
}

SymbolId make_from_utf8(const char* bytes, std::int32_t length) {
    KIV_ASSERT(index_table != 0, "symbol table used before init_table");
    // Returns the existing id when the spelling is already entered; make_folded differs only by
    // passing true here.
    return hashtable::find_or_add_symbol(index_table, bytes, length, false);
}

SymbolId make_folded(const char* name) {
    KIV_ASSERT(index_table != 0, "symbol table used before init_table");
    return hashtable::find_or_add_symbol(index_table, name,
                                         static_cast<std::int32_t>(std::strlen(name)), true);
}

SymbolId make_from_string(Cell& text) {
    // The text is first copied out as UTF-8, so any text type whose characters convert can name a
    // symbol.
    const std::string utf8 = string::utf8_of(text);
    return make_from_utf8(utf8.data(), static_cast<std::int32_t>(utf8.size()));
}

std::int32_t count() {
    if (index_table == 0) return 0;
    // One symbol per cell, so the used bytes divided by the cell size is the number of symbols
    // entered.
    return memory::buffer(symbol_block())->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
}

Cell* get_entry(SymbolId id) {
    ensure_name_string(*cell_of(id));
    // cell_of is called again after ensure_name_string because that call may allocate.
    return cell_of(id);
}

NodeId ensure_name_string(Cell& entry) {
    if (entry.symbol_name_string() != 0) return entry.symbol_name_string();
    // Decoding allocates: find the entry again by its position afterwards.
    const auto* first = reinterpret_cast<Cell*>(memory::buffer(symbol_block())->head);
    // Ids are 1-based: the cell at offset 2 from the block head has id 3.
    const auto id = static_cast<SymbolId>(&entry - first + 1);
    const std::string_view n = name(id);
    const std::string bytes(n);
    const NodeId node = unicode::utf8_to_string(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                static_cast<std::int32_t>(bytes.size()));
    cell_of(id)->set_symbol_name_string(node);
    return node;
}

std::string_view name(SymbolId id) {
    // The view covers head to tail of the UTF-8 buffer, with no terminating NUL, and is only as
    // current as that buffer.
    const SeriesBuffer* buf = memory::buffer(cell_of(id)->symbol_utf8());
    return {reinterpret_cast<const char*>(buf->head), static_cast<std::size_t>(buf->tail - buf->head)};
}


std::int32_t alias_of(SymbolId id) { return cell_of(id)->symbol_alias(); }

namespace {

// A plan: the table's symbols before the image, its buckets and the checksum
// of its index then (two words), the image's spelling count, each
// spelling's id, then for each new spelling its alias, bucket and hash.
constexpr std::size_t plan_head = 5;
// Each new spelling takes three words: alias, bucket and hash.
constexpr std::size_t plan_row = 3;

const hashtable::Bucket* buckets_of(NodeId table) {
    // The index's keys buffer is its bucket array.
    return reinterpret_cast<const hashtable::Bucket*>(memory::buffer(hashtable::record(table)->keys)->head);
}

// The index's used buckets and their entries and hashes, as one number.
std::uint64_t index_checksum(NodeId table) {
    return hashtable::bucket_checksum({buckets_of(table), static_cast<std::size_t>(hashtable::record(table)->buckets)});
}

std::uint32_t add_name(NodeId table, std::string_view name) {
    // A spelling already in the table, in either list, returns its old id and adds no entry.
    return hashtable::find_or_add_symbol(table, name.data(), static_cast<std::int32_t>(name.size()), false);
}

}  // namespace

std::vector<std::uint8_t> make_plan(std::span<const std::string_view> before,
                                    std::span<const std::string_view> names, std::int32_t room) {
    const NodeId table = hashtable::create(room, nullptr, hashtable::Kind::words);  // the tool's, never freed
    for (const std::string_view name : before) add_name(table, name);
    const std::int32_t buckets = hashtable::record(table)->buckets;
    const std::uint64_t sum = index_checksum(table);
    const auto known = static_cast<std::uint32_t>(before.size());
    // The 64-bit checksum is split into low then high word.
    std::vector<std::uint32_t> words{known, static_cast<std::uint32_t>(buckets), static_cast<std::uint32_t>(sum),
                                     static_cast<std::uint32_t>(sum >> 32), static_cast<std::uint32_t>(names.size())};
    for (const std::string_view name : names) words.push_back(add_name(table, name));
    const hashtable::HashTable* t = hashtable::record(table);
    if (t->buckets != buckets) return {};  // the index grew: start-up enters them one by one
    // Cells at or past known are the spellings this plan adds.
    const auto total = static_cast<std::uint32_t>(memory::buffer(t->values)->used_bytes() / sizeof(Cell));
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(total - known) * plan_row);
    const auto* cells = reinterpret_cast<const Cell*>(memory::buffer(t->values)->head);
    const hashtable::Bucket* bucket = buckets_of(table);
    for (std::int32_t b = 0; b < buckets; ++b) {
        const auto entry = static_cast<std::uint32_t>(bucket[b].entry);
        // A bucket's entry is a 0-based cell index: with known = 10, the first new spelling is
        // entry 10 (id 11) and fills row 0.
        if (bucket[b].state != hashtable::state_used || entry < known) continue;
        std::uint32_t* row = &rows[(entry - known) * plan_row];
        row[0] = static_cast<std::uint32_t>(cells[entry].symbol_alias());
        row[1] = static_cast<std::uint32_t>(b);
        row[2] = bucket[b].hash;
    }
    words.insert(words.end(), rows.begin(), rows.end());
    // The words are copied out in host byte order, which enter_planned reads back the same way.
    std::vector<std::uint8_t> plan(words.size() * 4);
    std::memcpy(plan.data(), words.data(), plan.size());
    return plan;
}

bool enter_planned(std::span<const std::uint8_t> plan, std::span<const std::string_view> names,
                   std::span<SymbolId> ids) {
    // An empty table, a size that is not a multiple of 4, or a plan shorter than its head is
    // rejected.
    if (index_table == 0 || plan.size() % 4 != 0 || plan.size() < plan_head * 4) return false;
    const auto word = [&plan](std::size_t i) {  // read where it lies: the image's bytes are not aligned
        std::uint32_t w;
        std::memcpy(&w, plan.data() + 4 * i, 4);
        return w;
    };
    const std::size_t size = plan.size() / 4;
    const std::uint32_t known = word(0), buckets_planned = word(1);
    const std::size_t n = word(4);
    if (n != names.size() || ids.size() < n || size < plan_head + n) return false;
    const std::size_t fresh = (size - plan_head - n) / plan_row;
    const hashtable::HashTable* t = hashtable::record(index_table);
    // The plan only fits a table in exactly the state it was made from: same symbol count, same
    // bucket count, and room for every new entry below the upper limit.
    if (static_cast<std::uint32_t>(count()) != known || static_cast<std::uint32_t>(t->buckets) != buckets_planned ||
        size != plan_head + n + fresh * plan_row || t->occupied + static_cast<std::int64_t>(fresh) > t->upper)
        return false;
    const std::uint64_t sum = index_checksum(index_table);
    if (static_cast<std::uint32_t>(sum) != word(2) || static_cast<std::uint32_t>(sum >> 32) != word(3)) return false;
    // The new spellings take the next ids in the image's order; the rest
    // are the table's own.
    std::vector<const std::uint8_t*> texts;
    std::vector<std::int32_t> sizes;
    texts.reserve(fresh);
    sizes.reserve(fresh);
    // Ids must appear in order of first use. With known = 10, the ids 4, 11, 11, 12 give an
    // existing symbol, a new spelling, a repeat of it, and a second new spelling: two texts.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t id = word(plan_head + i);
        if (id == known + texts.size() + 1) {
            texts.push_back(reinterpret_cast<const std::uint8_t*>(names[i].data()));
            sizes.push_back(static_cast<std::int32_t>(names[i].size()));
        } else if (id == 0 || id > known + texts.size()) {
            return false;
        }
    }
    // Every row needs exactly one new spelling to name it.
    if (texts.size() != fresh) return false;
    const std::size_t rows = plan_head + n;
    const hashtable::Bucket* buckets = buckets_of(index_table);
    // All checks finish before anything is written, so a false return leaves the table as it was.
    for (std::size_t j = 0; j < fresh; ++j) {
        const std::size_t row = rows + j * plan_row;
        const auto alias = static_cast<std::int32_t>(word(row));
        // A row's bucket must be in range and still empty in the live index. Its alias must be -1
        // or a positive id earlier than its own id, known + j + 1.
        if (word(row + 1) >= buckets_planned || buckets[word(row + 1)].state != hashtable::state_empty ||
            alias == 0 || alias < -1 || (alias > 0 && static_cast<std::uint32_t>(alias) > known + j))
            return false;
    }
    const auto nodes = std::make_unique_for_overwrite<NodeId[]>(fresh);
    // Every new name string is allocated in one call before the symbol block grows.
    memory::alloc_byte_run(texts.data(), sizes.data(), static_cast<std::int32_t>(fresh), nodes.get());
    auto* cells = reinterpret_cast<Cell*>(buffer::grow_tail(symbol_block(), static_cast<std::int32_t>(fresh * sizeof(Cell))));
    // The record is looked up again after the allocations rather than reusing t.
    hashtable::HashTable* index = hashtable::record(index_table);
    auto* bucket = reinterpret_cast<hashtable::Bucket*>(memory::buffer(index->keys)->head);
    for (std::size_t j = 0; j < fresh; ++j) {
        const std::size_t row = rows + j * plan_row;
        cells[j].reset(TypeId::symbol);
        cells[j].set_symbol(static_cast<std::int32_t>(word(row)), 0, nodes[j]);
        // Each target bucket was checked to be empty, so it is overwritten directly with the
        // 0-based entry and the planned hash.
        bucket[word(row + 1)] = hashtable::Bucket{static_cast<std::int32_t>(known + j), word(row + 2), hashtable::state_used, 0, 0};
    }
    // Only empty buckets were filled, so occupied and count both rise by the number of new
    // spellings.
    index->occupied += static_cast<std::int32_t>(fresh);
    index->count += static_cast<std::int32_t>(fresh);
    // Every name, new or existing, gets the id the plan recorded for it.
    for (std::size_t i = 0; i < n; ++i) ids[i] = word(plan_head + i);
    return true;
}

// Reads only the plan for new spellings, but takes the alias of an existing id from the live
// table. Any malformed plan yields an empty vector.
std::vector<PlannedName> planned_names(std::span<const std::uint8_t> plan) {
    if (plan.size() % 4 != 0 || plan.size() < plan_head * 4) return {};
    std::vector<std::uint32_t> words(plan.size() / 4);
    // The words are copied out so they can be indexed without regard to the plan's alignment.
    std::memcpy(words.data(), plan.data(), plan.size());
    const std::uint32_t known = words[0];
    const std::size_t n = words[4];
    if (words.size() < plan_head + n) return {};
    const std::size_t fresh = (words.size() - plan_head - n) / plan_row;
    std::vector<PlannedName> planned(n);
    for (std::size_t i = 0; i < n; ++i) {
        const SymbolId id = words[plan_head + i];
        if (id == 0 || id > known + fresh) return {};
        // A new id's alias is the first word of its row: with known = 10 and id 12, that is row 1,
        // at word plan_head + n + 3.
        const auto alias = id <= known ? alias_of(id) : static_cast<std::int32_t>(words[plan_head + n + (id - known - 1) * plan_row]);
        // A non-positive alias means the spelling stands for itself.
        planned[i] = {id, alias > 0 ? static_cast<SymbolId>(alias) : id};
    }
    return planned;
}

namespace {

std::string_view utf8_name(const Cell& entry) {
    const SeriesBuffer* buf = memory::buffer(entry.symbol_utf8());
    return {reinterpret_cast<const char*>(buf->head), static_cast<std::size_t>(buf->tail - buf->head)};
}

// The two spellings compared by code point, folded to upper case unless op
// is one of the case-sensitive kinds.
std::int32_t compare_utf8(std::string_view na, std::string_view nb, CompareOp op) {
    // same is case-sensitive here as well as strict_equal and case_sort.
    const bool case_sensitive = op == CompareOp::strict_equal || op == CompareOp::case_sort ||
                                op == CompareOp::same;
    auto pa = reinterpret_cast<const std::uint8_t*>(na.data());
    auto pb = reinterpret_cast<const std::uint8_t*>(nb.data());
    const auto* ea = pa + na.size();
    const auto* eb = pb + nb.size();
    std::int32_t order = 0;
    while (order == 0 && pa < ea && pb < eb) {
        std::uint32_t ca = next_char(pa, ea), cb = next_char(pb, eb);
        if (!case_sensitive) {
            ca = case_folding::fold_char(ca, true);
            cb = case_folding::fold_char(cb, true);
        }
        order = (ca > cb) - (ca < cb);  // a plain difference of -2 would read as not comparable
    }
    // For example, "ab" against "abc" ends the loop with order 0, and only the second has bytes
    // left, giving -1.
    if (order == 0) order = (pa < ea) - (pb < eb);  // a prefix sorts first
    // Equality ops need no order, so any difference reads as 1.
    if (is_equality(op)) return order == 0 ? 0 : 1;
    return order;
}

}  // namespace

std::int32_t compare_names(SymbolId a, SymbolId b, CompareOp op) {
    return compare_utf8(name(a), name(b), op);
}

std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    // Only another symbol! is compared; anything else reports not_comparable.
    if (!value2->is(TypeId::symbol)) return not_comparable;
    return compare_utf8(utf8_name(*value1), utf8_name(*value2), op);
}

void init() {
    // compare is the only action symbol! registers.
    static constexpr registry::Registration r{TypeId::symbol, registry::table({
                                                  {Action::compare, compare},
                                              })};
    registry::register_type(r);
}

}  // namespace kiv::symbol
