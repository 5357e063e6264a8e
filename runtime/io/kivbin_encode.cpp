// Kivbin writers. One walk serves both encodings: each record is written by
// the same code, which asks `compact_` only where the two layouts differ.
// Reference paths: every value has a position in its container (buffer index,
// not head-relative); the level stack holds the positions of the containers
// around the value being written, so stack + position is its path from the
// reader's target block. The first time a tracked identity (series node,
// context node) is met its path is recorded; later meetings write the path.
#include "runtime/io/kivbin_encode.h"

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/vector.h"
#include "runtime/datatypes/word.h"
#include "runtime/io/kivbin.h"
#include "runtime/core/memory.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kiv::kivbin {
namespace {

constexpr std::uint8_t prefix_new_line = 0xC0, prefix_reference = 0xC1, prefix_definition = 0xC4,
                        prefix_fields = 0xC5, prefix_globals = 0xC6;
constexpr std::uint8_t value_copy = 0xFF;
// The index a boot image gives `self` bound to an object (the object itself,
// at no index of its context); -1 asks the reader to look the word up.
constexpr std::int32_t self_index = -2;
// The index it gives a word bound to no context (with root index 0).
constexpr std::int32_t unbound_index = -3;
constexpr std::uint8_t value_true = 0xC2, value_false = 0xC3;
constexpr std::uint8_t tag_f = 0x40;
// Fixed header bits.
constexpr std::uint32_t fixed_new_line = 1u << 31, fixed_by_reference = 1u << 19, fixed_bound = 1u << 25,
                        fixed_negative = 1u << 22, fixed_complemented = 1u << 23, fixed_handlers = 1u << 24;
constexpr std::uint32_t fixed_reference = 255;

[[noreturn]] void no_codec(TypeId t) {
    Cell type{};
    datatype::make_at(t, type);
    runtime::raise_error(ErrorCategory::access, "no-codec", &type);
}

// A block-like cell over node, head 0 (to walk a buffer the payload names).
Cell block_over(NodeId node) {
    Cell b = Cell::fresh(TypeId::block);
    b.set_series_node(node);
    return b;
}

class Encoder {
public:
    explicit Encoder(bool compact, bool boot = false) : compact_(compact), boot_(boot) {}

    // Classes from first on are written as classes the stream makes new.
    void set_first_new_class(std::int32_t first) { first_new_class_ = first; }

    void top(const Cell& v) {
        write(v);
        ++roots_;
    }

    // --- The boot image ---------------------------------------------------------
    // A root value whose context words may name by root index: the record of
    // an object without its values (a shell, filled by definitions later) or
    // of a function in full.
    void root_owner(const Cell& owner) {
        const NodeId ctx = owner.is(TypeId::object) ? owner.object_context() : function::context_of(owner);
        root_of_.emplace(ctx, static_cast<std::int32_t>(roots_));
        if (owner.is(TypeId::object)) {
            remember(ctx);
            object_fields(owner, false, false);
            ++position_;
            ++roots_;
        } else {
            top(owner);
        }
    }
    // The root index of the owner of ctx, or -1.
    std::int32_t root_of(NodeId ctx) const {
        const auto it = root_of_.find(ctx);
        return it == root_of_.end() ? -1 : it->second;
    }
    // A definition: word set to the value of root value `root` when it is 0
    // or more, else to value written in place (a value no path may name).
    void definition(const Cell& word, std::int32_t root, const Cell& value) {
        byte(prefix_definition);
        word_record(word, false);
        defined_value(root, value);
    }
    // The definitions of fields of the object of root value `owner`, in one
    // record: their count, then for each its word's index in the object and
    // its value as a definition gives it. The words' names are the object's
    // own: nothing of them is repeated.
    struct Field {
        std::int32_t index;
        std::int32_t root;
        Cell value;
    };
    void field_definitions(std::int32_t owner, const std::vector<Field>& fields) {
        byte(prefix_fields);
        varint(static_cast<std::uint32_t>(owner));
        varint(static_cast<std::uint32_t>(fields.size()));
        for (const Field& f : fields) {
            varint(static_cast<std::uint32_t>(f.index));
            defined_value(f.root, f.value);
        }
    }
    // The definitions of global words, in one record: their count, then for
    // each its name and its value as a definition gives it.
    struct Global {
        symbol::SymbolId symbol;
        std::int32_t root;
        Cell value;
    };
    void global_definitions(const std::vector<Global>& globals) {
        byte(prefix_globals);
        varint(static_cast<std::uint32_t>(globals.size()));
        for (const Global& g : globals) {
            symbol_ref(g.symbol);
            defined_value(g.root, g.value);
        }
    }
    // A definition's value: a copy of root value root, or the value in place.
    void defined_value(std::int32_t root, const Cell& value) {
        if (root < 0) {
            record(value, false);
            return;
        }
        byte(value_copy);
        path({root});
    }

    std::vector<std::uint8_t> finish() const {
        // version 1 marks the boot image (evaluated values), 2 the codec's streams
        std::vector<std::uint8_t> out = {'K', 'I', 'V', 'B', 'I', 'N', static_cast<std::uint8_t>(boot_ ? 1 : 2), 0};
        const bool symbols = !names_.empty();
        out[7] = static_cast<std::uint8_t>((compact_ ? flag_compact : 0) | (symbols ? flag_symbols : 0));
        // The string area: names ended by NUL, in the fixed form padded to 8.
        std::vector<std::uint8_t> area;
        std::vector<std::uint32_t> offsets;
        for (const std::string& n : names_) {
            offsets.push_back(static_cast<std::uint32_t>(area.size()));
            area.insert(area.end(), n.begin(), n.end());
            area.push_back(0);
            if (!compact_) area.resize((area.size() + 7) & ~std::size_t{7}, 0);
        }
        auto number = [&](std::size_t n) {
            if (compact_) put_varint(out, static_cast<std::uint32_t>(n));
            else put_word(out, static_cast<std::uint32_t>(n));
        };
        number(roots_);
        number(payload_.size());
        if (symbols) {
            number(names_.size());
            number(area.size());
            for (const std::uint32_t o : offsets) put_word(out, o);
            out.insert(out.end(), area.begin(), area.end());
        }
        out.insert(out.end(), payload_.begin(), payload_.end());
        return out;
    }

private:
    bool compact_;
    bool boot_;  // the boot image: owners' words by root index, routines by name
    std::int32_t first_new_class_ = INT32_MAX;
    std::unordered_map<NodeId, std::int32_t> root_of_;  // owner context -> root index
    std::vector<std::uint8_t> payload_;
    std::size_t roots_ = 0;
    std::vector<std::string> names_;
    std::unordered_map<symbol::SymbolId, std::uint32_t> symbol_index_;
    std::vector<std::int32_t> levels_;  // positions of the enclosing containers
    std::int32_t position_ = 0;         // of the next value in the current container
    std::unordered_map<NodeId, std::vector<std::int32_t>> paths_;
    // The boot image's function body being written: its function's root
    // index (-1: none), and whether each reference in it so far names a
    // root value or a value of the body itself.
    // A body may also lean on one other function's body when that one waits
    // for its first read too: its paths into it are sound if the two are
    // decoded together, that one first (the tie).
    struct BodyScan {
        std::int32_t root = -1;
        bool self_contained = false;
        std::int32_t part = 1;  // the function's block whose paths are its own (1 the body; -1 none)
        std::int32_t tie = -1;  // the root whose body the paths also name (a body's scan only)
    };
    BodyScan scan_;
    std::unordered_set<std::int32_t> pending_roots_;  // the functions whose bodies wait for their first read

    // --- Bytes --------------------------------------------------------------------
    static void put_word(std::vector<std::uint8_t>& out, std::uint32_t w) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    static void put_varint(std::vector<std::uint8_t>& out, std::uint32_t v) {
        do {
            out.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
            v >>= 7;
        } while (v != 0);
    }
    void byte(std::uint8_t b) { payload_.push_back(b); }
    void word(std::uint32_t w) { put_word(payload_, w); }
    void varint(std::uint32_t v) { put_varint(payload_, v); }
    void zigzag(std::int32_t n) {
        varint((static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31));
    }
    void bytes(const std::uint8_t* p, std::size_t n) { payload_.insert(payload_.end(), p, p + n); }
    void pad4() { payload_.resize((payload_.size() + 3) & ~std::size_t{3}, 0); }
    // A count, index or head: a varint or a 32-bit word.
    void field(std::uint32_t v) {
        if (compact_) varint(v);
        else word(v);
    }
    // A signed index: zigzag or a 32-bit word.
    void signed_field(std::int32_t v) {
        if (compact_) zigzag(v);
        else word(static_cast<std::uint32_t>(v));
    }
    // The record's start: the compact tag byte (type id, F flag) or the fixed
    // header word (type id, new-line marker, extra bits).
    void tag(TypeId t, bool f, std::uint32_t fixed_extra, bool new_line) {
        if (compact_) {
            byte(static_cast<std::uint8_t>(static_cast<std::uint32_t>(t) | (f ? tag_f : 0)));
        } else {
            word(static_cast<std::uint32_t>(t) | fixed_extra | (new_line ? fixed_new_line : 0));
        }
    }

    void symbol_ref(symbol::SymbolId sym) {
        auto [it, added] = symbol_index_.try_emplace(sym, static_cast<std::uint32_t>(names_.size()));
        if (added) names_.emplace_back(symbol::name(sym));
        field(it->second);
    }

    // --- Levels and references -------------------------------------------------
    void open_level() {
        if (levels_.size() >= static_cast<std::size_t>(max_depth))
            runtime::raise_error(ErrorCategory::internal, "too-deep");
        levels_.push_back(position_);
        position_ = 0;
    }
    void close_level() {
        position_ = levels_.back();
        levels_.pop_back();
    }
    // The path of the value being written: the enclosing positions, then its own.
    std::vector<std::int32_t> current_path() const {
        std::vector<std::int32_t> p = levels_;
        p.push_back(position_);
        return p;
    }
    const std::vector<std::int32_t>* known(NodeId identity) const {
        const auto it = paths_.find(identity);
        return it == paths_.end() ? nullptr : &it->second;
    }
    void remember(NodeId identity) { paths_.emplace(identity, current_path()); }
    void path(const std::vector<std::int32_t>& p) {
        if (scan_.root >= 0 && p.size() > 1 && !(p[0] == scan_.root && p[1] == scan_.part)) {
            const bool tied = scan_.part == 1 && p[1] == 1 && (scan_.tie < 0 || scan_.tie == p[0]) &&
                              pending_roots_.contains(p[0]);
            if (tied) scan_.tie = p[0];
            else scan_.self_contained = false;
        }
        if (!compact_) word(fixed_reference);
        field(static_cast<std::uint32_t>(p.size()));
        for (const std::int32_t i : p) field(static_cast<std::uint32_t>(i));
    }

    // --- Values -------------------------------------------------------------------
    void write(const Cell& v) {
        const bool nl = v.new_line();
        if (nl && compact_) byte(prefix_new_line);
        record(v, nl);
        ++position_;
    }

    void record(const Cell& v, bool nl) {
        const TypeId t = v.type();
        switch (t) {
        case TypeId::unset:
        case TypeId::none: tag(t, false, 0, nl); return;
        case TypeId::logic:
            if (compact_) {
                byte(v.logic_value() != 0 ? value_true : value_false);
            } else {
                tag(t, false, 0, nl);
                word(v.logic_value() != 0 ? 1 : 0);
            }
            return;
        case TypeId::datatype:
            tag(t, false, 0, nl);
            field(static_cast<std::uint32_t>(v.datatype_id()));
            return;
        case TypeId::integer: {
            const std::int32_t n = v.int_value();
            if (compact_ && n >= 0 && n <= 63) {
                byte(static_cast<std::uint8_t>(0x80 + n));
                return;
            }
            tag(t, false, 0, nl);
            signed_field(n);
            return;
        }
        case TypeId::char_:
            tag(t, false, 0, nl);
            field(v.char_value());
            return;
        case TypeId::pair:
            tag(t, false, 0, nl);
            signed_field(v.pair_x());
            signed_field(v.pair_y());
            return;
        case TypeId::point2d:
        case TypeId::point3d:
            tag(t, false, 0, nl);
            for (int i = 0; i < (t == TypeId::point2d ? 2 : 3); ++i) {
                const float c = v.point_coord(i);
                std::uint32_t bits;
                std::memcpy(&bits, &c, sizeof bits);
                word(bits);
            }
            return;
        case TypeId::float_:
        case TypeId::time:
        case TypeId::percent: number(v, nl); return;
        case TypeId::date: {
            const bool has_time = v.date_has_time();
            tag(t, compact_ && has_time, 0, nl);
            word(v.date_word());
            if (compact_) {
                if (has_time) {
                    word(v.f64_low());
                    word(v.f64_high());
                }
            } else {
                word(v.f64_high());
                word(v.f64_low());
            }
            return;
        }
        case TypeId::typeset: {
            std::uint8_t mask[12];
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 4; ++k) mask[4 * i + k] = static_cast<std::uint8_t>(v.typeset_mask(i) >> (8 * k));
            tag(t, false, 0, nl);
            if (compact_) {
                std::size_t n = 12;
                while (n > 0 && mask[n - 1] == 0) --n;
                byte(static_cast<std::uint8_t>(n));
                bytes(mask, n);
            } else {
                bytes(mask, 12);
            }
            return;
        }
        case TypeId::tuple: {
            const std::uint32_t n = v.tuple_length();
            if (compact_) {
                tag(t, n != 3, 0, nl);
                if (n != 3) byte(static_cast<std::uint8_t>(n));
                bytes(v.tuple_bytes(), n);
            } else {
                tag(t, false, (n & 0xF) << 8, nl);
                bytes(v.tuple_bytes(), 12);
            }
            return;
        }
        case TypeId::money:
            tag(t, v.money_negative(), v.money_negative() ? fixed_negative : 0, nl);
            byte(static_cast<std::uint8_t>(v.money_currency()));
            bytes(v.money_digits(), Cell::money_digit_bytes);
            return;
        case TypeId::issue:
            tag(t, false, 0, nl);
            symbol_ref(v.word_symbol());
            return;
        case TypeId::word:
        case TypeId::set_word:
        case TypeId::lit_word:
        case TypeId::get_word:
        case TypeId::refinement: word_record(v, nl); return;
        case TypeId::string:
        case TypeId::file:
        case TypeId::url:
        case TypeId::tag:
        case TypeId::email:
        case TypeId::ref:
        case TypeId::binary:
        case TypeId::vector:
        case TypeId::bitset:
        case TypeId::image:
        case TypeId::block:
        case TypeId::paren:
        case TypeId::path:
        case TypeId::lit_path:
        case TypeId::set_path:
        case TypeId::get_path:
        case TypeId::hash:
        case TypeId::map: series(v, nl); return;
        case TypeId::object: object(v, nl, t); return;
        case TypeId::function: function(v, nl); return;
        case TypeId::native:
        case TypeId::action: native(v, nl); return;
        case TypeId::routine: routine(v, nl); return;
        case TypeId::op: op(v, nl); return;
        case TypeId::error: error(v, nl); return;
        default: no_codec(t);  // triple!, handle!, port!, event! and the internal types
        }
    }

    // float!, percent!, time!: a small whole number (percent!: hundredths) as
    // zigzag with F set, anything else as the raw float64.
    void number(const Cell& v, bool nl) {
        const TypeId t = v.type();
        const double d = v.f64();
        if (compact_) {
            std::int32_t n = 0;
            bool whole = false;
            if (t == TypeId::percent) {
                if (d >= -21474836.0 && d <= 21474836.0) {
                    n = static_cast<std::int32_t>(d * 100 + (d < 0 ? -0.5 : 0.5));
                    whole = static_cast<double>(n) / 100 == d && !(d == 0 && std::signbit(d));
                }
            } else if (d >= -2147483000.0 && d <= 2147483000.0) {
                n = static_cast<std::int32_t>(d);
                whole = static_cast<double>(n) == d && !(d == 0 && std::signbit(d));
            }
            tag(t, whole, 0, nl);
            if (whole) {
                zigzag(n);
            } else {
                word(v.f64_low());
                word(v.f64_high());
            }
            return;
        }
        while (payload_.size() % 8 != 0) word(0);  // fillers: the record starts 8-aligned
        tag(t, false, 0, nl);
        word(v.f64_high());
        word(v.f64_low());
    }

    // The series types. Identity: the buffer's node (an image! without pixels
    // has none and is always written in full).
    void series(const Cell& v, bool nl) {
        const TypeId t = v.type();
        const NodeId node = v.series_node();
        const SeriesBuffer* buf = node != 0 ? memory::buffer(node) : nullptr;
        const std::uint32_t unit = buf != nullptr ? std::max<std::uint32_t>(buf->unit(), 1) : 1;
        const std::int32_t units = buf != nullptr ? buf->used_bytes() / static_cast<std::int32_t>(unit) : 0;
        const bool has_head = t != TypeId::map && t != TypeId::bitset;
        const std::int32_t head = has_head ? std::clamp(v.series_head(), 0, units) : 0;
        bool f = has_head && head != 0;
        std::uint32_t extra = 0;
        if (t == TypeId::bitset) {
            f = bitset::complemented(buf);
            extra = f ? fixed_complemented : 0;
        } else if (is_any_string_type(t) || t == TypeId::vector) {
            extra = unit << 8;
        }
        if (node != 0) {
            if (const auto* p = known(node)) {
                if (compact_) byte(prefix_reference);
                tag(t, compact_ && f, extra | fixed_by_reference, nl);
                if (has_head && (!compact_ || f)) field(static_cast<std::uint32_t>(head));
                path(*p);
                return;
            }
            remember(node);
        }
        tag(t, compact_ && f, extra, nl);
        if (has_head && (!compact_ || f)) field(static_cast<std::uint32_t>(head));
        const std::uint8_t* data = buf != nullptr ? buf->head : nullptr;
        if (is_any_string_type(t)) {
            const auto n = static_cast<std::uint32_t>(units);
            if (compact_) {
                // the count shares its varint with the unit width: 2^30 units at most
                if (n > 0x3FFFFFFFu) runtime::raise_error(ErrorCategory::script, "too-long");
                varint(n << 2 | (unit == 1 ? 0 : unit == 2 ? 1 : 2));
            } else {
                word(n);
            }
            bytes(data, static_cast<std::size_t>(n) * unit);
            if (!compact_) pad4();
            return;
        }
        switch (t) {
        case TypeId::binary:
        case TypeId::bitset:
            field(static_cast<std::uint32_t>(units));
            bytes(data, static_cast<std::size_t>(units));
            if (!compact_) pad4();
            return;
        case TypeId::vector: {
            const auto element = static_cast<std::uint32_t>(vector::element_type(v));
            if (compact_) {
                const std::uint32_t code = unit == 1 ? 0 : unit == 2 ? 1 : unit == 4 ? 2 : 3;
                byte(static_cast<std::uint8_t>(code | element << 2));
                varint(static_cast<std::uint32_t>(units));
            } else {
                word(static_cast<std::uint32_t>(units));
                word(element);
            }
            bytes(data, static_cast<std::size_t>(units) * unit);
            if (!compact_) pad4();
            return;
        }
        case TypeId::image: {
            const auto w = static_cast<std::uint32_t>(image::width_of(v));
            const auto h = static_cast<std::uint32_t>(image::height_of(v));
            if (compact_) {
                varint(w);
                varint(h);
            } else {
                word(w | h << 16);
            }
            const std::uint32_t* px = image::pixels(v);
            for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i) word(px != nullptr ? px[i] : 0);
            return;
        }
        case TypeId::map: {
            // Removed entries (value type 0) are left out; positions count
            // the cells written, which is the reader's block.
            const Cell blk = block_over(map::block_of(v));
            const std::int32_t n = block::length_of(blk);
            std::int32_t live = 0;
            for (std::int32_t i = 0; i + 1 < n; i += 2)
                if (!block::first_cell(blk)[i + 1].is(TypeId::no_type)) live += 2;
            field(static_cast<std::uint32_t>(live));
            open_level();
            for (std::int32_t i = 0; i + 1 < n; i += 2) {
                const Cell key = block::first_cell(blk)[i];
                const Cell value = block::first_cell(blk)[i + 1];
                if (value.is(TypeId::no_type)) continue;
                write(key);
                write(value);
            }
            close_level();
            return;
        }
        default:  // the block-like series
            cells(v, units);
        }
    }

    // A count and the cells of a block buffer, one level down.
    void cells(const Cell& blk, std::int32_t n) {
        field(static_cast<std::uint32_t>(n));
        open_level();
        for (std::int32_t i = 0; i < n; ++i) write(block::first_cell(blk)[i]);  // re-read: nothing moves
        close_level();
    }

    // A plain block record of a spec or body block (no head, not tracked).
    void plain_block(NodeId node, bool nl) {
        const Cell blk = block_over(node);
        tag(TypeId::block, false, 0, nl);
        if (!compact_) field(0);
        cells(blk, block::length_of(blk));
    }

    // --- Contexts -----------------------------------------------------------------
    // The owner of a context when it is an object or a function (else null).
    static const Cell* owner_value(NodeId ctx) {
        if (ctx == 0 || ctx == context::global()) return nullptr;
        const Cell* o = context::owner(ctx);
        const TypeId t = o->type();
        return t == TypeId::object || t == TypeId::function ? o : nullptr;
    }

    void word_record(const Cell& v, bool nl) {
        const TypeId t = v.type();
        const NodeId ctx = v.word_context();
        const Cell* owner = owner_value(ctx);
        if (boot_ && ctx == 0) {  // unbound (a spec's /local that function added): kept so
            tag(t, true, 0, nl);
            symbol_ref(v.word_symbol());
            varint(0);
            zigzag(unbound_index);
            return;
        }
        if (owner == nullptr) {  // unbound, global, or a context of no value: the reader binds it globally
            tag(t, false, 0, nl);
            symbol_ref(v.word_symbol());
            if (!compact_) word(0xFFFFFFFFu);  // no index
            return;
        }
        if (boot_) {  // the context of a root value, named by its index
            const std::int32_t root = root_of(ctx);
            if (root < 0 || !compact_) no_codec(owner->type());
            tag(t, true, 0, nl);
            symbol_ref(v.word_symbol());
            varint(static_cast<std::uint32_t>(root));
            zigzag(v.word_index() < 0 ? self_index : v.word_index());
            return;
        }
        if (const auto* p = known(ctx)) {
            if (compact_) byte(prefix_reference);
            tag(t, true, fixed_bound | fixed_by_reference, nl);
            symbol_ref(v.word_symbol());
            signed_field(v.word_index());
            path(*p);
            return;
        }
        const Cell own = *owner;  // a copy: the walk below reads other cells
        tag(t, true, fixed_bound, nl);
        symbol_ref(v.word_symbol());
        signed_field(v.word_index());
        remember(ctx);
        if (own.is(TypeId::function)) {
            open_level();
            function_fields(own, nl, true);
            close_level();
        } else {
            object(own, false, TypeId::object, true);
        }
    }

    // A context! record (tag included): flags, words, then the values when
    // they live in the heap; each value one position of the current level.
    void context_record(NodeId ctx, bool with_values = true) {
        const Cell c = *context::context_cell(ctx);
        const std::int32_t n = context::word_count(ctx);
        const bool stack = c.context_on_stack();
        const bool values = !stack && with_values;
        const std::uint32_t kind = c.context_kind();
        if (compact_) {
            tag(TypeId::context, false, 0, false);
            byte(static_cast<std::uint8_t>(kind | (stack ? 4 : 0) | (c.context_has_self() ? 8 : 0) |
                                           (values ? 16 : 0)));
        } else {
            word(static_cast<std::uint32_t>(TypeId::context) | kind << 26 | (c.context_has_self() ? 1u << 28 : 0) |
                 (stack ? 1u << 29 : 0) | (values ? 1u << 30 : 0));
        }
        field(static_cast<std::uint32_t>(n));
        for (std::int32_t i = 0; i < n; ++i) symbol_ref(context::word_at(ctx, i)->word_symbol());
        if (values)
            for (std::int32_t i = 0; i < n; ++i) write(*context::value_at(ctx, i));
    }

    // object!: identity the context. inline_owner: the record of a word's
    // binding, whose level and identity the word has opened already.
    void object(const Cell& v, bool nl, TypeId t, bool inline_owner = false) {
        const NodeId ctx = v.object_context();
        if (boot_ && ctx == context::global()) {  // the global context as an object: found through a global word
            byte(prefix_reference);
            tag(t, false, 0, nl);
            path({0, 0});
            return;
        }
        if (!inline_owner) {
            if (const auto* p = known(ctx)) {
                if (compact_) byte(prefix_reference);
                tag(t, false, fixed_by_reference, nl);
                path(*p);
                return;
            }
            if (boot_) no_codec(t);  // every object is a root value of the boot image
            remember(ctx);
        }
        object_fields(v, nl, true);
    }
    // The object record from its tag on, with the values or without.
    void object_fields(const Cell& v, bool nl, bool with_values) {
        const NodeId ctx = v.object_context();
        std::int32_t handler[2] = {-1, -1};
        const bool handlers = v.object_handlers() != 0;
        if (handlers) {
            const Cell rec = block_over(v.object_handlers());
            for (int i = 0; i < 2 && i < block::length_of(rec); ++i) {
                const std::uint32_t fld = block::first_cell(rec)[i].handler_field();
                handler[i] = fld == Cell::handler_no_field ? -1 : static_cast<std::int32_t>(fld);
            }
        }
        tag(TypeId::object, handlers, handlers ? fixed_handlers : 0, nl);
        const auto class_id = static_cast<std::int32_t>(v.object_class());
        signed_field(class_id >= first_new_class_ ? -2 - (class_id - first_new_class_) : class_id);
        if (handlers) {
            signed_field(handler[0]);
            signed_field(handler[1]);
        }
        open_level();
        context_record(ctx, with_values);
        close_level();
    }

    // function!: identity the context; the spec is position 0, the body 1.
    void function(const Cell& v, bool nl) {
        const NodeId ctx = function::context_of(v);
        if (const auto* p = known(ctx)) {
            if (compact_) byte(prefix_reference);
            tag(TypeId::function, false, fixed_by_reference, nl);
            path(*p);
            return;
        }
        if (boot_ && root_of(ctx) < 0) no_codec(TypeId::function);  // written before as a root value
        remember(ctx);
        open_level();
        function_fields(v, nl, false);
        close_level();
    }

    // The function record from its tag on (the level is open).
    void function_fields(const Cell& v, bool nl, bool as_owner) {
        const Cell* body = function::extra_cell(v, function::extra_body);
        if (!body->is(TypeId::block) || !function::extra_cell(v, function::extra_code)->is(TypeId::unset))
            no_codec(TypeId::function);  // native code cannot be written
        const NodeId body_node = body->series_node();
        const NodeId spec_node = function::spec_node(v);
        tag(TypeId::function, false, 0, as_owner ? false : nl);
        field(static_cast<std::uint32_t>(block::length_of(block_over(spec_node))));
        if (boot_) return boot_function_fields(v, spec_node, body_node);
        field(static_cast<std::uint32_t>(block::length_of(block_over(body_node))));
        context_record(function::context_of(v));
        write_tracked_block(spec_node);
        write_tracked_block(body_node);
    }

    // The boot image's function record after the spec's size: the byte size
    // of the body's record in place of its count, or 0 when the body may not
    // be read apart from the stream (function.h: pending bodies), then the
    // same for the spec, the spec's trace flags and the tie: 1 + the root
    // index of the function whose body this one's paths also name, or 0. A
    // body may when every reference in it is sound at any later time: a path
    // to a root value (root values never change) or into the body itself from
    // its function's root value, as the body's own records are then fresh, or
    // into the body of its tie, which is decoded with it, first, fresh too
    // (that body waits itself, and is never decoded without the bodies tied
    // to it). A spec may when it names root values only: nothing of it is
    // reachable by a path while it waits, and it would be half made while it
    // is read.
    void boot_function_fields(const Cell& v, NodeId spec_node, NodeId body_node) {
        const std::size_t size_at = payload_.size();
        context_record(function::context_of(v));
        const std::vector<std::int32_t>* own = known(function::context_of(v));
        const bool owned = own != nullptr && own->size() == 1;
        const BodyScan outer = scan_;
        scan_ = {owned ? (*own)[0] : -1, owned, -1};
        const std::size_t spec_at = payload_.size();
        write_tracked_block(spec_node);
        const std::size_t spec_size = scan_.self_contained ? payload_.size() - spec_at : 0;
        scan_ = {owned ? (*own)[0] : -1, owned, 1};
        const std::size_t body_at = payload_.size();
        write_tracked_block(body_node);
        const std::size_t size = scan_.self_contained ? payload_.size() - body_at : 0;
        const std::int32_t tie = size > 0 ? scan_.tie : -1;
        if (size > 0 && tie < 0) pending_roots_.insert(scan_.root);  // one level of ties only
        scan_ = outer;
        std::vector<std::uint8_t> field_bytes;
        put_varint(field_bytes, static_cast<std::uint32_t>(size));
        put_varint(field_bytes, static_cast<std::uint32_t>(spec_size));
        put_varint(field_bytes, function::trace_flags(block_over(spec_node)));
        put_varint(field_bytes, static_cast<std::uint32_t>(tie + 1));
        payload_.insert(payload_.begin() + static_cast<std::ptrdiff_t>(size_at), field_bytes.begin(),
                        field_bytes.end());
    }

    // A block given by its node, tracked like any series (spec and body).
    void write_tracked_block(NodeId node) { write(block_over(node)); }

    // native!, action!: written in full; the spec's values are the positions
    // inside it, as the reader walks a path through a native. A spec met
    // before is a reference; one met first here is known by the native's path
    // only once written (the reader reads it aside, out of reach of paths).
    void native(const Cell& v, bool nl) {
        // the library's kernels are the process's own, as routines are
        if (!boot_ && v.is(TypeId::native) && static_cast<std::int32_t>(v.code_entry()) > native::language_count)
            no_codec(TypeId::native);
        tag(v.type(), false, 0, nl);
        field(v.code_entry());
        const NodeId spec = function::spec_node(v);
        if (!boot_) return code_spec(spec);
        // the boot image's: the byte size of the spec's record, or 0 when it
        // may not be read apart from the stream (as a function's spec)
        const std::size_t size_at = payload_.size();
        std::vector<std::uint8_t> field_bytes;
        put_varint(field_bytes, static_cast<std::uint32_t>(spec_record(spec)));
        payload_.insert(payload_.begin() + static_cast<std::ptrdiff_t>(size_at), field_bytes.begin(),
                        field_bytes.end());
    }
    // routine!: the same, with the routine's name for the slot. Only the
    // boot image keeps routines: their table ids are the process's own.
    void routine(const Cell& v, bool nl) {
        if (!boot_) no_codec(TypeId::routine);
        const Cell* code = function::extra_cell(v, function::extra_code);
        if (!code->is(TypeId::integer)) no_codec(TypeId::routine);
        tag(TypeId::routine, false, 0, nl);
        const routine::Entry* entry = routine::entry(code->int_value());
        if (entry == nullptr) no_codec(TypeId::routine);
        symbol_ref(symbol::make_from_utf8(entry->name, static_cast<std::int32_t>(std::strlen(entry->name))));
        // then, as a native's, the byte size of the spec's record (0 when it
        // may not be read apart from the stream), with the arity and the
        // context's words, so that the spec may wait
        const NodeId spec = function::spec_node(v);
        const std::size_t size_at = payload_.size();
        context_record(function::context_of(v));
        const std::size_t size = spec_record(spec);
        std::vector<std::uint8_t> field_bytes;
        put_varint(field_bytes, static_cast<std::uint32_t>(size));
        put_varint(field_bytes, routine::arity_of(block_over(spec)));
        payload_.insert(payload_.begin() + static_cast<std::ptrdiff_t>(size_at), field_bytes.begin(),
                        field_bytes.end());
    }
    // Writes spec's record and gives its byte size, or 0 when the record may
    // not be read apart from the stream (it names values outside itself).
    std::size_t spec_record(NodeId spec) {
        const std::size_t spec_at = payload_.size();
        const BodyScan outer = scan_;
        scan_ = {0, known(spec) == nullptr, -1};
        code_spec(spec);
        const std::size_t size = scan_.self_contained ? payload_.size() - spec_at : 0;
        scan_ = outer;
        return size;
    }
    void code_spec(NodeId spec) {
        if (const auto* p = known(spec)) {
            if (compact_) byte(prefix_reference);
            tag(TypeId::block, false, fixed_by_reference, false);
            if (!compact_) field(0);
            path(*p);
            return;
        }
        plain_spec(spec);
        remember(spec);
    }
    void plain_spec(NodeId spec) {
        const Cell blk = block_over(spec);
        tag(TypeId::block, false, 0, false);
        if (!compact_) field(0);
        cells(blk, block::length_of(blk));
    }

    // op!: the record of its source value, which takes the op!'s position.
    void op(const Cell& v, bool nl) {
        const TypeId source = v.op_source();
        if (source == TypeId::routine && !boot_) no_codec(TypeId::op);
        tag(TypeId::op, false, static_cast<std::uint32_t>(source) << 16, nl);
        Cell src = v;
        src.set_bare_type(source);
        record(src, false);
    }

    // error!: the code, then arg1 to stack as positions 0 to 5.
    void error(const Cell& v, bool nl) {
        const NodeId ctx = v.object_context();
        remember(ctx);  // rewritten in full each time, but paths may point into it
        tag(TypeId::error, false, 0, nl);
        const Cell code = *error::field(v, error::Field::code);
        field(code.is(TypeId::integer) ? static_cast<std::uint32_t>(code.int_value()) : 0);
        open_level();
        for (auto f = static_cast<std::int32_t>(error::Field::arg1); f <= static_cast<std::int32_t>(error::Field::stack); ++f)
            write(*error::field(v, static_cast<error::Field>(f)));
        close_level();
    }
};

// What the boot image holds besides the global words: every object and
// function that the global context reaches (through values, specs, bodies
// and the contexts of bound words). Objects come in the order met; each
// function comes after the functions its record names (as values, or as
// the contexts of its words), so that every record names earlier ones only.
class BootPlan {
public:
    std::vector<Cell> objects, functions;

    void reach(const Cell& from) {
        pending_.push_back(from);
        while (!pending_.empty()) {
            const Cell v = pending_.back();
            pending_.pop_back();
            visit(v);
        }
    }

    // Sorts the functions so that each follows those it needs.
    void order() {
        std::vector<Cell> sorted;
        std::unordered_map<NodeId, int> state;  // 1 being placed, 2 placed
        std::unordered_map<NodeId, Cell> by_context;
        for (const Cell& f : functions) by_context.emplace(function::context_of(f), f);
        auto place = [&](auto&& self, const Cell& f) -> void {
            int& s = state[function::context_of(f)];
            if (s == 2) return;
            if (s == 1) runtime::raise_error(ErrorCategory::internal, "no-cycle");  // functions naming each other
            s = 1;
            for (const NodeId need : needs(f))
                if (need != function::context_of(f)) self(self, by_context.at(need));
            state[function::context_of(f)] = 2;
            sorted.push_back(f);
        };
        for (const Cell& f : functions) place(place, f);
        functions = std::move(sorted);
    }

private:
    std::vector<Cell> pending_;
    std::unordered_set<NodeId> seen_;

    void cells_of(NodeId node) {
        if (node == 0 || !seen_.insert(node).second) return;
        const Cell blk = block_over(node);
        const std::int32_t n = block::length_of(blk);
        for (std::int32_t i = n - 1; i >= 0; --i) pending_.push_back(block::first_cell(blk)[i]);
    }

    void visit(const Cell& v) {
        const TypeId t = v.type();
        if (is_any_block_type(t)) return cells_of(v.series_node());
        if (word::is_any_word(t)) {
            if (const Cell* owner = owner_of(v.word_context())) pending_.push_back(*owner);
            return;
        }
        switch (t) {
        case TypeId::map: cells_of(map::block_of(v)); return;
        case TypeId::object: {
            const NodeId ctx = v.object_context();
            if (ctx == context::global() || !seen_.insert(ctx).second) return;
            objects.push_back(v);
            for (std::int32_t i = context::word_count(ctx) - 1; i >= 0; --i)
                pending_.push_back(*context::value_at(ctx, i));
            return;
        }
        case TypeId::error:
            for (auto f = static_cast<std::int32_t>(error::Field::arg1); f < error::field_count; ++f)
                pending_.push_back(*error::field(v, static_cast<error::Field>(f)));
            return;
        case TypeId::op: {
            Cell source = v;
            source.set_bare_type(v.op_source());
            source.set_new_line(false);
            pending_.push_back(source);
            return;
        }
        case TypeId::function: {
            if (!seen_.insert(function::context_of(v)).second) return;
            Cell f = *context::owner(function::context_of(v));
            if (!f.is(TypeId::function)) f = v;
            f.set_new_line(false);
            functions.push_back(f);
            cells_of(function::spec_node(v));
            pending_.push_back(*function::extra_cell(v, function::extra_body));
            return;
        }
        case TypeId::native:
        case TypeId::action:
        case TypeId::routine: cells_of(function::spec_node(v)); return;
        default: return;
        }
    }

    // The owner of a word's context when it is an object or a function.
    static const Cell* owner_of(NodeId ctx) {
        if (ctx == 0 || ctx == context::global()) return nullptr;
        const Cell* o = context::owner(ctx);
        return o->is(TypeId::object) || o->is(TypeId::function) ? o : nullptr;
    }

    // The contexts of the functions that f's record names: function values
    // and words' contexts in its spec and body, through blocks, maps, errors
    // and ops, not through objects (written apart) nor other functions.
    static std::vector<NodeId> needs(const Cell& f) {
        std::vector<NodeId> out;
        std::unordered_set<NodeId> seen;
        std::vector<Cell> todo{block_over(function::spec_node(f)), *function::extra_cell(f, function::extra_body)};
        while (!todo.empty()) {
            const Cell v = todo.back();
            todo.pop_back();
            const TypeId t = v.type();
            NodeId node = 0;
            if (is_any_block_type(t)) node = v.series_node();
            else if (t == TypeId::map) node = map::block_of(v);
            if (node != 0) {
                if (!seen.insert(node).second) continue;
                const Cell blk = block_over(node);
                for (std::int32_t i = 0; i < block::length_of(blk); ++i) todo.push_back(block::first_cell(blk)[i]);
            } else if (word::is_any_word(t)) {
                if (const Cell* owner = owner_of(v.word_context()); owner != nullptr && owner->is(TypeId::function))
                    out.push_back(v.word_context());
            } else if (t == TypeId::function || (t == TypeId::op && v.op_source() == TypeId::function)) {
                out.push_back(function::context_of(v));
            } else if (t == TypeId::error) {
                for (auto e = static_cast<std::int32_t>(error::Field::arg1); e < error::field_count; ++e)
                    todo.push_back(*error::field(v, static_cast<error::Field>(e)));
            }
        }
        return out;
    }
};

// True for the values a definition may carry in place: none holds a series,
// context or function that a later path could name.
bool written_in_place(TypeId t) {
    switch (t) {
    case TypeId::none:
    case TypeId::logic:
    case TypeId::datatype:
    case TypeId::integer:
    case TypeId::char_:
    case TypeId::pair:
    case TypeId::point2d:
    case TypeId::point3d:
    case TypeId::float_:
    case TypeId::time:
    case TypeId::percent:
    case TypeId::date:
    case TypeId::typeset:
    case TypeId::tuple:
    case TypeId::money:
    case TypeId::issue: return true;
    default: return word::is_any_word(t);
    }
}

}  // namespace

namespace {

// The boot image of the global words given (all of them, or those a layer
// set) and the values they hold, with the blocks of after as the last root
// values.
std::vector<std::uint8_t> boot_stream(const std::vector<Cell>& global_words, const std::vector<Cell>& after,
                                      std::int32_t first_new_class) {
    const auto n = static_cast<std::int32_t>(global_words.size());
    Cell words{};  // root value 0: the global words in their order
    block::make_at(words, std::max(n, 1));
    for (const Cell& g : global_words) {
        Cell w = g;
        w.set_type(TypeId::word);
        w.set_new_line(false);
        block::append_copy(words, w);
    }
    BootPlan plan;
    for (std::int32_t i = 0; i < n; ++i) plan.reach(*context::get_word_cell(*block::get_cell(words, i)));
    for (const Cell& a : after) plan.reach(a);
    plan.order();

    Encoder e(true, true);
    e.set_first_new_class(first_new_class);
    e.top(words);
    for (const Cell& o : plan.objects) e.root_owner(o);
    for (const Cell& f : plan.functions) e.root_owner(f);
    // The values of the definitions that paths may name are root values too.
    std::int32_t next_root = 1 + static_cast<std::int32_t>(plan.objects.size() + plan.functions.size());
    // The root value a definition's value copies (made one now when it is
    // none yet), or -1 for a value written in place.
    auto root_of_value = [&](const Cell& v) {
        const TypeId t = v.type();
        if (t == TypeId::object) return e.root_of(v.object_context());
        if (t == TypeId::function) return e.root_of(function::context_of(v));
        if (written_in_place(t)) return -1;
        e.top(v);
        return next_root++;
    };
    // An object's fields and a global word that hold unset get no definition, as a new word is.
    struct Fields {
        std::int32_t owner;
        std::vector<Encoder::Field> fields;
    };
    std::vector<Fields> objects;
    for (const Cell& o : plan.objects) {
        const NodeId ctx = o.object_context();
        Fields& of = objects.emplace_back(Fields{e.root_of(ctx), {}});
        for (std::int32_t i = 0; i < context::word_count(ctx); ++i) {
            Cell v = *context::value_at(ctx, i);
            if (v.is(TypeId::unset)) continue;
            v.set_new_line(false);
            of.fields.push_back({i, root_of_value(v), v});
        }
    }
    // The global words' definitions in one record; a word of another
    // context (none that the callers give) in one of its own.
    std::vector<Encoder::Global> globals;
    struct Definition {
        Cell word;
        std::int32_t root;
        Cell value;
    };
    std::vector<Definition> others;
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell w = *block::get_cell(words, i);
        Cell v = *context::get_word_cell(w);
        if (v.is(TypeId::unset)) continue;
        v.set_new_line(false);
        if (w.word_context() == context::global()) globals.push_back({w.word_symbol(), root_of_value(v), v});
        else others.push_back({w, root_of_value(v), v});
    }
    for (const Cell& a : after) e.top(a);
    for (const Fields& f : objects)
        if (!f.fields.empty()) e.field_definitions(f.owner, f.fields);
    if (!globals.empty()) e.global_definitions(globals);
    for (const Definition& d : others) e.definition(d.word, d.root, d.value);
    return e.finish();
}

}  // namespace

std::vector<std::uint8_t> encode_boot() {
    const NodeId global = context::global();
    std::vector<Cell> words;
    for (std::int32_t i = 0; i < context::word_count(global); ++i) {
        Cell w = *context::word_at(global, i);
        w.set_word(global, w.word_symbol(), i);
        words.push_back(w);
    }
    return boot_stream(words, {}, INT32_MAX);
}

std::vector<std::uint8_t> encode_boot_delta(const std::vector<Cell>& words, const std::vector<Cell>& after,
                                            std::int32_t first_new_class) {
    return boot_stream(words, after, first_new_class);
}

std::vector<std::uint8_t> encode(const Cell& value, const EncodeOptions& options) {
    Encoder e(options.compact);
    if (options.spread && is_any_block_type(value.type())) {
        const Cell blk = value;
        const std::int32_t n = block::length_of(blk);
        for (std::int32_t i = std::clamp(blk.series_head(), 0, n); i < n; ++i) e.top(block::first_cell(blk)[i]);
    } else {
        e.top(value);
    }
    return e.finish();
}

void encode_to_binary(const Cell& value, bool compact, Cell& out) {
    const std::vector<std::uint8_t> bytes = encode(value, {.compact = compact});
    if (bytes.size() > static_cast<std::size_t>(binary::max_bytes))
        runtime::raise_error(ErrorCategory::internal, "no-memory");
    binary::make_from_bytes(out, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

}  // namespace kiv::kivbin
