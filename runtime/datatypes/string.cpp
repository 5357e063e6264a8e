// Text buffers: unit access, widening and the append, store, insert and
// concatenate writers. Buffers are reached through their node again after any
// call that may grow or widen them; a raw pointer never survives one.
#include "runtime/datatypes/string.h"

#include "runtime/core/assert.h"
#include "runtime/core/buffer.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string_actions.h"
#include "runtime/core/runtime_error.h"
#include "runtime/text/unicode.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kiv::string {

void bad_unit() {
    runtime::report_runtime_error(runtime::error_no_switch, KIV_CALLER_ADDRESS());
}

namespace {

// Writes cp at p in the width of unit and truncates it to that width, so the caller must widen the
// buffer first: 0x1F600 written with unit 2 would keep only 0xF600. The 2- and 4-byte cases go
// through memcpy, so p needs no alignment.
void put_char(std::uint8_t* p, std::uint32_t unit, std::uint32_t cp) {
    switch (unit) {
    case 1: *p = static_cast<std::uint8_t>(cp); break;
    case 2: {
        const std::uint16_t u = static_cast<std::uint16_t>(cp);
        std::memcpy(p, &u, 2);  // little-endian host: low byte first
        break;
    }
    case 4: std::memcpy(p, &cp, 4); break;
    default: bad_unit();
    }
}

// Unit that rule B (store at a position) needs for cp in a buffer of unit.
std::uint32_t unit_to_store(std::uint32_t unit, std::uint32_t cp) {
    // Stores keep 0-255 in 1-byte units, unlike append_char's 0-127. For example, 0xE9 in a unit-1
    // buffer returns 1, 0x3A9 returns 2 and 0x1F600 returns 4. The result is never narrower than
    // unit, so widen_to gets either a no-op or a real widening.
    if (cp > 0xFFFF) return 4;
    if (cp > 0xFF && unit < 2) return 2;
    return unit;
}

std::int32_t units_of(const SeriesBuffer* buf) {
    // Whole units in use, counted from the buffer's first unit rather than the cell's head: 6 used
    // bytes of unit 2 give 3.
    return static_cast<std::int32_t>(buf->used_bytes() / static_cast<std::int32_t>(buf->unit()));
}

// Makes room for at least need units from the first unit; returns the buffer.
SeriesBuffer* ensure_units(NodeId node, std::int32_t need) {
    SeriesBuffer* buf = memory::buffer(node);
    const std::int32_t unit = static_cast<std::int32_t>(buf->unit());
    // Computed in 64 bits, so a large unit count times 4 cannot wrap before it is compared with
    // the buffer's end.
    const std::int64_t need_bytes = static_cast<std::int64_t>(need) * unit;
    while (buf->head + need_bytes > buf->data_end()) {
        // Each round grows to the larger of twice the needed bytes and twice the current size,
        // capped at 0x7FFFFFF0. For example, 10 units of 2 bytes (20 bytes) in a 16-byte buffer
        // grow it to 40 bytes. buf is replaced by the buffer copy_series returns, so the loop
        // tests the new one.
        const std::int64_t grown = std::max<std::int64_t>(need_bytes * 2, buf->size * 2LL);
        buf = memory::copy_series(buf, static_cast<std::int32_t>(std::min<std::int64_t>(grown, 0x7FFFFFF0)));
    }
    return buf;
}

std::int32_t clamped_head(const Cell& text) {
    // The head is clamped into [0, length] without touching the cell: a head of -2 reads as 0, and
    // a head of 9 in 4 units reads as 4.
    const std::int32_t len = length_from_start(text);
    return std::clamp(text.series_head(), 0, len);
}

}  // namespace

// --- Accessors ----------------------------------------------------------------------

std::uint8_t* head_pointer(Cell& text) {
    SeriesBuffer* buf = memory::buffer(text.series_node());
    const std::int32_t len = units_of(buf);
    // A head past the tail is written back to the cell, so later calls see the same position. A
    // negative head is only read as 0 and stays as it is in the cell.
    if (text.series_head() > len) text.set_series_head(len);
    const std::int32_t h = std::max(text.series_head(), 0);
    // The head index is scaled by the unit: head 3 in a unit-2 buffer is 6 bytes in.
    return buf->head + static_cast<std::ptrdiff_t>(h) * buf->unit();
}

// The tail is read through the node on every call, so it matches the buffer as it is now.
std::uint8_t* tail_pointer(const Cell& text) { return memory::buffer(text.series_node())->tail; }

std::int32_t length_from_head(Cell& text) {
    const std::int32_t len = length_from_start(text);
    // The clamp is the same as in head_pointer. Length 5 with head 7 sets the head to 5 and
    // returns 0; head -2 returns 5 and leaves the cell's head negative.
    if (text.series_head() > len) text.set_series_head(len);
    return len - std::max(text.series_head(), 0);
}

std::string utf8_of(const Cell& text) {
    // Works on a copy because length_from_head may rewrite the head, and the caller's cell is
    // const. Each unit is then read by index and encoded on its own, as 1 to 4 UTF-8 bytes.
    Cell t = text;
    const std::int32_t first = std::max(t.series_head(), 0);
    const std::int32_t end = first + length_from_head(t);
    std::string out;
    std::uint8_t bytes[4];
    for (std::int32_t i = first; i < end; ++i) {
        const int n = unicode::encode_utf8_char(get_char_at_index(t, i), bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    return out;
}

std::int32_t length_from_start(const Cell& text) { return units_of(memory::buffer(text.series_node())); }

// A negative head is never at the tail, even in an empty buffer, because it is compared with a
// length of at least 0.
bool at_tail_q(const Cell& text) { return text.series_head() >= length_from_start(text); }

// Indexes outside [0, units) give 0, so a 0 result does not tell a stored NUL from a miss.
std::uint32_t get_char_at_index(const Cell& text, std::int32_t index) {
    const SeriesBuffer* buf = memory::buffer(text.series_node());
    if (index < 0 || index >= units_of(buf)) return 0;  // never read outside the buffer
    return get_char(buf->head + static_cast<std::ptrdiff_t>(index) * buf->unit(), buf->unit());
}

std::int32_t find_char(Cell& text, std::uint32_t cp) {
    // head_pointer may first clamp the cell's head to the tail. The loop then starts there, and i
    // counts from the head: a match at unit 5 with head 2 returns 3.
    const std::uint8_t* p = head_pointer(text);
    const SeriesBuffer* buf = memory::buffer(text.series_node());
    const std::uint32_t unit = buf->unit();
    for (std::int32_t i = 0; p < buf->tail; p += unit, ++i)
        if (get_char(p, unit) == cp) return i;
    return -1;
}

// --- Makers -------------------------------------------------------------------------

void make_at(Cell& cell, std::int32_t capacity) { make_at_unit(cell, capacity, 1); }

void make_at_unit(Cell& cell, std::int32_t capacity, std::uint32_t unit) {
    // An unknown unit size is reported before anything is allocated.
    if (unit != 1 && unit != 2 && unit != 4) bad_unit();
    cell.reset(TypeId::unset);  // the collector sees a valid cell until the buffer exists
    // The capacity is raised to at least 1, so a request for 0 still makes a buffer with room for
    // one unit.
    const NodeId node = memory::alloc_series(std::max(capacity, 1), unit, 0);
    cell.set_series_node(node);
    cell.set_type(TypeId::string);
}

void reset(Cell& text) {
    SeriesBuffer* buf = memory::buffer(text.series_node());
    // The tail is moved to the head, leaving no units, so the unit bits can be set to 1 without
    // converting anything. This narrows the buffer back to one byte per unit.
    buf->tail = buf->head;
    buf->flags = (buf->flags & ~memory::unit_mask) | 1u;
    memory::touch_data(buf);
    text.set_series_head(0);
}

void truncate_buffer(NodeId node, std::int32_t n) {
    SeriesBuffer* buf = memory::buffer(node);
    // Only ever shortens. A negative n, or an n at or past the length, leaves the buffer as it is;
    // 5 units with n 3 keep the first 3.
    if (n < 0 || units_of(buf) <= n) return;
    buf->tail = buf->head + static_cast<std::ptrdiff_t>(n) * buf->unit();
    memory::touch_data(buf);
}

// --- Writers ------------------------------------------------------------------------

void widen_to(NodeId node, std::uint32_t new_unit) {
    SeriesBuffer* buf = memory::buffer(node);
    const std::uint32_t unit = buf->unit();
    // Nothing is done when new_unit is not wider. Callers can therefore pass the unit a code point
    // needs without checking the current unit first.
    if (new_unit <= unit) return;
    // Three conversions exist. Any other pair, such as a target unit of 3, reaches bad_unit. The
    // converters' return value is not kept here; the unit is checked again through the node.
    if (unit == 1 && new_unit == 2) unicode::widen_1_to_2(buf);
    else if (unit == 1 && new_unit == 4) unicode::widen_1_to_4(buf);
    else if (unit == 2 && new_unit == 4) unicode::widen_2_to_4(buf);
    else bad_unit();
    memory::touch_data(node);
    KIV_ASSERT(memory::buffer(node)->unit() == new_unit, "widening sets the new unit");
}

void append_char(NodeId node, std::uint32_t cp) {
    const std::uint32_t unit = memory::buffer(node)->unit();
    // Append widens unit 1 from 128 up, not from 256. 0xE9 in a unit-1 buffer widens it to 2, and
    // 0x1F600 widens it to 4. A unit-2 buffer widens only above 0xFFFF.
    if (unit == 1 && cp > 127) widen_to(node, cp > 0xFFFF ? 4 : 2);
    else if (unit == 2 && cp > 0xFFFF) widen_to(node, 4);
    // The unit is read again because the widening above changed it. grow_data_tail may move the
    // buffer, so p is only taken from its result.
    const std::uint32_t now = memory::buffer(node)->unit();
    std::uint8_t* p = buffer::grow_data_tail(node, static_cast<std::int32_t>(now));
    put_char(p, now, cp);
}

void append_nul_text(NodeId node, const char* bytes) {
    // strlen stops at the first NUL. Each byte is appended as one code point and is not decoded as
    // UTF-8: byte 0xC3 becomes code point 0xC3.
    append_bytes(node, reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::int32_t>(std::strlen(bytes)));
}

void append_bytes(NodeId node, const std::uint8_t* bytes, std::int32_t n) {
    if (n <= 16 && memory::buffer(node)->unit() == 1) {  // a short run (a number's digits) checked in one pass
        std::uint8_t high = 0;
        // OR-ing every byte gives a value below 128 only when each byte is ASCII. Such a run goes
        // in with one growth and one memcpy, and an empty run grows nothing.
        for (std::int32_t i = 0; i < n; ++i) high |= bytes[i];
        if (high < 128) {
            if (n > 0) std::memcpy(buffer::grow_data_tail(node, n), bytes, static_cast<std::size_t>(n));
            return;
        }
    }
    for (std::int32_t i = 0; i < n;) {
        // The run the buffer's unit takes as it is goes in one growth.
        const std::uint32_t unit = memory::buffer(node)->unit();
        std::int32_t end = i;
        // In unit 1 a run covers the bytes below 128. A wider buffer takes every remaining byte in
        // one run, since any byte value fits 2 or 4 bytes.
        if (unit == 1) while (end < n && bytes[end] < 128) ++end;
        else end = n;
        // A byte from 128 up in a unit-1 buffer goes through append_char, which widens the buffer
        // to 2. The next round then sees unit 2 and takes the rest in one run. For example,
        // "ab\xE9c" copies "ab", widens at 0xE9, then writes "c" as a 2-byte unit.
        if (end == i) {
            append_char(node, bytes[i++]);  // widens the buffer
            continue;
        }
        // The growth may move the buffer. p comes from this call and is used up before the next
        // round grows it again.
        std::uint8_t* p = buffer::grow_data_tail(node, (end - i) * static_cast<std::int32_t>(unit));
        if (unit == 1) std::memcpy(p, bytes + i, static_cast<std::size_t>(end - i));
        else for (std::int32_t k = i; k < end; ++k, p += unit) put_char(p, unit, bytes[k]);
        i = end;
    }
}

void append_utf8(NodeId node, const char* utf8, std::int32_t n) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8);
    const std::uint8_t* end = p + n;
    // When any byte is 128 or more, the loop below decodes one sequence at a time. Each decoded
    // code point may widen the buffer as it is appended.
    if (std::all_of(p, end, [](std::uint8_t c) { return c < 128; }))  // ASCII (most names): its bytes are its characters
        return append_bytes(node, p, n);
    while (p < end) {
        std::int32_t cp = 0;
        // decode_utf8_char returns the position past the sequence it read and a negative cp for a
        // malformed one; the next line turns that into U+FFFD.
        p = unicode::decode_utf8_char(p, end, &cp);
        append_char(node, cp < 0 ? 0xFFFDu : static_cast<std::uint32_t>(cp));  // runtime text is valid; never drop a character
    }
}

void poke_char(NodeId node, std::int32_t index, std::uint32_t cp) {
    // Widens by the store rule, so 0-255 stays in a unit-1 buffer. The buffer is fetched again
    // afterwards because widening may have replaced it.
    widen_to(node, unit_to_store(memory::buffer(node)->unit(), cp));
    SeriesBuffer* buf = memory::buffer(node);
    KIV_ASSERT(index >= 0 && index < units_of(buf), "poke_char stores over an existing unit");
    // The buffer is stamped before the unit is overwritten. The index must already lie inside the
    // units, so the length never changes here.
    memory::touch_data(buf);
    put_char(buf->head + static_cast<std::ptrdiff_t>(index) * buf->unit(), buf->unit(), cp);
}

void store_char_at(NodeId node, std::int32_t index, std::uint32_t cp) {
    KIV_ASSERT(index >= 0, "store position");
    // The buffer is widened before ensure_units, so the room is measured in the final unit size.
    widen_to(node, unit_to_store(memory::buffer(node)->unit(), cp));
    // index may lie past the tail: ensure_units makes room for index + 1 units. For example,
    // storing at 5 in 3 units moves the tail to 6 units.
    SeriesBuffer* buf = ensure_units(node, index + 1);
    const std::uint32_t unit = buf->unit();
    std::uint8_t* p = buf->head + static_cast<std::ptrdiff_t>(index) * unit;
    put_char(p, unit, cp);
    // The tail moves only forward, so storing over an existing unit keeps the length.
    if (p + unit > buf->tail) buf->tail = p + unit;
    memory::touch_data(buf);
}

void insert_char_at(NodeId node, std::int32_t index, std::uint32_t cp) {
    widen_to(node, unit_to_store(memory::buffer(node)->unit(), cp));
    const std::uint32_t unit = memory::buffer(node)->unit();
    // Growing the tail by one unit first gives room for the shift. len is therefore the length
    // before the insert.
    buffer::grow_data_tail(node, static_cast<std::int32_t>(unit));
    SeriesBuffer* buf = memory::buffer(node);
    const std::int32_t len = units_of(buf) - 1;
    // The index is clamped to [0, old length]: -3 inserts at the front and 99 at the tail.
    index = std::clamp(index, 0, len);
    std::uint8_t* p = buf->head + static_cast<std::ptrdiff_t>(index) * unit;
    // The units from index move up one place; the ranges overlap, hence memmove. Inserting 'x' at
    // 1 in "abc" gives "axbc".
    std::memmove(p + unit, p, static_cast<std::size_t>(len - index) * unit);
    put_char(p, unit, cp);
}

void remove_at(const Cell& text, std::int32_t index, std::int32_t count) {
    SeriesBuffer* buf = memory::buffer(text.series_node());
    const std::int32_t len = units_of(buf);
    // Nothing is removed for an index outside the units or a count below 1.
    if (index < 0 || index >= len || count < 1) return;
    // The count is clamped to the units after index: 5 units, index 3 and count 10 remove 2.
    count = std::min(count, len - index);
    const std::uint32_t unit = buf->unit();
    std::uint8_t* p = buf->head + static_cast<std::ptrdiff_t>(index) * unit;
    std::memmove(p, p + static_cast<std::ptrdiff_t>(count) * unit,
                 static_cast<std::size_t>(len - index - count) * unit);
    buf->tail -= static_cast<std::ptrdiff_t>(count) * unit;
    memory::touch_data(buf);
}

void move_chars(Cell& source, Cell& target, std::int32_t count) {
    // The count is clamped to the source's units from its head. Both heads are clamped, so a head
    // past the tail works at the tail.
    count = std::min(count, length_from_head(source));
    const std::int32_t from = clamped_head(source);
    const std::int32_t to = clamped_head(target);
    // Each code point is read from the source by index and inserted at the next target position.
    // Inserting may widen or move the target's buffer, so no pointer is kept across it.
    for (std::int32_t i = 0; i < count; ++i)
        insert_char_at(target.series_node(), to + i, get_char_at_index(source, from + i));
    // The source's units are removed only after every one has been read. For example, "abcd" at
    // head 1 moving 2 into "xy" at head 0 gives "bcxy" and "ad".
    remove_at(source, from, count);
}

namespace {

// Where concatenate writes: count units into the target's buffer at pos, its
// length len becoming end.
struct ConcatPlace {
    // count is at least 1 and pos lies in [0, len]. For append and insert, end is len + count; for
    // overwrite it is max(len, pos + count).
    std::int32_t count, pos, len, end;
    ConcatMode mode;
};

// concatenate's write of the units at from (of unit su) into tbuf, grown for
// them, as at names.
inline void write_units(SeriesBuffer* tbuf, const ConcatPlace& at, const std::uint8_t* from, std::uint32_t su) {
    const std::uint32_t tu = tbuf->unit();
    // tbuf must already have room for at.end units at its unit size tu.
    std::uint8_t* dst = tbuf->head + static_cast<std::ptrdiff_t>(at.pos) * tu;
    // An insert first shifts the len - pos units at pos up by count, opening the gap that the copy
    // then fills.
    if (at.mode == ConcatMode::insert)
        std::memmove(dst + static_cast<std::ptrdiff_t>(at.count) * tu, dst,
                     static_cast<std::size_t>(at.len - at.pos) * tu);
    // With equal widths the bytes move as they are. Otherwise each source unit is read at its own
    // width and written at the target's.
    if (su == tu) {
        std::memmove(dst, from, static_cast<std::size_t>(at.count) * tu);
    } else {
        KIV_ASSERT(su < tu, "the target is at least as wide as the source");
        for (std::int32_t i = 0; i < at.count; ++i)
            put_char(dst + static_cast<std::ptrdiff_t>(i) * tu, tu,
                     get_char(from + static_cast<std::ptrdiff_t>(i) * su, su));
    }
    // The tail is set to at.end in every mode. For example, an overwrite of 4 units at 3 in 5
    // units gives 7.
    tbuf->tail = tbuf->head + static_cast<std::ptrdiff_t>(at.end) * tu;
    memory::touch_data(tbuf);
}

// concatenate of a text's units from sh into its own buffer: they are copied
// aside first, as the growth and the gap may move them.
__attribute__((noinline)) void concatenate_aside(NodeId node, std::int32_t sh, const ConcatPlace& at) {
    const SeriesBuffer* const b = memory::buffer(node);
    const std::uint32_t su = b->unit();
    // s points into the buffer that ensure_units may copy, and an insert's gap may shift the very
    // units s covers. The units are therefore copied into a vector before either happens, as when
    // a text is inserted into itself at its head.
    const std::uint8_t* const s = b->head + static_cast<std::ptrdiff_t>(sh) * su;
    const std::vector<std::uint8_t> aside(s, s + static_cast<std::ptrdiff_t>(at.count) * su);
    write_units(ensure_units(node, at.end), at, aside.data(), su);
}

}  // namespace

void concatenate(Cell& target, const Cell& source, std::int32_t limit, std::int32_t offset,
                 bool keep_width, ConcatMode mode) {
    // The source is copied so that a symbol can be re-pointed at its name string without touching
    // the caller's cell.
    Cell src = source;
    if (src.is(TypeId::symbol)) {  // a symbol stands for its name string
        KIV_ASSERT(src.symbol_name_string() != 0, "symbol name string made before use");
        src.reset(TypeId::string);
        src.set_series_node(source.symbol_name_string());
    }
    const NodeId tnode = target.series_node();
    const NodeId snode = src.series_node();
    const std::uint32_t su0 = memory::buffer(snode)->unit();
    const std::uint32_t tu0 = memory::buffer(tnode)->unit();
    // When the source is wider, the target is widened to match. When the target is wider, the
    // source is widened only without keep_width. Otherwise write_units widens unit by unit. A
    // unit-1 target given a unit-2 source becomes unit 2.
    if (tu0 < su0) widen_to(tnode, su0);
    else if (su0 < tu0 && !keep_width) widen_to(snode, tu0);

    // The source's units from its head (clamped to its units), or limit of them.
    const SeriesBuffer* const sbuf = memory::buffer(snode);
    const std::int32_t slen = units_of(sbuf);
    // The source head is clamped into its units. Source "hello" at head 1 with limit 2 gives count
    // 2, the units "el".
    const std::int32_t sh = std::clamp(src.series_head(), 0, slen);
    ConcatPlace at;
    at.count = slen - sh;
    if (limit >= 0 && limit < at.count) at.count = limit;
    // With nothing to copy, the target is neither grown nor stamped.
    if (at.count <= 0) return;

    at.mode = mode;
    at.len = units_of(memory::buffer(tnode));
    // Append writes at the tail. Insert and overwrite start at the target's clamped head plus
    // offset, clamped again: head 2 with offset 10 in 5 units gives 5.
    at.pos = mode == ConcatMode::append ? at.len
                                        : std::clamp(std::clamp(target.series_head(), 0, at.len) + offset, 0, at.len);
    // For 5 target units, pos 3 and count 4, overwrite ends at 7 and insert at 9.
    at.end = mode == ConcatMode::overwrite ? std::max(at.len, at.pos + at.count) : at.len + at.count;
    // Source and target share a buffer, so the source units are copied aside before anything grows
    // or shifts.
    if (snode == tnode) return concatenate_aside(tnode, sh, at);
    SeriesBuffer* const tbuf = ensure_units(tnode, at.end);
    const SeriesBuffer* const from = memory::buffer(snode);  // the growth may have moved it
    write_units(tbuf, at, from->head + static_cast<std::ptrdiff_t>(sh) * from->unit(), from->unit());
}

void overwrite(Cell& target, const Cell& source, std::int32_t limit, std::int32_t offset,
               bool keep_width) {
    concatenate(target, source, limit, offset, keep_width, ConcatMode::overwrite);
}

// --- Hexadecimal text ---------------------------------------------------------------

const char* byte_to_hex(std::uint8_t byte) {
    static char out[3];
    static constexpr char digits[] = "0123456789ABCDEF";
    // The high nibble comes first: 0x3C gives "3C". The result lives in one static buffer, so the
    // next call overwrites it.
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 15];
    out[2] = '\0';
    return out;
}

const char* to_hex(std::int32_t value, bool trim) {
    static char out[9];
    static constexpr char digits[] = "0123456789ABCDEF";
    out[8] = '\0';
    // Digits are written from the right end of the 8-character buffer, one nibble per round.
    int i = 8;
    std::int32_t v = value;
    do {
        out[--i] = digits[v & 15];
        v >>= 4;  // arithmetic: a negative value ends at -1
    } while (i > 0 && v != 0 && v != -1);
    if (trim) {
        // The loop leaves "0" for 0, so trim returns the constant "00" instead.
        if (value == 0) return "00";
        return out + i;
    }
    while (i > 0) out[--i] = value < 0 ? 'F' : '0';
    return out;
}

// --- Registration -----------------------------------------------------------------------

// The action table lives with the handlers (string_actions.cpp).
void init() { register_actions(); }

}  // namespace kiv::string
