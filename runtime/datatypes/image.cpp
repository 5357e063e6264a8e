// image!: construction, pixel access by index and by column x row, the
// whole-image channels (rgb, alpha, argb), rectangles, pasting, comparison
// and the make image! [...] text. Every writer checks its value before a
// pixel changes, so an error leaves the image as it was.
#include "runtime/datatypes/image.h"

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kiv::image {

namespace {

constexpr std::uint32_t white = 0xFFFFFFFFu;

// Raises a script invalid-arg error carrying value as its argument, so a caller can reject a size,
// index or channel value before any pixel is written.
[[noreturn]] void invalid_arg(const Cell& value) {
    const Cell v = value;
    runtime::raise_error(ErrorCategory::script, "invalid-arg", &v);
}
[[noreturn]] void not_done() { runtime::raise_error(ErrorCategory::internal, "not-done"); }

// --- Size and pixels ---------------------------------------------------------------

std::int32_t count_of(const Cell& v) { return width_of(v) * height_of(v); }
// The cell's head can lie outside the pixels. Clamping keeps every reader inside 0..count, so a
// head of 12 on a 3x3 image reads as 9, the tail.
std::int32_t position_of(const Cell& v) { return std::clamp(v.series_head(), 0, count_of(v)); }

// The 4-byte tuple of a pixel word (the fourth byte is transparency).
Cell tuple_of(std::uint32_t p) {
    // Bytes come out as red, green, blue, then 255 minus the opacity byte. For example, 0x80FF0000
    // becomes the tuple 255.0.0.127.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(255 - (p >> 24))};
    Cell c{};
    tuple::make_at(c, bytes, 4);
    return c;
}

// The pixel word of a tuple: a 3-byte tuple is opaque.
std::uint32_t pixel_of(const Cell& t) {
    const std::uint8_t* b = t.tuple_bytes();
    const std::uint32_t alpha = t.tuple_length() >= 4 ? 255u - b[3] : 255u;
    return alpha << 24 | std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
}

// The width and height a pair! asks for, checked.
void checked_size(const Cell& size, std::int32_t& w, std::int32_t& h) {
    // Rejects a negative side, a side over max_side, or a pixel count whose 4 bytes each exceed
    // binary::max_bytes. The product is taken in 64 bits so it cannot wrap. For example, 100x50
    // needs 20000 bytes.
    w = size.pair_x();
    h = size.pair_y();
    if (w < 0 || h < 0 || w > max_side || h > max_side ||
        static_cast<std::int64_t>(w) * h * 4 > binary::max_bytes)
        invalid_arg(size);
}

// Only a buffer flagged as owned consults its owner. The result tells the caller whether to send
// the matching after-notice once the write is done, so unowned images pay only one flag test.
bool notify(const Cell& v, const Cell& action, const Cell* value, std::int32_t index,
            std::int32_t part) {
    if ((memory::buffer(v.series_node())->flags & memory::flag_owned) == 0) return false;
    return ownership::check_owner(v, action, value, index, part);
}

// --- Positions ------------------------------------------------------------------------

// The 0-based pixel an integer index of pick or poke addresses, or -1
// outside the image.
std::int64_t pixel_number(const Cell& v, std::int64_t n) {
    // Index n >= 1 counts from 1 at the position, and n <= 0 counts back from it, so 1 and 0 both
    // address the pixel at the position. With the position at 5, index 1 gives 5, 0 gives 5 and -1
    // gives 4.
    const std::int64_t pos = position_of(v), at = n >= 1 ? pos + n - 1 : pos + n;
    return at < 0 || at >= std::int64_t{width_of(v)} * height_of(v) ? -1 : at;
}

// The 0-based pixel an index of pick or poke addresses, or -1 outside the image.
std::int64_t pixel_index(const Cell& v, const Cell& index) {
    // Integers go through pixel_number. Any type other than integer or pair raises invalid-arg
    // rather than returning -1.
    if (index.is(TypeId::integer)) return pixel_number(v, index.int_value());
    if (!index.is(TypeId::pair)) invalid_arg(index);
    const std::int64_t pos = position_of(v), w = width_of(v), h = height_of(v);
    const std::int64_t x = index.pair_x(), y = index.pair_y();
    // A pair is column x row, both from 1, and must fall inside width and height before it is
    // offset from the position.
    if (x < 1 || x > w || y < 1 || y > h) return -1;
    // For example, on a 4x3 image at position 4, 2x3 gives 4 + 2*4 + 1 = 13, which is at least 12,
    // so the result is -1.
    const std::int64_t at = pos + (y - 1) * w + x - 1;
    return at < 0 || at >= w * h ? -1 : at;
}

// Keeps at, skip, next and change from moving the head before pixel 0 or past the tail, with no
// error for an overshoot.
std::int32_t clamp_position(const Cell& v, std::int64_t p) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, count_of(v)));
}

// --- Channels -------------------------------------------------------------------------

enum Channel : int { alpha = 0, rgb = 1, argb = 2 };

// Builds the bytes in a std::string and then copies them into a new binary!. alpha gives one
// transparency byte per pixel; rgb gives red, green, blue; argb gives the four bytes of each word
// from low to high, which are blue, green, red, opacity.
void get_channel(Cell& result, const Cell& v, Channel mode) {
    const std::int32_t n = count_of(v);
    const std::uint32_t* p = pixels(v);
    std::string bytes;
    // Reserves 1, 3 or 4 bytes per pixel, matching what the loop appends for each mode.
    bytes.reserve(static_cast<std::size_t>(n) * (mode == alpha ? 1 : mode == rgb ? 3 : 4));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t px = p[i];
        if (mode == alpha) {
            bytes += static_cast<char>(255 - (px >> 24));
        } else if (mode == rgb) {
            bytes += static_cast<char>(px >> 16);
            bytes += static_cast<char>(px >> 8);
            bytes += static_cast<char>(px);
        } else {
            for (int k = 0; k < 4; ++k) bytes += static_cast<char>(px >> (8 * k));
        }
    }
    binary::make_from_bytes(result, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<std::int32_t>(bytes.size()));
}

// Writes every pixel from pixel 0, ignoring the position. A binary! fills only as many pixels as
// its bytes cover and leaves the rest as they were. A tuple! or integer! is spread over every
// pixel.
void set_channel(const Cell& v, const Cell& value, Channel mode) {
    const std::int64_t n = count_of(v);
    std::uint32_t* p = pixels(v);
    if (value.is(TypeId::binary)) {
        Cell bin = value;
        const std::uint8_t* b = binary::head_pointer(bin);
        const std::int64_t len = binary::length_from_head(bin);
        if (mode == argb) {
            // argb copies raw bytes in stored order, the inverse of get_channel's argb, and stops
            // at the image's byte count.
            std::memcpy(p, b, static_cast<std::size_t>(std::min(len, n * 4)));
        } else if (mode == rgb) {
            // rgb takes len / 3 whole pixels and keeps each pixel's opacity. For example,
            // #{FF000000FF00} on a 3-pixel image makes pixels 0 and 1 red and green and leaves
            // pixel 2 unchanged.
            for (std::int64_t i = 0; i < std::min(len / 3, n); ++i)
                p[i] = (p[i] & 0xFF000000u) | std::uint32_t{b[3 * i]} << 16 |
                       std::uint32_t{b[3 * i + 1]} << 8 | b[3 * i + 2];
        } else {
            // Each alpha byte is a transparency, stored as 255 minus it, and each pixel's colour
            // bits are kept.
            for (std::int64_t i = 0; i < std::min(len, n); ++i)
                p[i] = (p[i] & 0x00FFFFFFu) | (255u - b[i]) << 24;
        }
        return;
    }
    // Holds four colour bytes taken from a tuple or an integer. A tuple shorter than 4 bytes gets
    // transparency 0, which is opaque.
    std::uint8_t c[4];
    if (value.is(TypeId::tuple)) {
        std::memcpy(c, value.tuple_bytes(), 4);
        if (value.tuple_length() < 4) c[3] = 0;
    } else if (value.is(TypeId::integer)) {
        const std::uint32_t i = static_cast<std::uint32_t>(value.int_value());
        // An integer's lowest byte lands in c[0] and its highest in c[3].
        for (int k = 0; k < 4; ++k) c[k] = static_cast<std::uint8_t>(i >> (8 * k));
    } else {
        invalid_arg(value);
    }
    const std::uint32_t colour = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    // argb replaces the whole word, rgb keeps each pixel's opacity, and alpha keeps each pixel's
    // colour.
    for (std::int64_t i = 0; i < n; ++i) {
        if (mode == argb) p[i] = (255u - c[3]) << 24 | colour;
        else if (mode == rgb) p[i] = (p[i] & 0xFF000000u) | colour;
        else p[i] = (p[i] & 0x00FFFFFFu) | (255u - c[0]) << 24;
    }
}

// --- Rectangles -------------------------------------------------------------------------

// A new image of the w x h pixels whose top left corner is column x, row y.
void copy_rect(const Cell& v, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               Cell& result) {
    // The caller passes a rectangle already clamped inside v. Each of the h rows is one memcpy of
    // w words from source row y + r at column x.
    const std::int32_t width = width_of(v);
    const Cell source = v;
    // Negative sizes become an empty image. Its pixels start white and are then overwritten row by
    // row.
    make_at(result, std::max(w, 0), std::max(h, 0), white);
    const std::uint32_t* from = pixels(source);
    std::uint32_t* to = pixels(result);
    // For example, x=1, y=1, w=2, h=1 on a 4-wide source copies words 5 and 6 into words 0 and 1
    // of the result.
    for (std::int32_t r = 0; r < h; ++r)
        std::memcpy(to + static_cast<std::ptrdiff_t>(r) * w,
                    from + static_cast<std::ptrdiff_t>(y + r) * width + x,
                    static_cast<std::size_t>(w) * 4);
}

// --- Text -------------------------------------------------------------------------------

void indent_line(std::string& s, std::int32_t level) {
    // Starts a new line indented four spaces per level; a negative level gives no indent.
    s += '\n';
    s.append(static_cast<std::size_t>(std::max(level, 0)) * 4, ' ');
}

// #{...} of n pixels, each as the bytes that get(i, out) appends (3 or 1),
// ten pixels a line when lines is on.
template <typename Get>
void pixel_block(std::string& s, std::int32_t n, bool lines, std::int32_t level, Get get) {
    // Every pixel's bytes are written as two upper-case hex digits each, with no separators.
    static constexpr char hex[] = "0123456789ABCDEF";
    s += "#{";
    if (lines) indent_line(s, level + 1);
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t bytes[3];
        const int k = get(i, bytes);
        for (int j = 0; j < k; ++j) {
            s += hex[bytes[j] >> 4];
            s += hex[bytes[j] & 15];
        }
        // After each tenth pixel a new line starts. After the last pixel it drops back to the
        // block's own level so the closing brace lines up.
        if (lines && (i + 1) % 10 == 0) indent_line(s, i + 1 == n ? level : level + 1);
    }
    // When n is not a multiple of ten, the last line is still open and gets the closing newline
    // here. A multiple of ten already got it in the loop.
    if (lines && n % 10 != 0) indent_line(s, level);
    s += '}';
}

// The size is always the whole image's, but the pixel bytes start at the position. With
// options.only the make image! [ and ] wrappers are left out.
std::string mold_text(const Cell& v, MoldOptions options, std::int32_t level) {
    std::string s;
    if (!options.only) s += "make image! [";
    s += integer::to_decimal(width_of(v));
    s += 'x';
    s += integer::to_decimal(height_of(v));
    const std::int32_t pos = position_of(v);
    const std::int32_t n = count_of(v) - pos;
    // An image with no pixels at all still shows an empty binary, so the text keeps its
    // size-then-bytes form.
    if (count_of(v) == 0) {
        s += " #{}";
    } else {
        const std::uint32_t* p = pixels(v) + pos;
        // Lines break only when not flat and more than 30 bytes are described, which means 8 or
        // more pixels from the position.
        const bool lines = !options.flat && static_cast<std::int64_t>(n) * 4 > 30;
        s += ' ';
        pixel_block(s, n, lines, level, [p](std::int32_t i, std::uint8_t* b) {
            b[0] = static_cast<std::uint8_t>(p[i] >> 16);
            b[1] = static_cast<std::uint8_t>(p[i] >> 8);
            b[2] = static_cast<std::uint8_t>(p[i]);
            return 3;
        });
        // A second block of transparency bytes is added only when some pixel from the position is
        // not fully opaque.
        if (std::any_of(p, p + n, [](std::uint32_t px) { return (px >> 24) != 255; })) {
            s += ' ';
            pixel_block(s, n, lines, level, [p](std::int32_t i, std::uint8_t* b) {
                b[0] = static_cast<std::uint8_t>(255 - (p[i] >> 24));
                return 1;
            });
        }
    }
    if (!options.only) s += ']';
    return s;
}

// When limited, at most part bytes are appended, and none for a negative part. The return is part
// minus what was appended: part 10 with 25 bytes of text appends 10 and returns 0.
std::int32_t append_limited(NodeId out, const std::string& s, bool limited, std::int32_t part) {
    std::size_t n = s.size();
    if (limited) n = std::min(n, static_cast<std::size_t>(std::max(part, 0)));
    string::append_bytes(out, reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::int32_t>(n));
    return part - static_cast<std::int32_t>(n);
}

// --- Handlers, in action order ------------------------------------------------------------

FaceRenderer face_renderer = nullptr;

// An image! converts to a copy of its cell, sharing the same pixel buffer. An object! goes to the
// registered face renderer. Any other value, or an object when no renderer is set, raises
// bad-to-arg naming image!.
Cell* to(Cell* proto, Cell* spec, TypeId) {
    if (spec->is(TypeId::image)) {
        *proto = *spec;
        return proto;
    }
    if (spec->is(TypeId::object) && face_renderer != nullptr) {
        const Cell face = *spec;
        Cell out{};
        face_renderer(face, out);
        *proto = out;
        return proto;
    }
    // a face renders to an image only once the GUI is there
    const Cell type_cell = [] {
        Cell c{};
        datatype::make_at(TypeId::image, c);
        return c;
    }();
    const Cell value = *spec;
    runtime::raise_error(ErrorCategory::script, "bad-to-arg", &type_cell, &value);
}

}  // namespace

// Passing nullptr returns to the text-mode behaviour, where to image! of an object raises
// bad-to-arg.
void set_face_renderer(FaceRenderer renderer) { face_renderer = renderer; }

namespace {

// A pair! makes a white image. A block takes a size pair, then optionally a fill tuple or an rgb
// binary with an optional alpha binary. Any other spec type falls through to to(), so an image or
// face is accepted here too.
Cell* make(Cell* proto, Cell* spec, TypeId type) {
    const Cell s = *spec;
    Cell made{};
    std::int32_t w = 0, h = 0;
    if (s.is(TypeId::pair)) {
        checked_size(s, w, h);
        make_at(made, w, h, white);
    } else if (s.is(TypeId::block)) {
        Cell blk = s;
        // Elements are read from the block's head, treating a negative head as 0.
        const std::int32_t head = std::max(blk.series_head(), 0);
        const std::int32_t n = block::count_from_head(blk);
        auto value = [&](std::int32_t i) { return *block::get_cell(blk, head + i); };
        // An empty block, or one whose first element is not a pair!, is a bad make argument rather
        // than invalid-arg.
        if (n < 1 || !value(0).is(TypeId::pair)) datatype::raise_bad_make_arg(TypeId::image, s);
        checked_size(value(0), w, h);
        const Cell second = n >= 2 ? value(1) : Cell::fresh(TypeId::none);
        if (n >= 2 && second.is(TypeId::tuple)) {
            make_at(made, w, h, pixel_of(second));
        } else if (n >= 2 && second.is(TypeId::binary)) {
            // The alpha binary is applied after the rgb bytes, to the same buffer. For example,
            // [2x1 #{FF000000FF00}] gives an opaque red pixel and an opaque green pixel.
            const Cell third = n >= 3 ? value(2) : Cell::fresh(TypeId::none);
            if (n >= 3 && !third.is(TypeId::binary)) invalid_arg(third);
            make_at(made, w, h, white);
            const Cell image = made;
            set_channel(image, second, rgb);
            if (third.is(TypeId::binary)) set_channel(image, third, alpha);
        } else if (n >= 2) {
            // A second element that is neither tuple! nor binary! raises invalid-arg with that
            // element.
            invalid_arg(second);
        } else {
            make_at(made, w, h, white);
        }
    } else {
        return to(proto, spec, type);
    }
    *proto = made;
    return proto;
}

// form uses the same text as mold with default options, so it also writes make image! [...]. A
// refinement argument limits the output to part bytes.
std::int32_t form(Cell* value, NodeId out, Cell* arg, std::int32_t part) {
    return append_limited(out, mold_text(*value, MoldOptions{}, 0), arg != nullptr, part);
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell* arg, std::int32_t part,
                  std::int32_t indent) {
    return append_limited(out, mold_text(*value, options, indent), arg != nullptr, part);
}

// Returns none for an index outside the image instead of raising an error; the index type is still
// checked in pixel_index.
Cell* pick(Cell* series, Cell* index) {
    const Cell v = *series;
    const std::int64_t at = pixel_index(v, *index);
    *series = at < 0 ? none::value : tuple_of(pixels(v)[at]);
    return series;
}

// Checks the range, then the value's type, before the owner is notified, so an error leaves both
// the pixel and the owner untouched. The result is the poked tuple.
Cell* poke(Cell* series, Cell* index, Cell* value) {
    const Cell v = *series;
    const Cell x = *value;
    const std::int64_t at = pixel_index(v, *index);
    if (at < 0) runtime::raise_error(ErrorCategory::script, "out-of-range", index);
    if (!x.is(TypeId::tuple)) invalid_arg(x);
    const std::int32_t i = static_cast<std::int32_t>(at);
    const bool told = notify(v, words::word(words::Word::poke), &x, i, 1);
    pixels(v)[at] = pixel_of(x);
    if (told) notify(v, words::word(words::Word::poked), &x, i, 1);
    *series = x;
    return series;
}

}  // namespace

// Only positive indices are served here, unlike pick, where 0 also addresses the position. The
// image cell is overwritten with the tuple.
bool pick_pixel(Cell& image, std::int32_t index) {
    const std::int64_t at = index >= 1 ? pixel_number(image, index) : -1;
    if (at < 0) return false;
    image = tuple_of(pixels(image)[at]);
    return true;
}

// Owned images are refused so that poke's notifications to the owner only ever go through the full
// poke action.
bool poke_pixel(const Cell& image, std::int32_t index, const Cell& value) {
    if (index < 1 || !value.is(TypeId::tuple) ||
        (memory::buffer(image.series_node())->flags & memory::flag_owned) != 0)
        return false;
    const std::int64_t at = pixel_number(image, index);
    if (at < 0) return false;
    pixels(image)[at] = pixel_of(value);
    return true;
}

namespace {

// An integer or pair element picks or sets a pixel. The words size, rgb, alpha and argb, compared
// after alias resolution, read or set the whole image. Any other element raises invalid-path.
Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    const Cell e = *element;
    if (e.is(TypeId::integer) || e.is(TypeId::pair)) {
        if (new_value == nullptr) return pick(value, element);
        return poke(value, element, new_value);
    }
    auto invalid_path = [&]() {
        // The error names the whole path when the step has one, otherwise the element.
        const Cell path = step.path != nullptr ? *step.path : e;
        runtime::raise_error(ErrorCategory::script, "invalid-path", &path, &e);
    };
    if (!word::is_any_word(e.type())) invalid_path();
    const symbol::SymbolId s = symbol::resolve_alias(e.word_symbol());
    auto is = [s](words::Sym name) { return s == symbol::resolve_alias(words::id(name)); };
    const Cell v = *value;
    if (is(words::Sym::size)) {
        // size is read-only, so setting it raises invalid-path.
        if (new_value != nullptr) invalid_path();
        pair::make_at(*value, width_of(v), height_of(v));
        return value;
    }
    Channel mode;
    if (is(words::Sym::rgb)) mode = rgb;
    else if (is(words::Sym::alpha)) mode = alpha;
    else if (is(words::Sym::argb)) mode = argb;
    else invalid_path();
    if (new_value == nullptr) {
        get_channel(*value, v, mode);
        return value;
    }
    const Cell x = *new_value;
    // The type is checked before the owner hears of the change. The notices cover index 0 and the
    // full pixel count, because set_channel writes from pixel 0.
    if (!x.is(TypeId::binary) && !x.is(TypeId::tuple) && !x.is(TypeId::integer)) invalid_arg(x);
    const bool told = notify(v, words::word(words::Word::change), &x, 0, count_of(v));
    set_channel(v, x, mode);
    if (told) notify(v, words::word(words::Word::changed), &x, 0, count_of(v));
    return new_value;
}

// same asks for the same buffer at the same clamped position. Other comparisons order first by the
// size word, then byte by byte over all pixels from pixel 0, ignoring both positions.
std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(TypeId::image)) return not_comparable;
    const Cell a = *value1, b = *value2;
    if (op == CompareOp::same)
        return a.series_node() == b.series_node() && position_of(a) == position_of(b) ? 0 : 1;
    // Height sits in the high 16 bits, so it decides first: 2x3 is 0x30002 and 3x2 is 0x20003, so
    // 2x3 orders above 3x2.
    if (a.series_extra() != b.series_extra()) return a.series_extra() < b.series_extra() ? -1 : 1;
    // Equal size words mean equal pixel counts, so count_of(a) covers both buffers.
    const int c = std::memcmp(pixels(a), pixels(b), static_cast<std::size_t>(count_of(a)) * 4);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// An integer counts from the position the way pixel_number does (1 and 0 both mean here). A pair
// is column x row from 1, offset from the position. The result is clamped rather than raising.
Cell* at(Cell* series, Cell* index) {
    const Cell v = *series;
    const std::int64_t pos = position_of(v);
    std::int64_t p;
    if (index->is(TypeId::integer)) {
        const std::int64_t n = index->int_value();
        p = n >= 1 ? pos + n - 1 : pos + n;
    } else if (index->is(TypeId::pair)) {
        p = pos + (static_cast<std::int64_t>(index->pair_y()) - 1) * width_of(v) + index->pair_x() - 1;
    } else {
        invalid_arg(*index);
    }
    series->set_series_head(clamp_position(v, p));
    return series;
}

// Offsets here are 0-based: a pair moves y whole rows and x columns. On a 3x2 image at 0, skipping
// 1x1 lands on 4. The result is clamped to 0..count.
Cell* skip(Cell* series, Cell* offset) {
    const Cell v = *series;
    const std::int64_t pos = position_of(v);
    std::int64_t p;
    if (offset->is(TypeId::integer)) p = pos + offset->int_value();
    else if (offset->is(TypeId::pair))
        p = pos + static_cast<std::int64_t>(offset->pair_y()) * width_of(v) + offset->pair_x();
    else invalid_arg(*offset);
    series->set_series_head(clamp_position(v, p));
    return series;
}

// Only the default part and count are supported; anything else raises not-done. A tuple is poked
// at the position and the head steps one pixel forward. An image is pasted with its top left
// corner at the position's column and row.
Cell* change(Cell* series, Cell* value, std::int32_t part, bool, std::int32_t count) {
    if (part != -1 || count != 1) not_done();
    const Cell v = *series;
    const Cell x = *value;
    if (x.is(TypeId::tuple)) {
        Cell one{};
        integer::make_at(one, 1);
        Cell target = v;
        // Poking index 1 at the tail raises out-of-range, so a tuple change there fails before the
        // head moves.
        poke(&target, &one, value);
        series->set_series_head(clamp_position(v, position_of(v) + 1));
        return series;
    }
    if (!x.is(TypeId::image)) {
        Cell type_cell{};
        datatype::make_at(x.type(), type_cell);
        runtime::raise_error(ErrorCategory::script, "invalid-type", &type_cell);
    }
    const std::int32_t pos = position_of(v);
    const std::int32_t w = width_of(v), h = height_of(v);
    // At or past the tail there is nothing to paste over, so the series comes back unchanged. This
    // also covers a width of 0, which would otherwise divide by zero.
    if (pos >= count_of(v)) return series;
    const std::int32_t column = pos % w, row = pos / w;
    const std::int32_t sw = width_of(x), sh = height_of(x);
    // The pasted area is clipped to the right and bottom edges of the target.
    const std::int32_t cols = std::min(sw, w - column), rows = std::min(sh, h - row);
    const bool told = notify(v, words::word(words::Word::change), &x, pos, cols * std::max(rows, 0));
    // a copy first: the source may be the target itself
    std::vector<std::uint32_t> source(pixels(x), pixels(x) + count_of(x));
    std::uint32_t* p = pixels(v);
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < cols; ++c)
            p[static_cast<std::ptrdiff_t>(row + r) * w + column + c] =
                source[static_cast<std::size_t>(r) * sw + c];
    if (told) notify(v, words::word(words::Word::changed), &x, pos, cols * std::max(rows, 0));
    // The head ends on the last pasted row, just right of the source's width (clipped to the
    // edge). For example, a 2x2 paste at position 5 of a 4x4 image writes rows 1 and 2 and leaves
    // the head at 2*4 + 3 = 11.
    const std::int32_t last_row = row + std::max(rows, 1) - 1;
    series->set_series_head(clamp_position(v, static_cast<std::int64_t>(last_row) * w +
                                                  std::min(column + sw, w)));
    return series;
}

// Without part, the whole image from pixel 0 is copied, ignoring the position. With part, a
// rectangle with one corner at the position's column and row is copied.
Cell* copy(Cell* value, Cell* part, bool, Cell*) {
    const Cell v = *value;
    const std::int32_t w = width_of(v), h = height_of(v);
    Cell result{};
    if (part == nullptr) {
        copy_rect(v, 0, 0, w, h, result);
        *value = result;
        return value;
    }
    const Cell limit = *part;
    const std::int32_t pos = position_of(v);
    // Guards the division when the width is 0.
    const std::int32_t column = w == 0 ? 0 : pos % w, row = w == 0 ? 0 : pos / w;
    std::int64_t x0 = column, y0 = row, x1, y1;
    if (limit.is(TypeId::pair)) {
        const std::int64_t dx = limit.pair_x(), dy = limit.pair_y();
        x1 = column + dx;
        y1 = row + dy;
    } else if (limit.is(TypeId::image) && limit.series_node() == v.series_node()) {
        const std::int32_t other = position_of(limit);
        x1 = w == 0 ? 0 : other % w;
        y1 = w == 0 ? 0 : other / w;
    } else if (limit.is(TypeId::integer)) {
        not_done();
    } else {
        const Cell ref = words::refinement(words::Ref::part);
        runtime::raise_error(ErrorCategory::script, "invalid-refine-arg", &ref, &limit);
    }
    // Corners given in either order are swapped, then clamped into the image. For example, on a
    // 4x3 image at position 5 with part 5x5, the corners 1,1 and 6,6 become 1,1 and 4,3, giving a
    // 3x2 copy.
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    x0 = std::clamp<std::int64_t>(x0, 0, w);
    x1 = std::clamp<std::int64_t>(x1, 0, w);
    y0 = std::clamp<std::int64_t>(y0, 0, h);
    y1 = std::clamp<std::int64_t>(y1, 0, h);
    copy_rect(v, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
              static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0), result);
    *value = result;
    return value;
}

// Counts every pixel, not just those from the position.
std::int32_t length_q(Cell* value) { return count_of(*value); }

Cell* next(Cell* series) {
    const Cell v = *series;
    series->set_series_head(clamp_position(v, static_cast<std::int64_t>(position_of(v)) + 1));
    return series;
}

Cell* tail(Cell* series) {
    series->set_series_head(count_of(*series));
    return series;
}

Cell* tail_q(Cell* series) {
    // Compares the raw, unclamped head, so a head past the tail also reports true.
    const bool at_tail = series->series_head() >= count_of(*series);
    *series = Cell::logic_of(at_tail);
    return series;
}

// Actions marked refuse are rejected for image!.
constexpr registry::Registration registration{TypeId::image, registry::table({
        {Action::make,      make},
        {Action::random,    registry::refuse},
        {Action::reflect,   registry::refuse},
        {Action::to,        to},
        {Action::form,      form},
        {Action::mold,      mold},
        {Action::eval_path, eval_path},
        {Action::compare,   compare},
        {Action::at,        at},
        {Action::change,    change},
        {Action::clear,     registry::refuse},
        {Action::copy,      copy},
        {Action::length_q,  length_q},
        {Action::move,      registry::refuse},
        {Action::next,      next},
        {Action::pick,      pick},
        {Action::poke,      poke},
        {Action::remove,    registry::refuse},
        {Action::reverse,   registry::refuse},
        {Action::skip,      skip},
        {Action::tail,      tail},
        {Action::tail_q,    tail_q},
        {Action::take,      registry::refuse},
    })};

}  // namespace

// --- Public routines --------------------------------------------------------------------

std::int32_t width_of(const Cell& image) { return static_cast<std::int32_t>(image.series_extra() & 0xFFFF); }
// The height is the high 16 bits of the size word; the width is the low 16.
std::int32_t height_of(const Cell& image) { return static_cast<std::int32_t>(image.series_extra() >> 16); }

// Reads the buffer's head as 32-bit words. Callers index from pixel 0 and add the position
// themselves.
std::uint32_t* pixels(const Cell& image) {
    return reinterpret_cast<std::uint32_t*>(memory::buffer(image.series_node())->head);
}

// Bad sizes raise internal no-memory here, whereas make's checked_size raises invalid-arg first
// for values that come from a script.
void make_at(Cell& cell, std::int32_t width, std::int32_t height, std::uint32_t pixel) {
    if (width < 0 || height < 0 || width > max_side || height > max_side)
        runtime::raise_error(ErrorCategory::internal, "no-memory");
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    if (n * 4 > binary::max_bytes) runtime::raise_error(ErrorCategory::internal, "no-memory");
    // At least one 4-byte unit is allocated, so even a 0x0 image has a buffer node.
    const NodeId node = memory::alloc_series(static_cast<std::int32_t>(std::max<std::int64_t>(n, 1)), 4, 0);
    SeriesBuffer* b = memory::buffer(node);
    std::uint32_t* p = reinterpret_cast<std::uint32_t*>(b->head);
    std::fill(p, p + n, pixel);
    // The tail marks exactly n pixels, so the used bytes are the pixel count times 4.
    b->tail = b->head + n * 4;
    cell.reset(TypeId::image);
    cell.set_series_head(0);
    cell.set_series_node(node);
    // For example, 3x2 packs as 0x00020003.
    cell.set_series_extra(static_cast<std::uint32_t>(height) << 16 | static_cast<std::uint32_t>(width));
}

// The argb channel, which is the stored bytes of each word from low to high.
void stored_bytes(Cell& result, const Cell& image) { get_channel(result, image, argb); }

// Must run after series! is registered, as image.h states.
void init() { registry::register_type(registration); }

}  // namespace kiv::image
