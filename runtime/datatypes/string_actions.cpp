// string! actions: make/to, form, mold, compare, find/select, path steps and
// the in-place changes. Positions are unit indexes re-read from the node after
// anything that may grow, widen or evaluate; a raw buffer pointer never lives
// across such a call. The series! layer supplies navigation and take.
#include "runtime/datatypes/string_actions.h"

#include "runtime/core/assert.h"
#include "runtime/core/buffer.h"
#include "runtime/text/case_folding.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/words.h"
#include "runtime/evaluator/services.h"
#include "runtime/core/raise.h"
#include "runtime/core/sorting.h"
#include "runtime/text/unicode.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace kiv::string {
namespace {

// Stores cp over unit index of node's buffer, widening the buffer first when
// cp does not fit its unit. Returns the buffer as it now is.
SeriesBuffer* store_unit(NodeId node, std::int32_t index, std::uint32_t cp) {
    // Widens by the store rule, keeping 0-255 in one byte, and keeps the buffer the converters
    // return. For example, 0x1E9E in a unit-1 text widens it to 2 before the write. The index is
    // not checked, so it must lie inside the units.
    SeriesBuffer* buf = memory::buffer(node);
    std::uint32_t unit = buf->unit();
    if (unit == 1 && cp > 0xFF) buf = cp > 0xFFFF ? unicode::widen_1_to_4(buf) : unicode::widen_1_to_2(buf);
    else if (unit == 2 && cp > 0xFFFF) buf = unicode::widen_2_to_4(buf);
    // The unit is read again from the possibly new buffer because a widening changed it.
    unit = buf->unit();
    unicode::write_unit(buf->head + static_cast<std::size_t>(index) * unit, unit, cp);
    return buf;
}

// Makes a word-like cell of the given type holding the symbol for name. It builds the refinement
// and action words used in errors and owner notices.
Cell word_cell(TypeId type, const char* name) {
    Cell c{};
    c.reset(type);
    c.set_word(0, symbol::make(name), -1);
    return c;
}

constexpr std::int64_t max_bytes = 0x7FFFFFF0;  // the largest buffer a 32-bit size holds

// --- Unit access ------------------------------------------------------------------

std::uint32_t unit_of(NodeId node) { return memory::buffer(node)->unit(); }

// Units from the buffer's first unit to its tail, not from the cell's head.
std::int32_t units(NodeId node) {
    const SeriesBuffer* b = memory::buffer(node);
    return b->used_bytes() / static_cast<std::int32_t>(b->unit());
}

// Reads unit i with no bounds check; callers keep i inside [0, units).
std::uint32_t at(const SeriesBuffer* b, std::int32_t i) {
    return get_char(b->head + static_cast<std::ptrdiff_t>(i) * b->unit(), b->unit());
}

// Any unit other than 1 or 2 writes 4 bytes. The caller must have widened the buffer so that cp
// fits.
void put(SeriesBuffer* b, std::int32_t i, std::uint32_t cp) {
    std::uint8_t* p = b->head + static_cast<std::ptrdiff_t>(i) * b->unit();
    switch (b->unit()) {
    case 1: *p = static_cast<std::uint8_t>(cp); break;
    case 2: { const auto u = static_cast<std::uint16_t>(cp); std::memcpy(p, &u, 2); break; }
    default: std::memcpy(p, &cp, 4); break;
    }
}

// Head 9 in 4 units reads as 4, and -1 reads as 0; the cell itself is left as it is.
std::int32_t head_of(const Cell& t) { return std::clamp(t.series_head(), 0, units(t.series_node())); }

// The upper-case fold is the key every case-insensitive comparison in this file uses.
std::uint32_t upper(std::uint32_t cp) { return case_folding::fold_char(cp, true); }

// The unit that holds cp when stored at a position.
std::uint32_t unit_for(std::uint32_t cp) { return cp > 0xFFFF ? 4 : cp > 0xFF ? 2 : 1; }

// The code points of count units from unit index from.
std::vector<std::uint32_t> read_units(NodeId node, std::int32_t from, std::int32_t count) {
    // A negative count gives an empty vector. Callers get code points instead of pointers, so they
    // can write them back after the buffer grows, widens or moves.
    const SeriesBuffer* b = memory::buffer(node);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = at(b, from + i);
    return out;
}

Cell text_cell(NodeId node, TypeId type, std::int32_t head) {
    Cell c{};
    c.reset(type);
    c.set_series_node(node);
    c.set_series_head(head);
    return c;
}

Cell int_cell(std::int32_t v) {
    Cell c{};
    c.reset(TypeId::integer);
    c.set_int(v);
    return c;
}

// Raises invalid-refine-arg with the refinement word and the offending value; it never returns.
[[noreturn]] void invalid_refine_arg(words::Ref r, const Cell& value) {
    const Cell ref = words::refinement(r);
    runtime::raise_error(ErrorCategory::script, "invalid-refine-arg", &ref, &value);
}

[[noreturn]] void invalid_arg(const Cell& value) {
    runtime::raise_error(ErrorCategory::script, "invalid-arg", &value);
}

// Replaces removed units at pos of node's text by dup copies of src; widens,
// grows and checks the size before anything moves.
void splice(NodeId node, std::int32_t pos, std::int32_t removed, const std::vector<std::uint32_t>& src,
            std::int32_t dup) {
    // need starts at 1 and rises to the widest unit any code point in src needs under the store
    // rule.
    std::uint32_t need = 1;
    for (const std::uint32_t cp : src) need = std::max(need, unit_for(cp));
    const std::int32_t len = units(node);
    KIV_ASSERT(pos >= 0 && pos + removed <= len, "splice range inside the text");
    // The new length is computed in 64 bits, so a large dup cannot wrap before the size check. For
    // example, 10 units, 2 removed and 3 code points duplicated 4 times give 20.
    const std::int64_t new_len = len - removed + static_cast<std::int64_t>(src.size()) * dup;
    // The check uses the wider of need and the current unit, since widen_to never narrows. It
    // comes before any widening or move, so an oversized request leaves the text as it was.
    if (new_len * std::max<std::uint32_t>(need, unit_of(node)) > max_bytes)
        runtime::raise_error(ErrorCategory::internal, "no-memory");
    widen_to(node, need);
    SeriesBuffer* b = memory::buffer(node);
    const std::int64_t unit = b->unit();
    const std::int64_t bytes = new_len * unit;
    // Each round grows to half again the needed bytes or twice the current size, whichever is
    // larger, capped at max_bytes. b takes the buffer each copy returns.
    while (b->head + bytes > b->data_end())
        b = memory::copy_series(b, static_cast<std::int32_t>(
                                       std::min<std::int64_t>(std::max<std::int64_t>(bytes + bytes / 2, b->size * 2LL), max_bytes)));
    const std::int32_t added = static_cast<std::int32_t>(src.size()) * dup;
    // The units after the removed range move to just past the added units; the ranges may overlap,
    // hence memmove. In "abcdef" with pos 2, 1 removed and 6 added, "def" moves from unit 3 to
    // unit 8.
    std::memmove(b->head + (pos + added) * unit, b->head + (pos + removed) * unit,
                 static_cast<std::size_t>((len - pos - removed) * unit));
    b->tail = b->head + bytes;
    memory::touch_data(b);
    std::int32_t i = pos;
    // The first copy of src is written unit by unit, and each later copy is a memcpy of those
    // bytes. Three copies of "xy" write "xy", then copy it twice to give "xyxyxy".
    for (const std::uint32_t cp : src) put(b, i++, cp);
    const std::size_t once = src.size() * static_cast<std::size_t>(unit);
    std::uint8_t* first = b->head + pos * unit;
    for (std::int32_t d = 1; d < dup; ++d) std::memcpy(first + d * once, first, once);
}

// Tells the series' owner about a change; true when one was told.
// Every change in place comes here first: the modification stamp is reset.
bool notify(const Cell& series, const Cell& action, const Cell* value, std::int32_t index,
            std::int32_t part) {
    // Every change in place is stamped here whether or not an owner exists. An unowned buffer
    // returns false, so callers skip the matching after-notice.
    memory::touch_data(series.series_node());
    if ((memory::buffer(series.series_node())->flags & memory::flag_owned) == 0) return false;
    // The owner's answer is returned; callers send the second notice, such as appended or changed,
    // only when it is true.
    return ownership::check_owner(series, action, value, index, part);
}
bool notify(const Cell& series, words::Word w, const Cell* value, std::int32_t index, std::int32_t part) {
    return notify(series, words::word(w), value, index, part);
}

// Appends value's form to the text of out within budget; returns the budget left.
std::int32_t form_into(const Cell& value, NodeId out, std::int32_t budget) {
    // The value is copied because the handler takes a non-const pointer. The handler appends to
    // out and returns the budget left, as form below returns part minus the units it wrote.
    Cell v = value;
    auto form_handler = registry::handler<Action::form>(v.type());
    KIV_ASSERT(form_handler != nullptr, "every datatype forms");
    return form_handler(&v, out, nullptr, budget);
}

// A temporary string! held for the collector while code runs.
struct TempText {
    Cell cell{};
    collector::Root root;
    explicit TempText(std::int32_t room) : root(made(cell, room)) {}
    NodeId node() const { return root.cell().series_node(); }
    // made is static so that make_at runs inside root's initializer. cell is declared before root,
    // so it exists by the time root takes it.
    static const Cell& made(Cell& c, std::int32_t room) {
        make_at(c, room);
        return c;
    }
};

// The code points that append, insert and change add for value: a text from
// its head (at most part units; a tag! within "<" ">"), a char!, or forms.
std::vector<std::uint32_t> new_units(const Cell& value, std::int32_t part, bool only) {
    const TypeId t = value.type();
    // A char! gives its one code point, or nothing when part is 0.
    if (t == TypeId::char_) return part == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{value.char_value()};
    if (is_any_string_type(t)) {
        const std::int32_t h = head_of(value);
        std::int32_t n = units(value.series_node()) - h;
        std::vector<std::uint32_t> out;
        // A tag! gets its angle brackets added, and part limits the bracketed form: tag "b" with
        // part 2 gives "<b". A negative part means no limit.
        if (t == TypeId::tag) {
            const std::int64_t budget = part < 0 ? INT64_MAX : part;
            out.push_back('<');
            const std::vector<std::uint32_t> body = read_units(value.series_node(), h, n);
            out.insert(out.end(), body.begin(), body.end());
            out.push_back('>');
            if (static_cast<std::int64_t>(out.size()) > budget) out.resize(static_cast<std::size_t>(budget));
            return out;
        }
        // Other texts take their units from the head, capped by part: "hello" with part 3 gives
        // "hel".
        if (part >= 0) n = std::min(n, part);
        return read_units(value.series_node(), h, n);
    }
    TempText tmp(16);
    const NodeId out = tmp.node();
    // Without only, part counts block items; with only, it is a unit budget handed to each form,
    // and the text is cut to it afterwards. Forms are appended with no separator, so ["ab" "cd"]
    // with only and part 3 gives "abc", and part 1 without only gives "ab".
    if (t == TypeId::block || t == TypeId::paren || t == TypeId::hash) {
        Cell blk = value;
        const std::int32_t h = std::max(blk.series_head(), 0);
        const std::int32_t n = block::count_from_head(blk);
        std::int32_t budget = only && part >= 0 ? part : INT32_MAX;
        for (std::int32_t i = 0; i < n; ++i) {
            if (!only && part >= 0 && i >= part) break;
            if (only && part >= 0 && budget <= 0) break;
            const Cell item = *block::get_cell(blk, h + i);
            budget = form_into(item, out, budget);
        }
        if (only && part >= 0) truncate_buffer(out, part);
    } else {
        // A single other value is formed whole. Its budget and the cut apply only with only.
        form_into(value, out, only && part >= 0 ? part : INT32_MAX);
        if (only && part >= 0) truncate_buffer(out, part);
    }
    // The temporary text is read once all forms are done, since each form may have grown or
    // widened its buffer.
    return read_units(out, 0, units(out));
}

// --- Mold -----------------------------------------------------------------------------

// True when the "{" at start closes before end.
bool braces_balanced_q(const SeriesBuffer* b, std::int32_t start, std::int32_t end) {
    // The '{' at start makes depth 1, and the result is true once a '}' brings it back to 0.
    // "{a{b}}" is balanced and "{a{b}" is not.
    std::int32_t depth = 0;
    for (std::int32_t i = start; i < end; ++i) {
        const std::uint32_t c = at(b, i);
        if (c == '{') ++depth;
        else if (c == '}' && --depth == 0) return true;
    }
    return false;
}

// --- Search ---------------------------------------------------------------------------

// The bytes by their upper case, made once: for an upper case below 256,
// the bytes that have it, as a chain from first through next (-1 ends it);
// the bytes whose upper case lies above 255 (µ, ÿ) listed in wide.
struct ByteCases {
    std::uint32_t upper[256];
    std::int16_t first[256];
    std::int16_t next[256];
    std::uint8_t wide[256];
    std::int32_t wide_count = 0;
};
const ByteCases& byte_cases() {
    // Built on first use and shared by every search after that.
    static const ByteCases cases = [] {
        ByteCases t{};
        for (std::int32_t c = 0; c < 256; ++c) t.first[c] = t.next[c] = -1;
        // Walking down from 255 and pushing each byte on the front of its chain leaves each chain
        // in rising order: 'A' before 'a'.
        for (std::int32_t c = 255; c >= 0; --c) {  // each chain in rising order
            const std::uint32_t u = upper(static_cast<std::uint32_t>(c));
            t.upper[c] = u;
            if (u < 256) {
                t.next[c] = t.first[u];
                t.first[u] = static_cast<std::int16_t>(c);
            }
        }
        // wide keeps, in rising order, the bytes whose upper case lies above 255, so that a folded
        // pattern unit above 255 can still find the bytes that fold to it.
        for (std::int32_t c = 0; c < 256; ++c)
            if (t.upper[c] >= 256) t.wide[t.wide_count++] = static_cast<std::uint8_t>(c);
        return t;
    }();
    return cases;
}

// The code points of a pattern: a short one, as most are, held in place
// with no allocation per search.
class PatternUnits {
public:
    PatternUnits() = default;
    // Copying is deleted because data_ may point into this object's own small_, and a copy would
    // point into the source's array.
    PatternUnits(const PatternUnits&) = delete;
    PatternUnits& operator=(const PatternUnits&) = delete;
    // The count units of node's text from unit index from.
    void assign(NodeId node, std::int32_t from, std::int32_t count) {
        resize(static_cast<std::size_t>(std::max(count, 0)));
        const SeriesBuffer* b = memory::buffer(node);
        // Unit-1 buffers are read byte by byte; wider ones go through at.
        if (b->unit() == 1) {
            for (std::size_t i = 0; i < size_; ++i) data_[i] = b->head[from + static_cast<std::int32_t>(i)];
        } else {
            for (std::size_t i = 0; i < size_; ++i) data_[i] = at(b, from + static_cast<std::int32_t>(i));
        }
    }
    void push_back(std::uint32_t c) {
        resize(size_ + 1);
        data_[size_ - 1] = c;
    }
    std::size_t size() const { return size_; }
    std::uint32_t& operator[](std::size_t i) { return data_[i]; }
    std::uint32_t operator[](std::size_t i) const { return data_[i]; }
    std::uint32_t* begin() { return data_; }
    std::uint32_t* end() { return data_ + size_; }
    const std::uint32_t* begin() const { return data_; }
    const std::uint32_t* end() const { return data_ + size_; }

private:
    void resize(std::size_t n) {
        // Past 24 code points the data moves to big_. small_ is copied only on the first such
        // move, while data_ still points at it; later growths rely on the vector keeping its
        // contents. Shrinking never moves back.
        if (n > std::size(small_)) {
            big_.resize(n);
            if (data_ == small_) std::copy(small_, small_ + size_, big_.begin());
            data_ = big_.data();
        }
        size_ = n;
    }
    std::uint32_t small_[24];
    std::vector<std::uint32_t> big_;
    std::uint32_t* data_ = small_;
    std::size_t size_ = 0;
};

// What find looks for.
struct Pattern {
    PatternUnits text;  // code points (folded when fold)
    // Points at the caller's bitset value. A bitset pattern matches one unit at a time.
    const Cell* bitset = nullptr;
    bool single = false;              // one code point (char!)
};

// A complemented bitset keeps its stored bits flipped already: the flag
// speaks only for the bits past the tail.
bool in_bitset(const Cell& bits, std::uint32_t cp) { return bitset::has(bits, cp); }

// Index of the match found by find (from the buffer's first unit) and its
// length, or -1.
struct Match {
    // index counts from the buffer's first unit. length is what find/tail and select add to it.
    std::int32_t index = -1;
    std::int32_t length = 0;
};

Match search(const Cell& series, const Cell& value, const FindRefinements& r, bool select) {
    Match none;
    const NodeId node = series.series_node();
    const std::int32_t len = units(node);
    // A negative head is read as 0.
    const std::int32_t head = std::max(series.series_head(), 0);
    if (len == 0) return none;
    const bool backward = r.last || r.reverse;
    // A forward search from the tail finds nothing, but a reverse one still looks before the tail.
    if (head >= len && !r.reverse) return none;
    // Searching with any or with raises not-done.
    if (r.any || r.with != nullptr) runtime::raise_error(ErrorCategory::internal, "not-done");
    std::int32_t step = 1;
    // skip must be an integer of at least 1, or out-of-range is raised.
    if (r.skip != nullptr) {
        if (!r.skip->is(TypeId::integer) || r.skip->int_value() < 1)
            runtime::raise_error(ErrorCategory::script, "out-of-range", r.skip);
        step = r.skip->int_value();
    }
    // h is the head clamped to the tail, and count is the units from it unless part says
    // otherwise.
    const std::int32_t h = std::min(head, len);
    std::int32_t count = len - h;
    bool limited = false;
    if (r.part != nullptr) {
        // part is an integer count or a position in the same series. A position gives its head
        // minus the series head: series at 2 and part at 7 give 5.
        if (r.part->is(TypeId::integer)) count = r.part->int_value();
        else if (r.part->type() == series.type() && r.part->series_node() == node)
            count = r.part->series_head() - series.series_head();
        else invalid_refine_arg(words::Ref::part, *r.part);
        // A count below 1 finds nothing.
        if (count < 1) return none;
        limited = true;
    }
    // Case is folded unless case or same is given.
    const bool fold = !r.case_ && !r.same;

    Pattern p;
    const TypeId vt = value.type();
    if (vt == TypeId::char_) {
        p.single = true;
        // A char! pattern is folded here; the text patterns are folded below.
        p.text.push_back(fold ? upper(value.char_value()) : value.char_value());
    } else if (vt == TypeId::bitset) {
        p.single = true;
        p.bitset = &value;
    } else if (vt == TypeId::binary && !series.is(TypeId::binary)) {
        invalid_arg(value);
    } else if (is_any_string_type(vt) || vt == TypeId::binary) {
        // A text pattern is taken from its head to its tail.
        p.text.assign(value.series_node(), head_of(value), units(value.series_node()) - head_of(value));
    } else {
        // Any other value is searched for as its formed text.
        TempText tmp(16);
        form_into(value, tmp.node(), INT32_MAX);
        p.text.assign(tmp.node(), 0, units(tmp.node()));
    }
    if (fold && p.bitset == nullptr)
        for (std::uint32_t& c : p.text) c = upper(c);
    const std::int32_t plen = p.bitset ? 1 : static_cast<std::int32_t>(p.text.size());
    // An empty text is also the case plen 0 covers for a bitset-free pattern with no units.
    if (plen == 0) return none;  // an empty text matches nowhere

    // The range [lo, hi) that a match must lie in.
    std::int32_t lo = h, hi = h + std::min(count, len - h);
    // A reverse search without last looks before the head: head 10 with part 4 gives [6, 10), and
    // with no part [0, 10). From head 0 there is nothing before it.
    if (r.reverse && !r.last) {
        hi = h;
        lo = limited ? std::max(0, h - count) : 0;
        if (h == 0) return none;
    }
    // A range shorter than the pattern holds no match.
    if (hi - lo < plen) return none;

    const SeriesBuffer* b = memory::buffer(node);
    // from: the units before it are known to match (the scan found them)
    auto matches_at = [&](std::int32_t i, std::int32_t from = 0) {
        if (p.bitset) return in_bitset(*p.bitset, at(b, i));
        for (std::int32_t k = from; k < plen; ++k) {
            std::uint32_t c = at(b, i + k);
            if (fold) c = upper(c);
            if (c != p.text[static_cast<std::size_t>(k)]) return false;
        }
        return true;
    };
    Match found;
    // Forward, unskipped and not anchored by match, a text pattern takes the fast scan below.
    if (!backward && step == 1 && !r.match && !p.bitset) {
        // Each position is tried only when its first unit matches; in a text
        // of byte units, when no other unit can match the pattern's first one
        // (any unit when case counts, else an ASCII one other than a letter),
        // memchr finds the candidates.
        const std::uint32_t first = p.text[0];
        // In a byte text, a folded first unit that is ASCII and not 'A'-'Z' can only match itself,
        // so memchr finds the candidates. With case kept, any first unit up to 0xFF can. The
        // pattern is already folded, so a lower-case letter never reaches this test.
        const bool by_byte = b->unit() == 1 && (fold ? first < 0x80 && !(first >= 'A' && first <= 'Z')
                                                      : first <= 0xFF);
        // A letter in a text of byte units, folded: its two cases are
        // looked for at once, where no third byte shares them
        std::int32_t pair[2] = {-1, -1};
        // In a byte text with fold, a first unit below 256 whose chain holds exactly two bytes is
        // searched for by both of them. For example, when only 'A' and 'a' fold to 'A', pair is
        // {0x41, 0x61}.
        if (!by_byte && fold && b->unit() == 1 && first < 256) {
            const ByteCases& cases = byte_cases();
            const std::int32_t a = cases.first[first];
            if (a >= 0 && cases.next[a] >= 0 && cases.next[cases.next[a]] < 0) pair[0] = a, pair[1] = cases.next[a];
        }
        for (std::int32_t i = lo; i + plen <= hi; ++i) {
            if (pair[0] >= 0) {
                const std::uint8_t* const u = b->head;
                // last is the last start at which the pattern still fits in [lo, hi); running past
                // it ends the search.
                const std::int32_t last = hi - plen;
                while (i <= last && u[i] != pair[0] && u[i] != pair[1]) ++i;
                if (i > last) break;
            } else if (by_byte) {
                // memchr covers [i, hi - plen], the starts at which the pattern fits. A hit moves
                // i to it.
                const void* hit = std::memchr(b->head + i, static_cast<int>(first),
                                              static_cast<std::size_t>(hi - plen + 1 - i));
                if (hit == nullptr) break;
                i = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - b->head);
            } else if ((fold ? upper(at(b, i)) : at(b, i)) != first) {
                continue;
            }
            if (matches_at(i, 1)) { found.index = i; break; }  // each way above matched the first unit
        }
    } else if (!backward) {
        // The step comes from skip. With match, only the first position is tried.
        for (std::int32_t i = lo; i + plen <= hi; i = series::step_to(i, step, hi)) {
            if (matches_at(i)) { found.index = i; break; }
            if (r.match) break;
        }
    } else {
        // Backward, the scan starts at the last start that fits and steps down by step to lo. With
        // last, [lo, hi) is the forward range searched from its end.
        for (std::int32_t i = hi - plen; i >= lo; i -= step) {
            if (matches_at(i)) { found.index = i; break; }
            if (r.match) break;
        }
    }
    // select and find/tail get the pattern's length, so the head can be moved past the match. A
    // plain find stays on the match.
    if (found.index >= 0) found.length = select || r.tail ? plen : 0;
    return found;
}

// --- Trim -----------------------------------------------------------------------------

bool horizontal_space_q(std::uint32_t c) {
    // Tab, space and the listed Unicode spaces count as horizontal; LF and CR do not.
    return c == ' ' || c == '\t' || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Every control from 1 to 32, LF and CR among them, plus the horizontal spaces count as space. NUL
// does not.
bool space_q(std::uint32_t c) { return (c >= 1 && c <= 32) || horizontal_space_q(c); }

// Rewrites the units of text from its head with kept (never more units than
// before, all from the same buffer, so nothing widens or grows).
void rewrite_from_head(const Cell& text, const std::vector<std::uint32_t>& kept) {
    SeriesBuffer* b = memory::buffer(text.series_node());
    const std::int32_t h = head_of(text);
    // kept comes from this buffer's own units, so each fits the current unit and the writes never
    // pass the old tail.
    for (std::size_t i = 0; i < kept.size(); ++i) put(b, h + static_cast<std::int32_t>(i), kept[i]);
    // The tail is set just past the last kept unit; units before the head stay as they were.
    b->tail = b->head + static_cast<std::ptrdiff_t>(h + static_cast<std::int32_t>(kept.size())) * b->unit();
    memory::touch_data(b);
}

void trim_lines(const Cell& text) {
    const std::int32_t h = head_of(text);
    const std::vector<std::uint32_t> in = read_units(text.series_node(), h, units(text.series_node()) - h);
    std::vector<std::uint32_t> out;
    out.reserve(in.size());
    bool pending = false;
    for (const std::uint32_t c : in) {
        // A run of spaces, newlines included, becomes one space, but only once out already holds
        // something and only when another character follows. "  a \n  b  " gives "a b".
        if (space_q(c)) { pending = !out.empty(); continue; }
        if (pending) out.push_back(' ');
        pending = false;
        out.push_back(c);
    }
    rewrite_from_head(text, out);
}

void trim_spaces(const Cell& text, bool head, bool tail) {
    const std::int32_t h = head_of(text);
    const std::vector<std::uint32_t> in = read_units(text.series_node(), h, units(text.series_node()) - h);
    std::size_t first = 0, last = in.size();
    // The front is trimmed unless only tail is given.
    if (!(tail && !head))
        while (first < last && space_q(in[first])) ++first;
    bool trailing_lf = false;
    // The end is trimmed unless only head is given. It also records whether the trimmed end held a
    // newline.
    if (!(head && !tail))
        while (last > first && space_q(in[last - 1])) {
            if (in[last - 1] == '\n') trailing_lf = true;
            --last;
        }
    std::vector<std::uint32_t> out;
    out.reserve(in.size());
    // With neither head nor tail, each line is also cleaned: the indentation after a newline is
    // dropped, and horizontal space before a newline is popped from out.
    if (!head && !tail) {
        bool line_start = false;
        for (std::size_t i = first; i < last; ++i) {
            const std::uint32_t c = in[i];
            if (line_start && horizontal_space_q(c)) continue;  // indentation
            line_start = false;
            if (c == '\n') {
                while (!out.empty() && horizontal_space_q(out.back())) out.pop_back();
                line_start = true;
            }
            out.push_back(c);
        }
    } else {
        out.assign(in.begin() + static_cast<std::ptrdiff_t>(first), in.begin() + static_cast<std::ptrdiff_t>(last));
    }
    // With neither head nor tail, one final newline is kept when the trimmed end had one. "  a  \n
    // b \n\n" gives "a\nb\n".
    if (trailing_lf && !tail) out.push_back('\n');
    rewrite_from_head(text, out);
}

// --- Sort -----------------------------------------------------------------------------

struct SortState {
    // Bytes per unit of the text; records are stepped through as raw bytes of this width.
    std::uint32_t unit;
    std::int32_t offset;     // compared unit within a record
    std::int32_t record;     // units per record
    bool all;                // compare whole records
    bool reverse;
    bool case_;
    const Cell* function;    // user comparator, or null
    callback::BodyHold* body;  // the plan of function's body, for the compares after the first
};

std::uint32_t sort_key(std::uint32_t c, const SortState& s) {
    // The key is the code point itself when case counts.
    if (s.case_) return c;
    // Byte texts lower-case only 'A'-'Z', so "B" and "b" tie. Wider texts use the upper-case fold.
    if (s.unit == 1) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return upper(c);
}

// The user comparator's verdict on records a and b.
int call_function(const std::uint8_t* a, const std::uint8_t* b, const SortState& s) {
    const std::uint8_t* first = s.reverse ? a : b;  // the second item goes first unless reversed
    const std::uint8_t* second = s.reverse ? b : a;
    // Nothing collects before the call pushes the values: they need no root.
    Cell args[2];
    for (int i = 0; i < 2; ++i) {
        const std::uint8_t* rec = i == 0 ? first : second;
        // With all and records of two or more units, the whole record goes to the function as a
        // string!; otherwise the record's first unit goes as a char!.
        if (s.all && s.record >= 2) {
            TempText t(s.record);
            for (std::int32_t k = 0; k < s.record; ++k)
                append_char(t.node(), get_char(rec + static_cast<std::ptrdiff_t>(k) * s.unit, s.unit));
            args[i] = t.root.cell();
        } else {
            char_::make_at(args[i], get_char(rec, s.unit));
        }
    }
    // The held body plan is passed with each call, so the function's body is prepared once per
    // sort.
    const Cell result = callback::call(*s.function, args, 2, words::word(words::Word::compare_callback), *s.body);
    // A logic true answers 1 and false -1. An integer is negated and a float's sign is flipped.
    // none answers -1 and any other value 1.
    switch (result.type()) {
    case TypeId::logic: return result.logic_value() != 0 ? 1 : -1;
    case TypeId::integer: return -result.int_value();
    case TypeId::float_: return result.f64() > 0 ? -1 : result.f64() < 0 ? 1 : 0;
    case TypeId::none: return -1;
    default: return 1;
    }
}

int compare_records(const void* a, const void* b, std::int32_t, std::uintptr_t flags) {
    // flags carries the address of sort's SortState. The third argument is not used.
    const SortState& s = *reinterpret_cast<const SortState*>(flags);
    const auto* pa = static_cast<const std::uint8_t*>(a);
    const auto* pb = static_cast<const std::uint8_t*>(b);
    if (s.function) return call_function(pa, pb, s);
    // Without all, only the unit at offset in each record is compared. With all, every unit is
    // compared in order until two differ.
    const std::int32_t from = s.all ? 0 : s.offset;
    const std::int32_t to = s.all ? s.record : s.offset + 1;
    for (std::int32_t k = from; k < to; ++k) {
        const std::uint32_t x = sort_key(get_char(pa + static_cast<std::ptrdiff_t>(k) * s.unit, s.unit), s);
        const std::uint32_t y = sort_key(get_char(pb + static_cast<std::ptrdiff_t>(k) * s.unit, s.unit), s);
        // reverse flips the sign of the first difference.
        if (x != y) return (x < y ? -1 : 1) * (s.reverse ? -1 : 1);
    }
    return 0;
}

// --- Set operations -------------------------------------------------------------------

std::uint32_t key_of(std::uint32_t c, bool case_) { return case_ ? c : upper(c); }

// Keys are taken from the head, one per record of skip units, from each record's first unit only,
// folded unless case_.
std::unordered_set<std::uint32_t> keys_of(const Cell& text, std::int32_t skip, bool case_) {
    std::unordered_set<std::uint32_t> keys;
    const SeriesBuffer* b = memory::buffer(text.series_node());
    for (std::int32_t i = head_of(text), n = units(text.series_node()); i < n; i = series::step_to(i, skip, n))
        keys.insert(key_of(at(b, i), case_));
    return keys;
}

}  // namespace

// --- Shared routines ----------------------------------------------------------------

namespace {

// The units of a text buffer.
std::int32_t buffer_units(const SeriesBuffer* b) { return b->used_bytes() / static_cast<std::int32_t>(b->unit()); }

}  // namespace

std::int32_t compare_values(const Cell& value1, const Cell& value2, CompareOp op, bool match) {
    // A symbol! is compared through its name string, from index 0.
    auto as_text = [](const Cell& v) {
        if (!v.is(TypeId::symbol)) return v;
        return text_cell(v.symbol_name_string(), TypeId::string, 0);
    };
    const Cell a = as_text(value1), b = as_text(value2);
    const bool same_place = a.series_node() == b.series_node() && a.series_head() == b.series_head();
    // same asks only whether both cells name the same node and head: 0 or -1.
    if (op == CompareOp::same) return same_place ? 0 : -1;
    // Two cells at the same place are equal without reading a unit.
    if (same_place && is_equality(op)) return 0;
    const SeriesBuffer* ba = memory::buffer(a.series_node());
    const SeriesBuffer* bb = memory::buffer(b.series_node());
    const std::int32_t units1 = buffer_units(ba), units2 = buffer_units(bb);
    // Both heads are clamped to their units, so a head past the tail compares as empty.
    const std::int32_t h1 = std::clamp(a.series_head(), 0, units1), h2 = std::clamp(b.series_head(), 0, units2);
    const std::int32_t len1 = units1 - h1, len2 = units2 - h2;
    // In match mode value2 must be a prefix of value1. An empty value2 answers 1 for find and 0
    // otherwise, and a longer one cannot match.
    if (match) {
        if (len2 == 0) return op == CompareOp::find ? 1 : 0;
        if (len2 > len1) return 1;
    } else if (len1 != len2) {
        if (is_equality(op) || len2 == 0) return 1;
    } else if (len1 == 0) {
        return 0;
    }
    // Case is folded except for strict_equal and case_sort.
    const bool fold = op != CompareOp::strict_equal && op != CompareOp::case_sort;
    const std::uint32_t u1 = ba->unit(), u2 = bb->unit();
    // The first differing unit over the shorter length decides.
    if (const std::int32_t r = compare_units(ba->head + static_cast<std::ptrdiff_t>(h1) * u1, u1,
                                             bb->head + static_cast<std::ptrdiff_t>(h2) * u2, u2, std::min(len1, len2), fold))
        return r;
    if (match) return 0;
    // With equal prefixes the shorter text sorts first: "ab" against "abc" gives -1.
    return len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
}

void set_operation(SetOp op, const Cell& a, const Cell* b, bool case_, std::int32_t skip, Cell& result) {
    if (skip < 1) {
        // A skip below 1 is reported with the skip as an integer! value.
        const Cell size = int_cell(skip);
        invalid_refine_arg(words::Ref::skip, size);
    }
    const Cell first = a;
    // Without a second value, second is a itself.
    const Cell second = b != nullptr ? *b : a;
    // The room is only a first estimate: the units from each head that may be kept. append_char
    // grows the buffer past it when needed.
    const std::int32_t room = units(first.series_node()) - head_of(first) +
                              (op == SetOp::union_ ? units(second.series_node()) - head_of(second) : 0);
    TempText out(std::max(room, 1));
    std::unordered_set<std::uint32_t> seen;
    // other filters by key: keep_present true keeps keys found in other (intersect), false keeps
    // keys absent from it (exclude, difference). seen keeps each key once across all walks, so the
    // union of "ab" and "bc" gives "abc".
    auto walk = [&](const Cell& text, const std::unordered_set<std::uint32_t>* other, bool keep_present) {
        const std::int32_t n = units(text.series_node());
        for (std::int32_t i = head_of(text); i < n; i = series::step_to(i, skip, n)) {
            const std::uint32_t key = key_of(get_char_at_index(text, i), case_);
            if (other != nullptr && (other->count(key) != 0) != keep_present) continue;
            if (!seen.insert(key).second) continue;
            // A kept record is appended whole, skip units, though only its first unit is keyed.
            // "a1b2a3" with skip 2 under unique gives "a1b2".
            for (std::int32_t k = i; k < series::step_to(i, skip, n); ++k)
                append_char(out.node(), get_char_at_index(text, k));  // reads by index: the buffer may move
        }
    };
    switch (op) {
    case SetOp::unique: walk(first, nullptr, true); break;
    case SetOp::union_: walk(first, nullptr, true); walk(second, nullptr, true); break;
    case SetOp::intersect: { const auto k = keys_of(second, skip, case_); walk(first, &k, true); break; }
    case SetOp::exclude: { const auto k = keys_of(second, skip, case_); walk(first, &k, false); break; }
    // Both key sets are taken before either walk, then each side keeps what the other lacks: "abc"
    // and "bcd" give "ad".
    case SetOp::difference: {
        const auto k2 = keys_of(second, skip, case_);
        const auto k1 = keys_of(first, skip, case_);
        walk(first, &k2, false);
        walk(second, &k1, false);
        break;
    }
    }
    // The result takes first's type and starts at head 0.
    result = text_cell(out.node(), first.type(), 0);
}

std::int32_t trim_with(Cell& text, const Cell* set) {
    std::vector<std::uint32_t> members;
    if (set == nullptr || set->is(TypeId::none)) {
        // With no set, tab, LF, CR and space are removed.
        members = {9, 10, 13, 32};
    } else if (is_any_string_type(set->type()) || set->is(TypeId::binary)) {
        members = read_units(set->series_node(), head_of(*set), units(set->series_node()) - head_of(*set));
    } else if (set->is(TypeId::char_)) {
        members = {set->char_value()};
    } else if (set->is(TypeId::integer)) {
        // An integer! is taken as a code point to remove.
        members = {static_cast<std::uint32_t>(set->int_value())};
    } else {
        invalid_arg(*set);
    }
    // The members are sorted so each unit is tested by binary search.
    std::sort(members.begin(), members.end());
    SeriesBuffer* b = memory::buffer(text.series_node());
    const std::int32_t n = units(text.series_node());
    // w trails i and only kept units are written back, compacting the text in place from its head.
    // With the default set, "a b\tc" gives "abc".
    std::int32_t w = head_of(text);
    for (std::int32_t i = w; i < n; ++i) {
        const std::uint32_t c = at(b, i);
        if (!std::binary_search(members.begin(), members.end(), c)) put(b, w++, c);
    }
    b->tail = b->head + static_cast<std::ptrdiff_t>(w) * b->unit();
    memory::touch_data(b);
    // Returns the number of members in the set, which may hold duplicates.
    return static_cast<std::int32_t>(members.size());
}

// --- Handlers, in action order ----------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, TypeId type) {
    // A number makes an empty text with that capacity, retyped to the requested type. Any other
    // spec goes through to.
    if (spec->is(TypeId::integer) || spec->is(TypeId::float_)) {
        const std::int32_t room = integer::from_number(*spec);
        // A negative capacity raises out-of-range.
        if (room < 0) runtime::raise_error(ErrorCategory::script, "out-of-range", spec);
        Cell c{};
        make_at(c, room);
        c.set_type(type);
        *proto = c;
        return proto;
    }
    return to(proto, spec, type);
}

Cell* to(Cell* proto, Cell* spec, TypeId type) {
    const Cell value = *spec;
    Cell c{};
    switch (value.type()) {
    // none! cannot be converted: bad-to-arg names the target datatype and the value.
    case TypeId::none: {
        Cell t{};
        t.reset(TypeId::datatype);
        t.set_datatype_id(type);
        runtime::raise_error(ErrorCategory::script, "bad-to-arg", &t, &value);
    }
    // Texts copy their units from the head into a new buffer, which is retyped below.
    case TypeId::string: case TypeId::file: case TypeId::url: case TypeId::tag:
    case TypeId::email: case TypeId::ref: {
        const std::int32_t h = head_of(value);
        c = text_cell(series::copy_units(value, h, units(value.series_node()) - h), type, 0);
        break;
    }
    case TypeId::binary: {
        const SeriesBuffer* b = memory::buffer(value.series_node());
        // The head is clamped in bytes, since a binary! has one-byte units.
        std::int32_t h = std::clamp(value.series_head(), 0, b->used_bytes());
        if (b->used_bytes() - h >= 3 && b->head[h] == 0xEF && b->head[h + 1] == 0xBB && b->head[h + 2] == 0xBF)
            h += 3;  // a leading byte-order mark is no character
        const std::vector<std::uint8_t> bytes(b->head + h, b->tail);  // decoding allocates
        const auto size = static_cast<std::int32_t>(bytes.size());
        // The measure gives the number of characters, the unit they need and how many bytes form
        // whole sequences.
        const unicode::Utf8Measure m = unicode::measure_utf8(bytes.data(), size, false);
        if (m.used < size) {  // a sequence cut by the end
            Cell rest{};
            rest.reset(TypeId::binary);
            // The unused trailing bytes are copied into a new binary! that the error carries.
            rest.set_series_node(memory::alloc_series(size - m.used, 1, 0));
            SeriesBuffer* rb = memory::buffer(rest.series_node());
            std::memcpy(rb->head, bytes.data() + m.used, static_cast<std::size_t>(size - m.used));
            rb->tail = rb->head + (size - m.used);
            runtime::raise_error(ErrorCategory::access, "invalid-utf8", &rest);
        }
        // The text is made at the measured unit with room for every character (at least 1), so
        // decoding never grows it.
        make_at_unit(c, std::max(m.chars, 1), m.unit);
        SeriesBuffer* tb = memory::buffer(c.series_node());
        const std::int32_t n = unicode::decode_utf8_units(bytes.data(), m.used, false, tb->head, m.unit);
        // The tail is set from the number of units decoded.
        tb->tail = tb->head + static_cast<std::ptrdiff_t>(n) * m.unit;
        break;
    }
    case TypeId::block: case TypeId::paren: case TypeId::hash: {
        // Blocks form each item with no limit and no separator, then splice the code points into
        // the new text.
        const std::vector<std::uint32_t> text = new_units(value, -1, false);
        make_at(c, static_cast<std::int32_t>(text.size()));
        splice(c.series_node(), 0, 0, text, 1);
        break;
    }
    case TypeId::refinement: {
        Cell t{};
        make_at(t, 16);
        // The text is held while forming, since forming allocates.
        collector::Root hold(t);
        // A slash is written before the formed refinement for every type but string!.
        if (type != TypeId::string) append_char(t.series_node(), '/');
        form_into(value, t.series_node(), INT32_MAX);
        c = hold.cell();
        break;
    }
    default: {
        Cell t{};
        make_at(t, 16);
        collector::Root hold(t);
        form_into(value, t.series_node(), INT32_MAX);
        c = hold.cell();
        break;
    }
    }
    // Every branch ends here, so the result takes the requested type.
    c.set_type(type);
    *proto = c;
    return proto;
}

std::int32_t form(Cell* value, NodeId out, Cell* arg, std::int32_t part) {
    const std::int32_t len = length_from_head(*value);
    const NodeId node = value->series_node();
    // Without part, when out is another buffer of the same unit, the units are copied as they are.
    // The source buffer is fetched after out has grown.
    if (arg == nullptr && node != out && unit_of(node) == unit_of(out)) {  // the units copied as they are
        const std::size_t bytes = static_cast<std::size_t>(len) * unit_of(node);
        if (bytes > 0) {
            std::uint8_t* to = buffer::grow_data_tail(out, static_cast<std::int32_t>(bytes));
            std::memcpy(to, memory::buffer(node)->head + static_cast<std::size_t>(head_of(*value)) * unit_of(node), bytes);
        }
        // Returns the budget less the units formed: part 10 and 4 units leave 6.
        return part - len;
    }
    Cell target = text_cell(out, TypeId::string, 0);
    // Otherwise concatenate appends, limited to part when an arg is given. keep_width leaves the
    // source at its width, while out is widened when narrower.
    concatenate(target, *value, arg != nullptr ? std::max(part, 0) : -1, 0, true, ConcatMode::append);
    return part - len;
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell* arg, std::int32_t part,
                  std::int32_t) {
    const Cell v = *value;
    const NodeId node = v.series_node();
    const std::int32_t h = head_of(v);
    const std::int32_t len = units(node) - h;
    // With an arg, only part units from the head are molded, clamped to the units there.
    const std::int32_t span = arg != nullptr ? std::clamp(part, 0, len) : len;
    std::int32_t quotes = 0, lines = 0;
    {
        const SeriesBuffer* b = memory::buffer(node);
        for (std::int32_t i = h; i < h + span; ++i) {
            const std::uint32_t c = at(b, i);
            quotes += c == '"';
            lines += c == '\n';
        }
    }
    // Braces are used for three or more newlines, any '"', or 50 or more units from the head. The
    // length test uses the whole length, not span. A text holding a '"' is molded in braces.
    const bool braces = lines >= 3 || quotes >= 1 || len >= 50;
    append_char(out, braces ? '{' : '"');
    bool balanced = true;
    std::int32_t depth = 0;
    for (std::int32_t i = h; i < h + span; ++i) {
        // Each unit is read by index because every append to out may allocate.
        const std::uint32_t c = get_char_at_index(v, i);  // out may share nothing, but appends allocate
        if (!braces) {
            char_::append_escaped(out, c, options.all);
        } else if (c == '"') {
            append_char(out, '"');
        } else if (c == '{') {
            // At depth 0 a '{' checks whether it closes before the end. While balanced, braces are
            // written as they are and deepen. Once one fails, balanced stays false and every later
            // '{' is escaped as ^{.
            if (balanced && depth == 0) balanced = braces_balanced_q(memory::buffer(node), i, h + span);
            if (balanced) {
                append_char(out, '{');
                ++depth;
            } else {
                append_nul_text(out, "^{");
            }
        } else if (c == '}') {
            // A '}' is literal only while a '{' is open; otherwise it is written as ^}.
            if (depth > 0) {
                --depth;
                append_char(out, '}');
            } else {
                append_nul_text(out, "^}");
            }
        } else {
            char_::append_escaped(out, c, options.all);
        }
    }
    append_char(out, braces ? '}' : '"');
    // Returns the budget less the span and the two delimiters.
    return part - span - 2;
}

Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    // The whole path, when given, is what the errors report.
    const Cell path = step.path != nullptr ? *step.path : *value;
    if (element->is(TypeId::integer)) {
        // An integer! step picks or pokes through the series! handlers. A set returns the new
        // value.
        if (new_value == nullptr) return registry::handler<Action::pick>(TypeId::series)(value, element);
        const Cell v = *new_value;
        registry::handler<Action::poke>(TypeId::series)(value, element, new_value);
        *value = v;
        return value;
    }
    // A word! step raises invalid-path.
    if (element->is(TypeId::word)) runtime::raise_error(ErrorCategory::script, "invalid-path", &path, element);
    // Any other step reads with select.
    if (new_value == nullptr) return select(value, element, FindRefinements{});
    const Cell v = *new_value;
    Cell where = *value;
    // A set finds the element in a copy of the value. When nothing is found, find gives none!,
    // which raises bad-path-set. Otherwise the new value is poked at index 2 of the found
    // position.
    const Cell* found = find(&where, element, FindRefinements{});
    if (!is_any_string_type(found->type())) runtime::raise_error(ErrorCategory::script, "bad-path-set", &path, element);
    Cell target = *found;
    Cell index = int_cell(2);
    Cell nv = v;
    registry::handler<Action::poke>(TypeId::series)(&target, &index, &nv);
    *value = v;
    return value;
}

std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if (value1->type() != value2->type()) {
        // Different types compare only under equal or not_equal, and only with an any-string
        // value2.
        if (!is_any_string_type(value2->type()) || (op != CompareOp::equal && op != CompareOp::not_equal))
            return not_comparable;
    }
    return compare_values(*value1, *value2, op, false);
}

namespace {

// append with the notify flag: insert and change call it with announcements off.
Cell* append_to(Cell* series, const Cell& value, std::int32_t part, bool only, std::int32_t count,
                bool announce) {
    const Cell s = *series;
    const NodeId node = s.series_node();
    // The before-notice is sent only when announce is set. insert passes false because it has
    // already announced.
    const bool told = announce && notify(s, words::Word::append, &value, s.series_head(), part);
    // A char! with count 1 and a part other than 0 is appended directly.
    if (value.is(TypeId::char_) && count == 1 && part != 0) {
        append_char(node, value.char_value());
    } else if (is_any_string_type(value.type()) && !value.is(TypeId::tag) && count == 1) {
        Cell target = s;
        // A text other than a tag! is concatenated with part as its limit. keep_width is false, so
        // the value's own buffer may be widened to the target's unit.
        concatenate(target, value, part, 0, false, ConcatMode::append);
    } else {
        // Everything else becomes code points, appended count times by splice.
        const std::vector<std::uint32_t> text = new_units(value, part, only);
        splice(node, units(node), 0, text, count);
    }
    if (told) notify(s, words::Word::appended, &value, s.series_head(), part);
    // append leaves the series at its head, index 0.
    series->set_series_head(0);
    return series;
}

}  // namespace

Cell* append(Cell* series, Cell* value, std::int32_t part, bool only, std::int32_t count) {
    return append_to(series, *value, part, only, count, true);
}

Cell* change(Cell* series, Cell* value, std::int32_t part, bool only, std::int32_t count) {
    const Cell s = *series;
    const Cell v = *value;
    const NodeId node = s.series_node();
    const std::int32_t h = head_of(s);
    const std::int32_t left = units(node) - h;
    // The units are read before anything changes, since the value may be the series itself.
    const std::vector<std::uint32_t> text = new_units(v, -1, only);
    const std::int64_t added = static_cast<std::int64_t>(text.size()) * count;
    // part gives the number of units replaced; without it, as many as are added. The count is
    // capped by the units left. In "abcdef" at head 2, "XY" replaces 2 units, giving "abXYef" with
    // the head at 4.
    const std::int32_t replaced = static_cast<std::int32_t>(std::min<std::int64_t>(part >= 0 ? part : added, left));
    const bool told = notify(s, words::Word::change, &v, h, replaced);
    splice(node, h, replaced, text, count);
    if (told) notify(s, words::Word::changed, &v, h, replaced);
    // The head moves past the inserted units, clamped to the tail.
    series->set_series_head(std::min(h + static_cast<std::int32_t>(added), units(node)));
    return series;
}

namespace {

// The index of the first byte c in p[i, n), or n. Short distances (fields,
// words) are scanned in line; memchr takes the rest of a long one.
[[gnu::always_inline]] inline std::int32_t scan_byte(const std::uint8_t* p, std::int32_t i, std::int32_t n, std::uint8_t c) {
    // The first 32 bytes are checked in line; memchr scans the rest. n is returned when there is
    // no hit.
    for (const std::int32_t quick = std::min(n, i + 32); i < quick; ++i)
        if (p[i] == c) return i;
    if (i >= n) return n;
    const void* hit = std::memchr(p + i, c, static_cast<std::size_t>(n - i));
    return hit == nullptr ? n : static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - p);
}

// A text (folded unless case_) or a bitset's characters searched for in a
// text from a unit index on, as find does; one-byte buffers test their first
// unit through a table.
class Finder {
public:
    Finder(const Cell& target, bool case_) : fold_(!case_) {
        if (target.is(TypeId::bitset)) {
            bits_ = &target;
            length_ = 1;
        } else if (target.is(TypeId::char_)) {
            // A char! pattern has one unit. It is folded below with the text patterns.
            what_.push_back(target.char_value());
        } else {
            what_.assign(target.series_node(), head_of(target), units(target.series_node()) - head_of(target));
        }
        if (fold_)
            for (std::uint32_t& c : what_) c = upper(c);
        // For a text, length_ is its unit count. A bitset keeps the 1 set above.
        if (bits_ == nullptr) length_ = static_cast<std::int32_t>(what_.size());
        int starts = 0;
        const auto mark = [&](std::uint32_t c) {
            first_[c] = true;
            // only_ holds c after the first mark and -1 after any second one.
            only_ = ++starts == 1 ? static_cast<int>(c) : -1;
        };
        std::memset(first_, 0, sizeof first_);
        if (bits_ != nullptr) {
            // A bitset marks each byte value it contains; wider units are tested in next.
            for (std::uint32_t c = 0; c < 256; ++c)
                if (in_bitset(*bits_, c)) mark(c);
            return;
        }
        // A text's first unit starts a match at the bytes whose key is it:
        // itself, or its class of case (a text is searched often for a few
        // of its units, so no pass over all 256 bytes is made per search)
        if (length_ == 0) return;
        const std::uint32_t k = what_[0];
        if (!fold_) {
            // With case kept, a first unit below 256 marks itself. One above 255 marks nothing,
            // since no byte equals it.
            if (k < 256) mark(k);
            return;
        }
        const ByteCases& cases = byte_cases();
        if (k < 256) {
            // Folded, the bytes in the first unit's chain are marked, or, for a key above 255, the
            // wide bytes that fold to it.
            for (std::int32_t c = cases.first[k]; c >= 0; c = cases.next[c]) mark(static_cast<std::uint32_t>(c));
        } else {
            for (std::int32_t i = 0; i < cases.wide_count; ++i)
                if (cases.upper[cases.wide[i]] == k) mark(cases.wide[i]);
        }
    }
    // Units a match covers (0: an empty text, which matches nowhere).
    std::int32_t length() const { return length_; }
    // The indexes in the one-byte text p[from, len) where a match of one
    // unit starts (length() is 1), added to out.
    void byte_matches(const std::uint8_t* p, std::int32_t from, std::int32_t len, std::vector<std::int32_t>& out) const {
        // A single starting byte is found by scan_byte; several are found through the table.
        if (only_ >= 0) {
            for (std::int32_t i = from; (i = scan_byte(p, i, len, static_cast<std::uint8_t>(only_))) < len; ++i)
                out.push_back(i);
            return;
        }
        for (std::int32_t i = from; i < len; ++i)
            if (first_[p[i]]) out.push_back(i);
    }
    // All the matches in b's text from index from, none overlapping, added to out.
    void all_matches(const SeriesBuffer* b, std::int32_t from, std::int32_t len, std::vector<std::int32_t>& out) const {
        // Single-unit patterns in a byte text take byte_matches. Others restart past each match,
        // so matches never overlap: "aaaa" with "aa" gives 0 and 2.
        if (length_ == 1 && b->unit() == 1) return byte_matches(b->head, from, len, out);
        if (length_ == 0) return;
        for (std::int32_t found; from < len && (found = next(b, from, len)) >= 0; from = found + length_)
            out.push_back(found);
    }
    // The unit index of the first match at or after from, or -1.
    std::int32_t next(const SeriesBuffer* b, std::int32_t from, std::int32_t len) const {
        // last is the final start at which the pattern fits.
        const std::int32_t last = len - length_;
        if (b->unit() == 1) {
            const std::uint8_t* p = b->head;
            const bool* first = first_;
            if (only_ >= 0) {  // one byte starts a match
                for (std::int32_t i = from; i <= last; ++i) {
                    // scan_byte searches only up to last + 1, so a hit always leaves room for the
                    // rest of the pattern.
                    i = scan_byte(p, i, last + 1, static_cast<std::uint8_t>(only_));
                    if (i > last) return -1;
                    if (length_ == 1 || rest_matches(b, i)) return i;
                }
                return -1;
            }
            // The table tests each start's first byte before the rest is compared.
            for (std::int32_t i = from; i <= last; ++i)
                if (first[p[i]] && rest_matches(b, i)) return i;
            return -1;
        }
        for (std::int32_t i = from; i <= last; ++i) {
            const std::uint32_t c = at(b, i);
            // Wider units test the bitset or compare the first key, then the rest.
            if ((bits_ != nullptr ? in_bitset(*bits_, c) : key(c) == what_[0]) && rest_matches(b, i)) return i;
        }
        return -1;
    }

private:
    std::uint32_t key(std::uint32_t c) const { return fold_ ? upper(c) : c; }
    bool rest_matches(const SeriesBuffer* b, std::int32_t i) const {
        // k starts at 1 because each caller has already matched the first unit.
        for (std::int32_t k = 1; k < length_; ++k)
            if (key(at(b, i + k)) != what_[static_cast<std::size_t>(k)]) return false;
        return true;
    }

    PatternUnits what_;  // a short pattern in place: no allocation per split or replace
    const Cell* bits_ = nullptr;
    std::int32_t length_ = 0;
    bool fold_;
    bool first_[256];
    int only_ = -1;  // the one byte value that starts a match, if only one does
};

}  // namespace

void split(const Cell& series, const Cell& delimiter, Cell& out) {
    const NodeId node = series.series_node();
    const TypeId type = series.type();
    // The delimiter is matched without regard to case.
    const Finder finder(delimiter, false);
    const std::int32_t dlen = finder.length();
    const std::int32_t len = units(node);
    const std::int32_t head = head_of(series);
    // The matches first, so that the block is made once at its size: each
    // piece but the last ends at a match. An empty delimiter would never
    // advance: it gives the whole text.
    std::vector<std::int32_t> ends;
    finder.all_matches(memory::buffer(node), head, len, ends);
    // The block is made with room for one piece more than there are matches.
    block::make_at(out, static_cast<std::int32_t>(ends.size()) + 1);
    // No allocation here collects, so the source's buffer stays where it is.
    const SeriesBuffer* src = memory::buffer(node);
    const std::uint32_t unit = src->unit();
    // A piece is a new text of the series' type holding units [start, end).
    const auto piece = [&](std::int32_t start, std::int32_t end, TypeId piece_type) {
        Cell text{};
        // Each piece keeps the source's unit, so its units are copied as bytes.
        make_at_unit(text, end - start, unit);
        SeriesBuffer* dst = memory::buffer(text.series_node());
        const std::size_t bytes = static_cast<std::size_t>(end - start) * unit;
        if (bytes > 0) std::memcpy(dst->head, src->head + static_cast<std::size_t>(start) * unit, bytes);
        dst->tail = dst->head + bytes;
        text.set_type(piece_type);
        block::append_copy(out, text);
    };
    std::int32_t start = head;
    // Each piece ends at a match, and the next starts past the delimiter: "a,b,c" split on ","
    // gives ends 1 and 3 and the pieces "a", "b" and "c".
    for (const std::int32_t end : ends) {
        piece(start, end, type);
        start = end + dlen;
    }
    // A text that ends at a delimiter (or a series at its tail) ends with an
    // empty string!.
    if (dlen > 0 && start >= len) piece(start, start, TypeId::string);
    else piece(start, len, type);
}

namespace {

// replace/all where the result keeps the text's unit: the matches are found
// first, then the text is rewritten in place, each unit moved once (from
// the back when the text grows, so that nothing is overwritten before it
// has moved; from the front when it shrinks).
void replace_matches(NodeId node, const std::vector<std::int32_t>& at, std::int32_t plen,
                     const PatternUnits& with) {
    SeriesBuffer* b = memory::buffer(node);
    const std::int64_t unit = b->unit();
    const std::int64_t wlen = static_cast<std::int64_t>(with.size());
    const std::int64_t len = units(node);
    const std::int64_t n = static_cast<std::int64_t>(at.size());
    const std::int64_t new_len = len + n * (wlen - plen);
    const std::int64_t bytes = new_len * unit;
    // The size is checked before the buffer grows, so a failing request leaves the text as it was.
    if (bytes > max_bytes) runtime::raise_error(ErrorCategory::internal, "no-memory");
    // The growth rule is the same as splice's; b takes each returned buffer.
    while (b->head + bytes > b->data_end())
        b = memory::copy_series(b, static_cast<std::int32_t>(
                                       std::min<std::int64_t>(std::max<std::int64_t>(bytes + bytes / 2, b->size * 2LL), max_bytes)));
    std::uint8_t* const p = b->head;
    const auto put_with = [&](std::int64_t i) {
        std::uint8_t* q = p + i * unit;
        for (const std::uint32_t cp : with) {
            if (unit == 1) *q = static_cast<std::uint8_t>(cp);
            else unicode::write_unit(q, static_cast<std::uint32_t>(unit), cp);
            q += unit;
        }
    };
    const auto move = [&](std::int64_t to, std::int64_t from, std::int64_t count) {
        if (count > 0 && to != from) std::memmove(p + to * unit, p + from * unit, static_cast<std::size_t>(count * unit));
    };
    if (wlen >= plen) {
        // Growing works from the back. In "a.b.c", replacing "." with "--" gives new_len 7. Match
        // 3 moves "c" to 6 and puts "--" at 4; match 1 moves "b" to 3 and puts "--" at 1, giving
        // "a--b--c".
        std::int64_t src_end = len, dst_end = new_len;
        for (std::int64_t k = n - 1; k >= 0; --k) {
            const std::int64_t rest = at[static_cast<std::size_t>(k)] + plen;  // the units after match k
            move(dst_end - (src_end - rest), rest, src_end - rest);
            dst_end -= (src_end - rest) + wlen;
            put_with(dst_end);
            src_end = at[static_cast<std::size_t>(k)];
        }
    } else {
        // Shrinking works from the front. The units before the first match stay in place, and each
        // later run moves down behind the replacement before it.
        std::int64_t dst = at[0], src = at[0];
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int64_t m = at[static_cast<std::size_t>(k)];
            move(dst, src, m - src);
            dst += m - src;
            put_with(dst);
            dst += wlen;
            src = m + plen;
        }
        // The units after the last match close up last.
        move(dst, src, len - src);
    }
    // The tail is set to the new length.
    b->tail = p + bytes;
    memory::touch_data(b);
}

}  // namespace

bool replace_all(Cell& series, const Cell& pattern, const Cell& value, bool case_) {
    const NodeId node = series.series_node();
    if ((memory::buffer(node)->flags & memory::flag_owned) != 0) return false;  // the owner hears of each change
    // What each match becomes, read before the text changes (value may be
    // it): a text's or a character's units in place, as change puts them
    PatternUnits with;
    // A char! or a text other than a tag! gives its units as they are, a text from its head.
    // Anything else goes through new_units as change does.
    if (value.is(TypeId::char_)) {
        with.push_back(value.char_value());
    } else if (is_any_string_type(value.type()) && !value.is(TypeId::tag)) {
        with.assign(value.series_node(), head_of(value), units(value.series_node()) - head_of(value));
    } else {
        for (const std::uint32_t cp : new_units(value, -1, false)) with.push_back(cp);
    }
    const Finder finder(pattern, case_);
    const std::int32_t plen = finder.length();
    // An empty pattern leaves the text unchanged and counts as done.
    if (plen == 0) return true;
    const std::int32_t h = head_of(series);
    const std::int32_t len = units(node);
    const SeriesBuffer* b = memory::buffer(node);
    // Matches never overlap and replacements are not searched again.
    std::vector<std::int32_t> matches;
    finder.all_matches(b, h, len, matches);
    if (matches.empty()) return true;
    // need is the widest of the current unit and every replacement unit's store-rule unit.
    std::uint32_t need = b->unit();
    for (const std::uint32_t cp : with) need = std::max(need, unit_for(cp));
    // When no widening is needed, the text is rewritten in place.
    if (need == b->unit()) {
        replace_matches(node, matches, plen, with);
        return true;
    }
    // The replacement needs wider units: the result is built as code points.
    std::vector<std::uint32_t> out;
    // Otherwise the text from the head is rebuilt as code points, and splice widens it while
    // replacing [h, len).
    std::int32_t copied = h;  // units before this index are in out or stay as they are
    for (const std::int32_t found : matches) {
        for (std::int32_t j = copied; j < found; ++j) out.push_back(at(b, j));
        out.insert(out.end(), with.begin(), with.end());
        copied = found + plen;
    }
    for (std::int32_t j = copied; j < len; ++j) out.push_back(at(b, j));
    splice(node, h, len - h, out, 1);
    return true;
}

Cell* find(Cell* series, Cell* value, const FindRefinements& refinements) {
    const Match m = search(*series, *value, refinements, false);
    if (m.index < 0) {
        *series = none::value;
        return series;
    }
    // The head moves to the match, or past it with find/tail.
    series->set_series_head(m.index + m.length);
    return series;
}

Cell* insert(Cell* series, Cell* value, std::int32_t part, bool only, std::int32_t count) {
    const Cell s = *series;
    const Cell v = *value;
    const NodeId node = s.series_node();
    const std::int32_t h = head_of(s);
    // The owner is told once here. A tail insert then goes through append_to with its own notices
    // off.
    const bool told = notify(s, words::global(words::Global::insert), &v, h, part);
    const std::int32_t before = units(node);
    // At or past the tail, an insert is an append.
    if (h >= before) {
        Cell tail = s;
        append_to(&tail, v, part, only, count, false);
    } else {
        const std::vector<std::uint32_t> text = new_units(v, part, only);
        splice(node, h, 0, text, count);
    }
    // added is measured from the change in length, so it covers count copies.
    const std::int32_t added = units(node) - before;
    if (told) notify(s, words::Word::inserted, &v, h, added);
    // The head moves past the inserted units.
    series->set_series_head(std::min(h + added, units(node)));
    return series;
}

Cell* select(Cell* series, Cell* value, const FindRefinements& refinements) {
    FindRefinements r = refinements;
    // select never anchors and never uses tail; search gives it the pattern length itself.
    r.tail = r.match = false;
    const Match m = search(*series, *value, r, true);
    const std::int32_t next = m.index + m.length;
    // The result is the character after the match, or none! when there is no match or it ends at
    // the tail: "abc" selecting "b" gives #"c", and selecting "c" gives none!.
    if (m.index < 0 || next >= units(series->series_node())) {
        *series = none::value;
        return series;
    }
    const std::uint32_t cp = get_char_at_index(*series, next);
    series->reset(TypeId::char_);
    char_::make_at(*series, cp);
    return series;
}

Cell* sort(Cell* series, const SortRefinements& how) {
    const Cell s = *series;
    const NodeId node = s.series_node();
    const std::int32_t len = units(node);
    std::int32_t from = head_of(s);
    std::int32_t count = len - from;
    if (how.part != nullptr) {
        std::int32_t n = 0;
        // part is an integer or a position in the same series.
        if (how.part->is(TypeId::integer)) n = how.part->int_value();
        else if (how.part->type() == s.type() && how.part->series_node() == node)
            n = how.part->series_head() - s.series_head();
        else invalid_refine_arg(words::Ref::part, *how.part);
        // A negative part sorts the units before the head: head 5 with part -3 sorts units 2 to 4.
        if (n < 0) {
            const std::int32_t start = std::max(from + n, 0);
            count = from - start;
            from = start;
        } else {
            count = std::min(n, count);
        }
    }
    std::int32_t record = 1;
    if (how.skip != nullptr) {
        if (!how.skip->is(TypeId::integer)) invalid_refine_arg(words::Ref::skip, *how.skip);
        record = how.skip->int_value();
        // skip must be from 1 to count and must divide count: 6 units with skip 4 raise
        // invalid-refine-arg.
        if (record < 1 || record > count || count % record != 0) invalid_refine_arg(words::Ref::skip, *how.skip);
    }
    // all needs skip.
    if (how.all && how.skip == nullptr) runtime::raise_error(ErrorCategory::script, "bad-refines");
    std::int32_t offset = 0;
    const Cell* function = nullptr;
    const Cell fn = how.comparator != nullptr ? *how.comparator : none::value;  // a stable copy for the calls
    if (how.comparator != nullptr) {
        if (how.comparator->is(TypeId::function)) {
            function = &fn;
        } else if (how.comparator->is(TypeId::integer)) {
            if (how.skip == nullptr || how.all) runtime::raise_error(ErrorCategory::script, "bad-refines");
            offset = how.comparator->int_value();
            if (offset < 1 || offset > record) runtime::raise_error(ErrorCategory::script, "out-of-range", how.comparator);
            --offset;
        } else {
            invalid_refine_arg(words::Ref::compare, *how.comparator);
        }
    }
    // With fewer than two records there is nothing to sort and no notice is sent.
    if (count < 2 || count / record < 2) return series;
    SortState state{unit_of(node), offset, record, how.all, how.reverse, how.case_, function, nullptr};
    const std::size_t item = static_cast<std::size_t>(record) * state.unit;
    const std::size_t items = static_cast<std::size_t>(count / record);
    const bool told = notify(s, words::Word::sort, nullptr, from, count);
    // The state's address travels through the sort as flags and comes back in compare_records.
    const auto flags = reinterpret_cast<std::uintptr_t>(&state);
    // The op passed to the sorter is strict_equal when case counts.
    const std::int32_t op = how.case_ ? static_cast<std::int32_t>(CompareOp::strict_equal) : 0;
    if (function != nullptr) {
        // The user function may change the text: sort a copy, then write back
        // what still fits.
        callback::BodyHold body;  // made here: a sort with no function pays nothing for it
        state.body = &body;
        const SeriesBuffer* b = memory::buffer(node);
        // A byte copy of the range is sorted, since the user function may change or move the text.
        std::vector<std::uint8_t> copy(b->head + static_cast<std::ptrdiff_t>(from) * state.unit,
                                       b->head + static_cast<std::ptrdiff_t>(from + count) * state.unit);
        if (how.stable) sorting::merge_sort(copy.data(), items, item, op, flags, compare_records);
        else sorting::quick_sort(copy.data(), items, item, op, flags, compare_records);
        SeriesBuffer* now = memory::buffer(node);
        // The sorted bytes are written back only when the unit is unchanged and the range still
        // exists; otherwise the sorted copy is dropped.
        if (now->unit() == state.unit && units(node) >= from + count)
            std::memcpy(now->head + static_cast<std::ptrdiff_t>(from) * state.unit, copy.data(), copy.size());
        memory::touch_data(now);  // the function may have hashed the text before this write
    } else {
        // With no user code running, the records are sorted in the buffer itself.
        std::uint8_t* base = memory::buffer(node)->head + static_cast<std::ptrdiff_t>(from) * state.unit;
        if (how.stable) sorting::merge_sort(base, items, item, op, flags, compare_records);
        else sorting::quick_sort(base, items, item, op, flags, compare_records);
    }
    if (told) notify(s, words::Word::sorted, nullptr, from, count);
    return series;
}

Cell* swap(Cell* series1, Cell* series2) {
    const Cell a = *series1, b = *series2;
    // The second value must be a text or a binary!.
    if (!is_any_string_type(b.type()) && !b.is(TypeId::binary)) invalid_arg(b);
    // When either side is at its tail, nothing is swapped.
    if (at_tail_q(a) || at_tail_q(b)) return series1;
    const std::int32_t ha = head_of(a), hb = head_of(b);
    const std::uint32_t ca = get_char_at_index(a, ha), cb = get_char_at_index(b, hb);
    // A binary! side holds only bytes, so a code point above 0xFF for it raises out-of-range with
    // that code point.
    if ((b.is(TypeId::binary) && ca > 0xFF) || (a.is(TypeId::binary) && cb > 0xFF)) {
        const Cell c = int_cell(static_cast<std::int32_t>(b.is(TypeId::binary) && ca > 0xFF ? ca : cb));
        runtime::raise_error(ErrorCategory::script, "out-of-range", &c);  // a byte holds no larger code point
    }
    const bool told1 = notify(a, words::Word::swap, &b, ha, 1);
    const bool told2 = notify(b, words::Word::swap, &a, hb, 1);
    // poke_char widens the text as needed. A binary! side gets the raw byte.
    poke_char(a.series_node(), ha, cb);
    if (b.is(TypeId::binary)) memory::buffer(b.series_node())->head[hb] = static_cast<std::uint8_t>(ca);
    else poke_char(b.series_node(), hb, ca);
    if (told1) notify(a, words::Word::swaped, &b, ha, 1);
    if (told2) notify(b, words::Word::swaped, &a, hb, 1);
    return series1;
}

Cell* take(Cell* series, Cell* part, bool deep, bool last) {
    Cell* result = series::take(series, part, deep, last);
    // Without part, a one-unit text result becomes a char!.
    if (part == nullptr && is_any_string_type(result->type()) && units(result->series_node()) == 1) {
        const std::uint32_t cp = get_char_at_index(*result, 0);
        result->reset(TypeId::char_);
        char_::make_at(*result, cp);
    }
    return result;
}

Cell* trim(Cell* series, const TrimRefinements& how) {
    Cell s = *series;
    // The owner is told before the trim, at the clamped head.
    const bool told = notify(s, words::Word::trim, nullptr, head_of(s), 0);
    // all or with removes set members everywhere from the head. auto raises not-done. lines
    // collapses spaces, and otherwise the head and tail flags choose the ends.
    if (how.all || how.with != nullptr) trim_with(s, how.with);
    else if (how.auto_) runtime::raise_error(ErrorCategory::internal, "not-done");
    else if (how.lines) trim_lines(s);
    else trim_spaces(s, how.head, how.tail);
    if (told) notify(s, words::Word::trimmed, nullptr, head_of(s), 0);
    return series;
}

// --- Registration -----------------------------------------------------------------------

namespace {

// The actions listed here, paired with their handlers, are what register_actions hands to the
// registry for string!.
constexpr registry::Registration registration{TypeId::string, registry::table({
        {Action::make,      make},
        {Action::to,        to},
        {Action::form,      form},
        {Action::mold,      mold},
        {Action::eval_path, eval_path},
        {Action::compare,   compare},
        {Action::append,    append},
        {Action::change,    change},
        {Action::find,      find},
        {Action::insert,    insert},
        {Action::select,    select},
        {Action::sort,      sort},
        {Action::swap,      swap},
        {Action::take,      take},
        {Action::trim,      trim},
    })};

}  // namespace

void register_actions() { registry::register_type(registration); }

Cell& change_case(Cell& value, const Cell* part, bool to_upper) {
    if (value.is(TypeId::char_)) {
        value.set_char(case_folding::fold_char(value.char_value(), to_upper));
        return value;
    }
    KIV_ASSERT(is_any_string_type(value.type()), "case changes apply to chars and texts");
    NodeId node = value.series_node();
    SeriesBuffer* buf = memory::buffer(node);
    std::uint32_t unit = buf->unit();
    // Unit sizes other than 1, 2 and 4 are reported before anything is read.
    if (unit != 1 && unit != 2 && unit != 4) unicode::bad_unit();
    std::int32_t length = buf->used_bytes() / static_cast<std::int32_t>(unit);
    std::int32_t head = value.series_head();
    // A head past the tail is written back to the cell as the tail.
    if (head > length) {
        head = length;
        value.set_series_head(head);
    }
    std::int32_t count = length - head;
    // part is an integer or a position in the same text. A negative result changes nothing, and
    // the count is capped by the units left.
    if (part != nullptr) {
        std::int32_t n;
        if (part->is(TypeId::integer)) {
            n = part->int_value();
        } else if (part->type() == value.type() && part->series_node() == node) {
            n = part->series_head() - head;
        } else {
            Cell refinement = word_cell(TypeId::refinement, "part");
            runtime::raise_error(ErrorCategory::script, "invalid-refine-arg", &refinement, part);
        }
        if (n < 0) n = 0;
        if (n < count) count = n;
    }
    // Each unit is read at the buffer's current unit. A code point that changes is stored through
    // store_unit, which may widen the buffer, so buf is replaced and later reads use the new unit.
    for (std::int32_t i = head; i < head + count; ++i) {
        std::uint32_t cp = unicode::read_unit(buf->head + static_cast<std::size_t>(i) * buf->unit(), buf->unit());
        std::uint32_t mapped = case_folding::fold_char(cp, to_upper);
        if (mapped != cp) buf = store_unit(node, i, mapped);
    }
    // The buffer is stamped once, after every change.
    memory::touch_data(node);
    // Only an owned buffer's owner is told, once and after the change, with an uppercase or
    // lowercase word.
    if ((memory::buffer(node)->flags & memory::flag_owned) != 0) {  // only owned series have an owner to tell
        Cell action = word_cell(TypeId::word, to_upper ? "uppercase" : "lowercase");
        ownership::check_owner(value, action, nullptr, head, count);
    }
    return value;
}

}  // namespace kiv::string
