// function! and routine!: a spec block, a context holding one word per
// argument, refinement and local (its values live on the argument stack during
// a call), and a 5-cell extra block with the body and any native code. The
// spec checker and the local collection of `function` live here; calling the
// values is the interpreter's business. Routines wrap C++ functions.
#pragma once

#include "runtime/core/cell.h"
#include "runtime/datatypes/registry.h"
#include "runtime/core/memory.h"

#include <cstdint>
#include <string_view>

namespace kiv::function {

// Cells of the extra block (word 3). Unused cells read unset!.
inline constexpr std::int32_t extra_cells = 5;
inline constexpr std::int32_t extra_body = 0;    // block! body, or none, or a pending body's pair! or object!
inline constexpr std::int32_t extra_spec = 1;    // a pending spec's pair!; then the evaluator's call shape
inline constexpr std::int32_t extra_code = 2;    // integer! routine-table id, or unset
inline constexpr std::int32_t extra_op = 3;      // the function behind an op! made from it
inline constexpr std::int32_t extra_code2 = 4;   // integer! second code id, or unset; a waiting copy's block

// Registers function! (type 24, parent context!).
void init();

// Checks the spec from its head; returns the header flags its attribute
// block asks for (trace, no-trace). Raises script error bad-func-def with the
// offending cell, dup-vars for a word named twice, invalid-type-spec for a
// bad type block entry.
std::uint32_t validate_spec(const Cell& spec);
// The trace flags of a spec that validate_spec has accepted, read from its
// attribute block alone (the types it names need not have values yet).
std::uint32_t trace_flags(const Cell& spec);
// For `function`: adds the body's set-words and loop words not already in the
// spec after /local (added when missing); /extern and its words are cut from
// the spec. spec must be a copy the caller owns. collected becomes the block
// of the words found. Raises bad-func-extern for a stray cell with /extern.
void collect_locals(Cell& spec, const Cell& body, Cell& collected);
// Makes out a function!: the spec (copied when its head is not 0), a deep
// copy of body (or none when body is null), the context ctx or, when 0, a new
// one made from the spec and bound into the body; code and code2 are
// routine-table ids or 0. Returns the context node. out must not lie in a
// series buffer.
NodeId make_at(Cell& out, const Cell& spec, const Cell* body, NodeId ctx, std::int32_t code,
               std::int32_t code2, std::uint32_t flags);
// validate_spec and make_at with a new context: the function `func` and its
// kin make. With again (a spec the caller did not make, which may be met
// again), a spec made again unchanged, of words, refinements and strings
// alone, is not checked again, and the function shares the word list and
// the call shape of one made from it before.
void make_checked(Cell& out, const Cell& spec, const Cell& body, bool again);
// Makes out a copy of the function! fn for the object context outer: fn's
// body cloned deeply and bound to outer (`self` included), then to the
// copy's own context, made from fn's spec; the spec and the trace flags are
// shared, native code ids are not. A function without a body raises script
// error bad-func-def with fn. out must not lie in a series buffer.
void rebind_at(Cell& out, const Cell& fn, NodeId outer);
// 1 for /local plus the word! cells after it, from start in the spec; with
// flag, -1 when the spec has no /local (0 without flag).
std::int32_t count_locals(NodeId spec, std::int32_t start, bool flag);
// Address of cell index of fn's extra block (valid until the next allocation).
// The body cell is decoded first when it is still pending.
Cell* extra_cell(const Cell& fn, std::int32_t index);

// A body the loader of the program's image left for its first use: the body
// cell holds a pair! naming where its record lies until something reads it
// through extra_cell (the calls read it in place, and come here when they
// find no block). The pair holds no reference, so the collector needs no case
// for it. The loader names the routine that decodes such a body into its cell.
using BodyDecoder = void (*)(NodeId extra);
void set_body_decoder(BodyDecoder decode);
inline bool body_pending(const Cell& body) { return body.is(TypeId::pair); }

// A copy of a method may wait too (object.cpp copies a prototype's
// methods so): its body cell holds the object! it belongs to and cell
// extra_code2 the block! its body is filled from, both held for the
// collector. The object module names the routine that fills the body.
using CopyDecoder = void (*)(const Cell& fn);
void set_copy_decoder(CopyDecoder decode);
inline bool copy_pending(const Cell& body) { return body.is(TypeId::object); }

// The context of the function! or routine! fn: word 1 of its cell. A copy
// made waiting has none there (word 1 is 0): its context is made with its
// body, and cell extra_code2 of its extra block holds the copy with it then
// (waiting_context fills one still waiting). Every reader of a function's
// context reads it here.
NodeId waiting_context(const Cell& fn);
inline NodeId context_of(const Cell& fn) {
    const NodeId ctx = fn.code_entry();
    if (ctx != 0) [[likely]] return ctx;
    const Cell& held = reinterpret_cast<const Cell*>(memory::buffer(fn.code_extra())->head)[extra_code2];
    return held.is(TypeId::function) ? held.code_entry() : waiting_context(fn);
}

// The spec of such a function, native or action may wait too: its block is
// an empty one until its first use, and cell extra_spec of the extra block
// holds the pair! of its record meanwhile. Every reader of the spec of one
// of them (or of an op! made from one) takes its node from spec_node, which
// fills the block first; the boot image's routines wait alike. The decoder fills the
// block given (left empty until then) and sets the cell to unset.
using SpecDecoder = void (*)(NodeId extra, NodeId spec);
void set_spec_decoder(SpecDecoder decode);
NodeId spec_node(const Cell& fn);

// make function!: a block of a spec block and a body block; else script
// error bad-func-def with the argument.
Cell* make(Cell* proto, Cell* spec, TypeId type);
// reflect: spec, body (shared), words (a new block of bound words); anything
// else raises internal error not-done.
Cell* reflect(Cell* value, Cell* field);
std::int32_t form(Cell* value, NodeId out, Cell* arg, std::int32_t part);
// "func " spec body, or "func " spec " none" without a body.
std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell* arg,
                  std::int32_t part, std::int32_t indent);
// Same type only: equality and sort kinds order the extra blocks; else -2.
std::int32_t compare(Cell* value1, Cell* value2, CompareOp op);

}  // namespace kiv::function

namespace kiv::routine {

// Native code behind a routine! (or a function! with compiled code): reads
// its arguments from args, one cell per context word in spec order, and
// leaves its result in args[0].
using Code = void (*)(Cell* args);
// The same for a host's code (embed.h): also given the datum it was entered with.
using HostCode = void (*)(Cell* args, const void* data);
// A routine's whole work done in place, as code does it, for a routine that
// never raises, runs no code and changes nothing but args[0]: compiled code
// calls it with no frame, where nothing could see one. Returns true, or
// false having done nothing for a case the call must raise in.
using Leaf = bool (*)(Cell* args);
// One entry of the routine table: code, or host code with its datum.
struct Entry {
    const char* name;
    Code code;
    HostCode host = nullptr;
    const void* data = nullptr;
    Leaf leaf = nullptr;

    void call(Cell* args) const {
        if (host != nullptr) host(args, data);
        else code(args);
    }
};
// Enters code in the routine table under name, the word its library source
// gives it (`quit-return: make-routine 'quit-return [status]`); returns its
// id (1-based), kept as an integer! in the value's extra block. A name entered
// twice keeps its first code and id.
std::int32_t add(const char* name, Code code);
std::int32_t add_host(const char* name, HostCode code, const void* data);
// Gives the routine id its leaf (see Leaf).
void set_leaf(std::int32_t id, Leaf leaf);
// The id of the routine entered under name, or 0.
std::int32_t find(std::string_view name);
// The entry of id, or null when id names no entry.
const Entry* entry(std::int32_t id);

// Registers routine! (type 29, parent function!).
void init();
// Makes out a routine!: a context from the spec (not bound), the body shared
// (or none), code ids code and code2, header bit 15 with flag and the arity
// (word! cells of the spec) in bits 25-29. out must not lie in a series buffer.
void make_at(Cell& out, const Cell& spec, const Cell* body, std::int32_t code,
             std::int32_t code2, bool flag);
// The arity make_at gives a routine of spec (its word! cells, at most 31).
std::uint32_t arity_of(const Cell& spec);
// make_at with no body, flag off and code2 0, over a context made already
// for the spec (its words) and the spec's node: the boot image's routines,
// whose specs wait for their first read (function::spec_node).
void make_over(Cell& out, NodeId ctx, NodeId spec, std::uint32_t arity, std::int32_t code);
// The arity kept in the header.
inline std::int32_t get_arity(const Cell& value) {
    return static_cast<std::int32_t>(value.routine_arity());
}

std::int32_t form(Cell* value, NodeId out, Cell* arg, std::int32_t part);
// "routine " spec body.
std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell* arg,
                  std::int32_t part, std::int32_t indent);

}  // namespace kiv::routine
