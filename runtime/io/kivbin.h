// Kivbin, the binary form of values: the stream reader of the codec. A stream
// is the magic "KIVBIN", a version byte, a flags byte (bit 0 compact, bit 1
// LZ77-compressed body, bit 2 symbol table) and the body: counts, the symbol
// table, then one record per value, nested values after their container.
// Both encodings are read; a reference path names a value decoded earlier,
// counted from the target block. The writers are kivbin_encode.h.
#pragma once

#include "runtime/core/cell.h"
#include "runtime/datatypes/symbol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kiv::kivbin {

inline constexpr std::uint8_t flag_compact = 0x01;
inline constexpr std::uint8_t flag_compressed = 0x02;
inline constexpr std::uint8_t flag_symbols = 0x04;

// Deepest nesting of containers a stream may hold.
inline constexpr int max_depth = 4096;

// Appends the values of the stream's records to target (a block). Raises
// script invalid-data with input (when not null) for data that is not a
// Kivbin stream or whose compressed body is corrupt; script kb-invalid-record
// with the 1-based byte position of a bad read (counted in the uncompressed
// stream); access no-codec with the datatype for a type that has no record.
void decode(const std::uint8_t* data, std::size_t length, const Cell& target, const Cell* input);

// The number of names in the symbol table of a stream that is not
// compressed, read from its counts; 0 for any other stream (no table,
// compressed, too short to say).
std::int32_t symbol_count(const std::uint8_t* data, std::size_t length);

// The names of that symbol table, in order (views into data); empty when
// symbol_count is 0 or the table does not fit the stream.
std::vector<std::string_view> symbol_names(const std::uint8_t* data, std::size_t length);

// decode for the boot image, whose records may also be definitions (0xC4: a
// word, then the value it is set to, neither left in target; 0xC5: fields
// of the object of a root value by index, each with its value; 0xC6:
// global words by name, each with its value), words bound to
// the context of root value c (the c-th value appended by this stream), and
// routines by name; reference paths start at the first value appended, and
// objects keep their class ids (later classes come after them). An object's
// change handlers are installed once the last record has set its fields.
// Returns the root base: how many values target held before.
std::int32_t decode_boot(const std::uint8_t* data, std::size_t length, const Cell& target);

// decode_boot for an image whose bytes stay where they are for the life of
// the process (the program's own), into a target that lasts as long (the
// root block): the function bodies that the image marks self-contained are
// left pending (function.h) and decoded at their first read, from these
// bytes, against the target's values. Its symbols, then its global words,
// are entered in bulk as plan says (symbol::enter_planned,
// context::enter_planned_globals) when the plan fits the tables.
struct ImagePlan {
    std::span<const std::uint8_t> symbols;
    std::span<const std::uint8_t> globals;
};
std::int32_t decode_lasting_boot(const std::uint8_t* data, std::size_t length, const Cell& target,
                                 ImagePlan plan = {});

// For the image maker: decodes the image as decode_lasting_boot (with no
// plan, from a copy of its bytes) and returns the symbol of each global word
// it names, in the order it first names them: the order in which start-up
// gives the global context the words it lacks.
std::vector<symbol::SymbolId> global_words_named(const std::uint8_t* data, std::size_t length, const Cell& target);

}  // namespace kiv::kivbin
