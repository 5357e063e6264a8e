// Kivbin writers: one value and everything reachable from it become a stream
// (the reader is kivbin.h). Series, contexts, objects and functions met a
// second time are written as references to where they were first written, so
// shared structure and cycles come back as they were. Nothing is allocated in
// the language heap while a value is walked; only the result binary is.
#pragma once

#include "runtime/core/cell.h"

#include <cstdint>
#include <vector>

namespace kiv::kivbin {

struct EncodeOptions {
    // The compact encoding (bytes and varints) instead of the fixed one
    // (32-bit words).
    bool compact = true;
    // Writes each value of the block given, from its head, as a top-level
    // record (the root count is their number) instead of the block itself as
    // one record. A reference path then starts at the value's index among
    // them, as the reader resolves paths from its target block.
    bool spread = false;
};

// The stream of value: magic "KIVBIN", version 2, the flags, root count and
// payload length, the symbol table when any symbol was written, then the
// records. Raises access no-codec with the datatype for a value that has no
// record (triple!, routine!, handle!, port!, event!, an op! or function! of
// native code) and internal too-deep past the reader's nesting limit.
std::vector<std::uint8_t> encode(const Cell& value, const EncodeOptions& options = {});

// The boot image of the global context as it stands (compact, with a
// symbol table, version 1): root value 0 is a block of the global words in their
// order; then each object that the global words reach, as a record without
// its values, and each function they reach in full, every word bound to one
// of these written with the root index of its owner; then the values that
// paths may name; then the definitions, each value in place or as a copy
// of a root value: one record (0xC5) per object of its fields' values by
// index, then one (0xC6) of the global words' by name. Raises access
// no-codec for a value that has no record, or internal no-cycle for
// functions whose records would each name the other.
std::vector<std::uint8_t> encode_boot();

// The image of what a layer's top level added to a runtime already booted
// (make_boot_image --values), in the boot image's form: root value 0 is the
// block of the global words given (each made at load, unset ones left so),
// the objects and functions their values
// reach follow, then the values paths may name, then each block of after,
// last, for the loader to evaluate; then the definitions. Object classes
// from first_new_class on are written as new classes (-2 - k), which the
// reader makes anew, as the runtime it loads into has made classes of its
// own since. The values must not reach objects, functions or series of the
// runtime below (the caller checks it): words bound to its global context
// are written by name. Raises as encode_boot does.
std::vector<std::uint8_t> encode_boot_delta(const std::vector<Cell>& words, const std::vector<Cell>& after,
                                            std::int32_t first_new_class);

// encode into a new binary! at out (out must not lie in a series buffer).
void encode_to_binary(const Cell& value, bool compact, Cell& out);

}  // namespace kiv::kivbin
