// The parse engine: a loop over two states (fetch the next rule, complete the
// rule just tried) and a frame stack of rule blocks and pending keyword rules.
// Input positions are unit indexes into the input's buffer, re-checked against
// its tail at every read, since parens may change the series under a run.
#include "runtime/evaluator/parse.h"

#include "runtime/text/case_folding.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/callback.h"
#include "runtime/evaluator/interpreter.h"
#include "runtime/evaluator/stack.h"
#include "runtime/evaluator/tracing.h"
#include "runtime/io/lexer.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kiv::parse {

namespace {

// --- Keywords ------------------------------------------------------------------

enum class Kw : std::uint8_t {
    none_ = 0,  // not a keyword
    any, break_, copy, end, fail, into, opt, not_, quote, case_, reject, set, skip, some,
    thru, to, none, bar, if_, remove, while_, insert, only, collect, keep, pick, ahead,
    after, change,
};

// Canonical symbol id -> keyword.
std::vector<Kw> keyword_table;

// Symbol id as written -> keyword + 1, or 0 while not yet resolved. Every rule
// word is asked for its keyword each time the engine passes it, and a loop
// passes the same words again and again; resolving the alias (a lookup in the
// symbol table) is done once per symbol instead. A symbol's alias never
// changes once the symbol exists, so the answers stay right.
std::vector<std::uint8_t> keyword_seen;

void add_keyword(symbol::SymbolId sym, Kw kw) {
    const symbol::SymbolId id = symbol::resolve_alias(sym);
    if (id >= keyword_table.size()) keyword_table.resize(id + 1, Kw::none_);
    keyword_table[id] = kw;
}

Kw resolve_keyword(symbol::SymbolId sym) {
    const symbol::SymbolId id = symbol::resolve_alias(sym);
    const Kw kw = id < keyword_table.size() ? keyword_table[id] : Kw::none_;
    if (sym >= keyword_seen.size()) keyword_seen.resize(sym + 64, 0);
    keyword_seen[sym] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kw) + 1);
    return kw;
}

inline Kw keyword_of(const Cell& word) {
    const symbol::SymbolId sym = word.word_symbol();
    if (sym < keyword_seen.size() && keyword_seen[sym] != 0) return static_cast<Kw>(keyword_seen[sym] - 1);
    return resolve_keyword(sym);
}

Kw keyword_at(const Cell& cell) { return cell.is(TypeId::word) ? keyword_of(cell) : Kw::none_; }

// The value of a bound word, or unset for an unbound one.
Cell value_or_unset(const Cell& word) {
    if (word.word_context() == 0) {
        Cell u;
        u.reset(TypeId::unset);
        return u;
    }
    if (const Cell* v = context::peek_word_cell(word)) return *v;  // the common case, inline
    return *context::get_word_cell(word);
}

// --- Value kinds ---------------------------------------------------------------

bool is_block_kind(TypeId t) {
    return t == TypeId::block || t == TypeId::paren || t == TypeId::path || t == TypeId::lit_path ||
           t == TypeId::set_path || t == TypeId::get_path || t == TypeId::hash;
}
bool is_text_kind(TypeId t) {
    return t == TypeId::string || t == TypeId::file || t == TypeId::url || t == TypeId::tag ||
           t == TypeId::email || t == TypeId::ref;
}
bool is_series_kind(TypeId t) { return is_block_kind(t) || is_text_kind(t) || t == TypeId::binary; }

Cell at_index(const Cell& series, std::int32_t index) {
    Cell c = series;
    c.set_series_head(index);
    return c;
}

// The code point at unit i of a text buffer.
inline std::uint32_t unit_at(const SeriesBuffer* buf, std::int32_t i) {
    const std::uint8_t* p = buf->head;
    switch (buf->unit()) {
    case 1: return p[i];
    case 2: { std::uint16_t u; std::memcpy(&u, p + 2 * i, 2); return u; }
    default: { std::uint32_t u; std::memcpy(&u, p + 4 * i, 4); return u; }
    }
}
inline std::int32_t units_of(const SeriesBuffer* buf) {
    return static_cast<std::int32_t>((buf->tail - buf->head) / static_cast<std::ptrdiff_t>(buf->unit()));
}

// --- Run state -------------------------------------------------------------------

enum class Code : std::uint8_t {
    repeat, while_, to, thru, copy, set, not_, into, remove, collect, keep, ahead, change, case_,
};
enum class CollectKind : std::int32_t { plain, set, into, after };

// One entry of the frame stack: a rule block entered, or a keyword rule pending.
struct Frame {
    bool is_block = false;
    Code code = Code::repeat;
    Cell rules{};            // block: the rule block
    Cell word{};             // copy, set, case, collect set/into/after: the word
    Cell extra{};            // into: the outer input; collect: the collection or target
    std::int32_t prev_block = -1;  // block: index of the enclosing block frame
    std::int32_t resume = 0;       // block: rule position in the enclosing block after it
    std::int32_t pos = 0;          // block: the rule position while a nested block runs
    std::int32_t start = 0;        // input index when entered
    std::int32_t round_start = 0;  // input index when the current round began
    std::int32_t round_length = 0; // input length from round_start when it began
    std::uint64_t round_evals = 0; // evaluations done when it began
    std::int32_t min = 0, max = 0, count = 0;
    std::int32_t sub = 0;          // rule: position of the sub-rule
    std::int32_t end = 0;          // rule: position after the whole rule
    std::int32_t saved = 0;        // case: previous mode; into: outer part limit; keep: pick;
                                   // collect: CollectKind; change: only
};

struct Engine;
Engine* active = nullptr;          // innermost run; runs chain through outer
std::int32_t rule_cells = 0;       // cells on the rule stack, over every run
std::int32_t input_cells = 0;      // cells on the input stack, over every run
NodeId stack_block = 0;            // the callback's view of the rule stack

enum class State : std::uint8_t { fetch, complete, done };

// Frame stacks of finished runs, kept for their capacity: a short parse over a
// short input would otherwise spend more on growing its stack than on matching.
std::vector<std::vector<Frame>> spare_frames;

// Frames of a walk on the spot that stopped at a rule needing the frame walk,
// innermost first, until materialize pushes them (see Engine::push_block).
// One list serves every run: it fills only while a walk unwinds, when no code
// runs, and materialize empties it at once.
std::vector<Frame> handed_frames;

// Blocks whose last walk stopped at their first rule, by node: a walk would
// only stop there again, so they go to the frame walk at once. A hint only:
// a block changed since, or a node used again, costs no more than the frame
// walk that is always right.
std::array<NodeId, 64> stopped_first{};

// The collect frames of walks on the spot, innermost last; each run owns
// those above the size the list had when it began (Engine::collect_base).
std::vector<Frame> walk_collects;

// --- Decoded rule blocks -----------------------------------------------------------
// A rule block walked again with its cells unchanged (their stamp tells,
// interpreter::cells_stamp) is decoded once: for each position, what the walk
// on the spot does with a rule starting there, so that a pass no longer reads
// keywords, types and the extent of each rule from the cells. What the walk
// then does for a rule is what step_direct does for it; words are still read
// through their bindings at each pass, since their values change while the
// cells stay. A decoded block holds positions and kinds only: nothing the
// collector must see.

// What the walk does with a rule.
enum class Act : std::uint8_t {
    other,     // step_direct reads the rule from the cells
    bar,       // |: the block ends matched, or parse-end when it is last
    fail,
    word,      // a word that is no keyword: its value is the rule
    match,     // a sub-rule that match_rule takes (Sub says which)
    keep, keep_pick, copy, set,  // of the sub-rule at Rule::at
    repeat,    // any, some, opt or while of a block
};

// A sub-rule of one or two cells that the walk matches without a block.
enum class Sub : std::uint8_t {
    none,     // none of these: the rule goes to step_direct
    skip, end, accept,  // skip, end, and none, which always matches
    to, thru,           // of the cell after
    to_char, thru_char, // of a char (Rule::ch)
    scan,               // any, some or opt of the cell after (scan_rule)
    literal,            // a cell that is no word, block or paren (value_rule)
    word,               // a word that is no keyword (value_rule of its value)
    paren,              // keep (paren)
    block,              // keep, copy or set of a block, walked on the spot
};

// Positions fit 16 bits (a decoded block has at most max_decoded_cells), so
// that a rule is 16 bytes: the walk reads one in a single load.
struct Rule {
    Act act = Act::other;
    Sub sub = Sub::none;
    Kw kw = Kw::none_;       // the keyword of the rule's cell
    Kw sub_kw = Kw::none_;   // the sub-rule's keyword
    std::uint32_t ch = 0;    // to_char, thru_char: the char
    std::int16_t at = 0;     // the sub-rule's position
    std::int16_t next = 0;   // the rule after this one, when its cells say where
    std::int16_t bar = -1;   // the first | from next on, or -1
};
static_assert(sizeof(Rule) == 16);

struct Decoded {
    NodeId node = 0;
    std::uint64_t stamp = 0;
    bool made = false;       // false: seen once only, or too long to decode
    std::int32_t count = 0;  // rules made
    std::vector<Rule> rules; // one per cell
};
constexpr std::int32_t max_decoded_cells = 1024;
static_assert(max_decoded_cells + 2 <= INT16_MAX);  // positions, and one past the rule after the last
std::array<Decoded, 64> decoded_blocks;

// Counts what may have changed a rule block, moved its buffer or replaced a
// decoded block since a walk last looked: code run (parens, callbacks, the
// on-change* handler of a word the run sets), values put into a series that
// collect into or after names (the rule block itself, maybe), changes of the
// input, and decoded blocks made or dropped. While it stays the same, a
// walk's decoded block still describes its cells.
std::uint64_t rule_epoch = 0;

// Decodes the sub-rule at q of a block of tail cells into r (sub, sub_kw,
// ch), with r.next the position after it.
// A position of a decoded block as a rule holds it.
constexpr std::int16_t pos16(std::int32_t p) { return static_cast<std::int16_t>(p); }

void decode_sub(const Cell* cells, std::int32_t tail, std::int32_t q, Rule& r) {
    const Cell& c = cells[q];
    r.next = pos16(q + 1);
    r.sub_kw = keyword_at(c);
    switch (c.type()) {
    case TypeId::paren: r.sub = Sub::paren; return;
    case TypeId::block: r.sub = Sub::block; return;
    case TypeId::word: break;
    default: r.sub = Sub::literal; return;
    }
    switch (r.sub_kw) {
    case Kw::none_: r.sub = Sub::word; return;
    case Kw::skip: r.sub = Sub::skip; return;
    case Kw::end: r.sub = Sub::end; return;
    case Kw::none: r.sub = Sub::accept; return;
    case Kw::to: case Kw::thru: case Kw::any: case Kw::some: case Kw::opt:
        if (q + 1 >= tail) return;
        r.next = pos16(q + 2);
        if (r.sub_kw == Kw::any || r.sub_kw == Kw::some || r.sub_kw == Kw::opt) {
            r.sub = Sub::scan;
        } else if (cells[q + 1].is(TypeId::char_)) {
            r.sub = r.sub_kw == Kw::to ? Sub::to_char : Sub::thru_char;
            r.ch = cells[q + 1].char_value();
        } else {
            r.sub = r.sub_kw == Kw::to ? Sub::to : Sub::thru;
        }
        return;
    default:
        return;
    }
}

// The rule at p of a block of tail cells.
Rule decode_rule(const Cell* cells, std::int32_t tail, std::int32_t p) {
    const Cell& c = cells[p];
    Rule r;
    r.next = pos16(p + 1);
    switch (c.type()) {
    case TypeId::paren: case TypeId::set_word: case TypeId::block: return r;
    case TypeId::word: break;
    default:  // an integer's extent depends on what follows: the walk finds it
        r.act = Act::match;
        r.sub = Sub::literal;
        r.at = pos16(p);
        return r;
    }
    r.kw = keyword_of(c);
    switch (r.kw) {
    case Kw::none_:
        r.act = Act::word;
        return r;
    case Kw::bar: r.act = Act::bar; return r;
    case Kw::fail: r.act = Act::fail; return r;
    case Kw::skip: case Kw::end: case Kw::none: case Kw::to: case Kw::thru:
        r.at = pos16(p);
        decode_sub(cells, tail, p, r);
        r.act = r.sub == Sub::none ? Act::other : Act::match;
        return r;
    case Kw::any: case Kw::some: case Kw::opt: case Kw::while_:
        if (p + 1 < tail && cells[p + 1].is(TypeId::block)) {
            r.act = Act::repeat;
            r.next = pos16(p + 2);
        } else if (r.kw != Kw::while_ && p + 1 < tail) {
            r.act = Act::match;
            r.at = pos16(p);
            decode_sub(cells, tail, p, r);
        }
        return r;
    case Kw::copy: case Kw::set: {
        const Cell& target = cells[std::min(p + 1, tail - 1)];
        if (p + 2 >= tail || !word::is_any_word(target.type()) || target.is(TypeId::refinement)) return r;
        r.at = pos16(p + 2);
        decode_sub(cells, tail, r.at, r);
        if (r.sub != Sub::none && r.sub != Sub::paren) r.act = r.kw == Kw::copy ? Act::copy : Act::set;
        return r;
    }
    case Kw::keep: {
        r.at = pos16(p + 1);
        const bool pick = r.at < tail && cells[r.at].is(TypeId::word) && keyword_of(cells[r.at]) == Kw::pick;
        if (pick) ++r.at;
        if (r.at >= tail) return r;
        decode_sub(cells, tail, r.at, r);
        if (r.sub != Sub::none) r.act = pick ? Act::keep_pick : Act::keep;
        return r;
    }
    default:
        return r;
    }
}

// The decoded form of the rule block at node, made at the second walk with
// the same cells; null at the first, and for a block too long to decode.
const Decoded* decoded_for(NodeId node) {
    Decoded& d = decoded_blocks[node % decoded_blocks.size()];
    const std::uint64_t stamp = interpreter::cells_stamp(node);
    if (d.node != node || d.stamp != stamp) {
        ++rule_epoch;
        d.node = node;
        d.stamp = stamp;
        d.made = false;
        d.count = 0;
        d.rules.clear();
        return nullptr;
    }
    if (d.made) return &d;
    const SeriesBuffer* buf = memory::buffer(node);
    const std::int32_t tail = buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    if (tail > max_decoded_cells) return nullptr;
    const Cell* cells = reinterpret_cast<const Cell*>(buf->head);
    ++rule_epoch;
    d.rules.resize(static_cast<std::size_t>(tail));
    for (std::int32_t p = 0; p < tail; ++p) d.rules[static_cast<std::size_t>(p)] = decode_rule(cells, tail, p);
    std::vector<std::int32_t> first_bar(static_cast<std::size_t>(tail) + 1, -1);  // at or after each position
    for (std::int32_t p = tail - 1; p >= 0; --p)
        first_bar[static_cast<std::size_t>(p)] =
            d.rules[static_cast<std::size_t>(p)].act == Act::bar ? p : first_bar[static_cast<std::size_t>(p) + 1];
    for (Rule& r : d.rules) r.bar = pos16(r.next <= tail ? first_bar[static_cast<std::size_t>(r.next)] : -1);
    d.count = tail;
    d.made = true;
    return &d;
}

struct Engine {
    Engine* outer;
    std::int32_t saved_rule_cells, saved_input_cells;
    Cell input{};                  // current input series (set_input)
    bool blocks = false;           // whether it is an any-block
    Cell rules{};                  // current rule block
    Cell callback{};               // function! or none
    Cell collected{};              // block of a top-level collect, or unset
    std::vector<Frame> frames;
    std::int32_t walk_depth = 0;   // walks on the spot nested on the host stack
    std::size_t collect_base = walk_collects.size();
    std::int32_t walk_collect_count = 0;  // the run's collect frames on walk_collects
    std::int32_t block = -1;       // index of the current block frame
    std::int32_t pos = 0;          // position of the current rule
    std::int32_t index = 0;        // current input index
    std::int32_t part_limit = -1;  // /part index of the current input, or -1
    std::uint64_t evals = 0;       // parens evaluated and callbacks made
    bool case_ = false;
    bool matched = false;
    State state = State::fetch;

    Engine() : outer(active), saved_rule_cells(rule_cells), saved_input_cells(input_cells) {
        active = this;
        ++input_cells;
    }
    ~Engine() {
        walk_collects.resize(collect_base);  // a walk left by an error leaves its own
        active = outer;
        rule_cells = saved_rule_cells;
        input_cells = saved_input_cells;
        if (frames.capacity() != 0 && frames.capacity() <= 256) {  // a stack grown by deep rules is let go
            frames.clear();
            spare_frames.push_back(std::move(frames));
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A new frame on top of the stack. A run that walks on the spot never
    // pushes one: the stack takes its room from spare_frames only now.
    Frame& new_frame() {
        if (frames.capacity() == 0) {
            if (spare_frames.empty()) {
                frames.reserve(16);
            } else {
                frames = std::move(spare_frames.back());
                spare_frames.pop_back();
            }
        }
        return frames.emplace_back();
    }

    // --- Input ---------------------------------------------------------------------
    bool block_input() const { return blocks; }
    // Makes s the input (its head and index are the caller's to set).
    void set_input(const Cell& s) {
        input = s;
        blocks = is_block_kind(s.type());
    }
    std::int32_t tail() const {
        const SeriesBuffer* buf = memory::buffer(input.series_node());
        return buf->unit() == 1 ? buf->used_bytes() : buf->used_bytes() / static_cast<std::int32_t>(buf->unit());
    }
    std::int32_t limit() const {
        const std::int32_t t = tail();
        return part_limit >= 0 && part_limit < t ? part_limit : t;
    }
    std::int32_t length_from(std::int32_t i) const { return tail() - i; }
    // Keeps a /part limit on the same units after units were added or taken at at.
    void shift_limit(std::int32_t at, std::int32_t delta) {
        if (part_limit >= 0 && at <= part_limit) part_limit = std::max(at, part_limit + delta);
    }

    // A new series of the input's units [from, from + count); a hash! part is a block!.
    Cell copy_part(std::int32_t from, std::int32_t count) {
        Cell part;
        part.reset(input.is(TypeId::hash) ? TypeId::block : input.type());
        part.set_series_node(series::copy_units(input, from, std::max(count, 0)));
        return part;
    }

    // The input's value at i: a block's cell, a text's char!.
    Cell element_at(std::int32_t i) const {
        if (block_input()) return *block::get_cell(input, i);
        Cell c{};
        char_::make_at(c, unit_at(memory::buffer(input.series_node()), i));
        return c;
    }

    // --- Rules -----------------------------------------------------------------------
    // rules is held at its head: positions are cell indexes into its buffer.
    std::int32_t rules_tail() const {
        return memory::buffer(rules.series_node())->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    }
    bool has_rule(std::int32_t p) const { return p < rules_tail(); }
    Cell rule_at(std::int32_t p) const {
        return reinterpret_cast<const Cell*>(memory::buffer(rules.series_node())->head)[p];
    }
    Cell rules_at(std::int32_t p) const { return at_index(rules, p); }
    // The rule cell at p, or null past the last one: has_rule and rule_at in
    // one look at the buffer. Good until code runs or anything is made.
    const Cell* rule_or_null(std::int32_t p) const {
        const SeriesBuffer* buf = memory::buffer(rules.series_node());
        return p < buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell))
                   ? reinterpret_cast<const Cell*>(buf->head) + p
                   : nullptr;
    }

    [[noreturn]] void raise_rule(std::int32_t p) {
        const Cell where = rules_at(p);
        runtime::raise_error(ErrorCategory::script, "parse-rule", &where);
    }
    [[noreturn]] void raise_end(const Cell& keyword) {
        runtime::raise_error(ErrorCategory::script, "parse-end", &keyword);
    }

    // A word's value, for words standing for rules; unset raises parse-rule.
    Cell word_value(const Cell& word, std::int32_t p) {
        const Cell v = value_or_unset(word);
        if (v.is(TypeId::unset)) raise_rule(p);
        return v;
    }
    // True when cell is a word (or get-word) whose value is a position in the input.
    bool position_word(const Cell& cell, Cell& value) {
        if (!cell.is(TypeId::word) && !cell.is(TypeId::get_word)) return false;
        if (cell.is(TypeId::word) && keyword_of(cell) != Kw::none_) return false;
        value = value_or_unset(cell);
        return value.type() == input.type() && value.series_node() == input.series_node();
    }

    // Position after the one rule that starts at p (by syntax and the values
    // of position words); never recurses.
    std::int32_t extent(std::int32_t p) {
        std::int32_t extra = 0;
        for (;;) {
            if (!has_rule(p)) return p + extra;
            const Cell c = rule_at(p);
            if (c.is(TypeId::integer) || (c.is(TypeId::word) && keyword_of(c) == Kw::none_ &&
                                          value_or_unset(c).is(TypeId::integer))) {
                ++p;
                if (has_rule(p)) {
                    const Cell m = rule_at(p);
                    if (m.is(TypeId::integer) ||
                        (m.is(TypeId::word) && keyword_of(m) == Kw::none_ &&
                         value_or_unset(m).is(TypeId::integer)))
                        ++p;
                }
                continue;  // the counted rule follows
            }
            switch (keyword_at(c)) {
            case Kw::any: case Kw::some: case Kw::opt: case Kw::while_: case Kw::not_:
            case Kw::ahead: case Kw::to: case Kw::thru: case Kw::into:
                ++p;
                continue;
            case Kw::remove: {
                Cell v;
                if (has_rule(p + 1) && position_word(rule_at(p + 1), v)) return p + 2 + extra;
                ++p;
                continue;
            }
            case Kw::copy: case Kw::set: case Kw::case_:
                p += 2;
                continue;
            case Kw::keep:
                p += has_rule(p + 1) && keyword_at(rule_at(p + 1)) == Kw::pick ? 2 : 1;
                continue;
            case Kw::collect: {
                const Kw k = has_rule(p + 1) ? keyword_at(rule_at(p + 1)) : Kw::none_;
                p += k == Kw::set || k == Kw::into || k == Kw::after ? 3 : 1;
                continue;
            }
            case Kw::quote: case Kw::if_:
                return p + 2 + extra;
            case Kw::insert: {
                ++p;
                if (has_rule(p) && keyword_at(rule_at(p)) == Kw::only) ++p;
                Cell v;
                if (has_rule(p) && position_word(rule_at(p), v) && has_rule(p + 1)) ++p;
                return p + 1 + extra;
            }
            case Kw::change: {
                ++p;
                if (has_rule(p) && keyword_at(rule_at(p)) == Kw::only) ++p;
                Cell v;
                if (has_rule(p) && position_word(rule_at(p), v)) return p + 2 + extra;
                ++extra;  // the value after the rule
                continue;
            }
            default:
                return p + 1 + extra;
            }
        }
    }

    // --- Stack accounting and events -------------------------------------------------
    void take_rule_cells() {
        rule_cells += 3;
        if (rule_cells > stack_limit) runtime::raise_error(ErrorCategory::script, "parse-stack");
    }

    // Calls the callback with an event; false when it asks the run to stop.
    bool fire(words::Word event) { return !callback.is(TypeId::function) || call_back(event); }
    [[gnu::noinline]] bool call_back(words::Word event) {
        ++evals;
        ++rule_epoch;
        Cell stack_view;
        stack_view.reset(TypeId::block);
        stack_view.set_series_node(stack_block);
        block::set_tail(stack_view, 0);
        for (const Frame& f : frames) {
            if (f.is_block) block::append_copy(stack_view, at_index(f.rules, f.pos));
            else {
                Cell n;
                n.reset(TypeId::integer);
                n.set_int(-static_cast<std::int32_t>(f.code) - 1);
                block::append_copy(stack_view, n);
            }
        }
        Cell args[5];
        args[0] = words::word(event);
        logic::make_at(args[1], matched);
        args[2] = rules_at(pos);
        args[3] = at_index(input, std::min(index, tail()));
        args[4] = stack_view;
        const Cell fn = callback;
        const Cell result = callback::call(fn, args, 5, words::word(words::Word::parse_callback),
                                           tracing::callback_parse);
        if (logic::false_result_q(result)) {
            state = State::done;
            return false;
        }
        return true;
    }

    // Evaluates a paren's code; returns its value.
    Cell eval_paren(const Cell& paren) {
        if (!fire(words::Word::paren)) return none::value;
        ++evals;
        ++rule_epoch;
        Cell code = paren;
        code.set_type(TypeId::block);
        interpreter::eval_block(code, false);
        const Cell result = *(stack::top() - 1);
        stack::pop(1);
        return result;
    }

    // The value of an insert, change or keep argument: a paren evaluated, a
    // word's value (unset raises no-value), else the cell itself.
    Cell value_of(const Cell& cell) {
        if (cell.is(TypeId::paren)) return eval_paren(cell);
        if (cell.is(TypeId::word) || cell.is(TypeId::get_word)) {
            Cell v;
            word::get_value(cell, v);
            return v;
        }
        return cell;
    }

    void done(bool ok) {
        matched = ok;
        if (state != State::done) state = State::complete;
    }

    // --- Frames ----------------------------------------------------------------------
    // Enters the rule block blk; resume is the rule after it in the enclosing
    // block. With no callback watching, the block is first walked on the spot
    // (walk_block): a block that ends that way is never pushed. When the walk
    // stops at a rule that needs the frame walk, the frames it stands in are
    // pushed as the frame walk would have them there, and it goes on.
    void push_block(const Cell& blk, std::int32_t resume) {
        const std::int32_t start = index;
        if (!callback.is(TypeId::function) && walkable(blk)) {
            bool ok = false;
            switch (walk(blk, resume, ok)) {
            case Direct::no:  // not reached: a block is always walked
            case Direct::handed:
                materialize();
                return;
            case Direct::done:
                if (block < 0) {
                    finish_run(ok);
                    return;
                }
                pos = resume;
                done(ok);
                return;
            }
        }
        take_rule_cells();
        if (block >= 0) frames[static_cast<std::size_t>(block)].pos = pos;
        Frame& f = new_frame();
        f.is_block = true;
        f.rules = blk;
        f.prev_block = block;
        f.resume = resume;
        f.start = start;
        f.pos = std::max(blk.series_head(), 0);
        block = static_cast<std::int32_t>(frames.size()) - 1;
        rules = blk;
        rules.set_series_head(0);
        pos = f.pos;
        state = State::fetch;
        fire(words::Word::push);
    }

    void pop_block(bool ok) {
        const Frame& f = frames.back();
        if (!ok) index = f.start;
        matched = ok;
        if (!fire(words::Word::pop)) return;
        const std::int32_t prev = f.prev_block, resume = f.resume;
        frames.pop_back();
        rule_cells -= 3;
        if (prev < 0) {
            finish_run(ok);
            return;
        }
        block = prev;
        rules = frames[static_cast<std::size_t>(block)].rules;
        rules.set_series_head(0);
        pos = resume;
        done(ok);
    }

    Frame& push_rule(Code code, std::int32_t sub, std::int32_t end) {
        take_rule_cells();
        Frame& f = new_frame();
        f.code = code;
        f.start = f.round_start = index;
        f.round_length = length_from(index);
        f.round_evals = evals;
        f.sub = sub;
        f.end = end;
        pos = sub;
        state = State::fetch;
        return f;
    }

    // Undoes what a dropped keyword rule changed outside the frame stack.
    void discard(const Frame& f) {
        if (f.is_block) return;
        if (f.code == Code::case_) case_ = f.saved != 0;
        if (f.code == Code::into) {
            set_input(f.extra);
            part_limit = f.saved;
            index = f.start;
            --input_cells;
        }
    }

    void drop_rule() {
        frames.pop_back();
        rule_cells -= 3;
    }

    // --- The run -----------------------------------------------------------------------
    void finish_run(bool ok) {
        if (ok && index < limit()) ok = false;
        matched = ok;
        state = State::done;
        fire(words::Word::end);
        state = State::done;
    }

    void step() {
        if (state == State::fetch) fetch();
        else complete();
    }

    void fetch() {
        if (!has_rule(pos)) {
            pop_block(true);
            return;
        }
        const Cell c = rule_at(pos);
        if (!fire(words::Word::fetch)) return;
        if (c.is(TypeId::word)) {
            const Kw kw = keyword_of(c);
            if (kw != Kw::none_) {
                keyword(kw, c);
                return;
            }
            interpret(word_value(c, pos), pos + 1);
            return;
        }
        interpret(c, pos + 1);
    }

    void interpret(const Cell& v, std::int32_t after) {
        switch (v.type()) {
        case TypeId::block:
            push_block(v, after);
            return;
        case TypeId::paren:
            eval_paren(v);
            pos = after;
            done(true);
            return;
        case TypeId::set_word: {
            Cell w = v;
            set_run_word(w, at_index(input, std::min(index, tail())), true);
            pos = after;
            done(true);
            return;
        }
        case TypeId::get_word: {
            const Cell target = *context::get_word_cell(v);
            if (target.type() != input.type() || target.series_node() != input.series_node())
                runtime::raise_error(ErrorCategory::script, "parse-invalid-ref", &v);
            index = std::clamp(target.series_head(), 0, tail());
            pos = after;
            done(true);
            return;
        }
        case TypeId::integer:
            counts(v, after);
            return;
        case TypeId::datatype: case TypeId::typeset:
            pos = after;
            done(match_type(v, index));
            fire(words::Word::match);  // as for a literal
            return;
        case TypeId::path: case TypeId::set_path: case TypeId::get_path: case TypeId::unset:
            raise_rule(pos);
        default:
            pos = after;
            done(match_literal(v));
            fire(words::Word::match);
            return;
        }
    }

    // n rule, n m rule.
    void counts(const Cell& n, std::int32_t after) {
        const std::int32_t min = n.int_value();
        if (min < 0) runtime::raise_error(ErrorCategory::script, "out-of-range", &n);
        std::int32_t max = min;
        std::int32_t p = after;
        if (has_rule(p)) {
            const Cell m = rule_at(p);
            Cell mv = m;
            if (m.is(TypeId::word) && keyword_of(m) == Kw::none_) mv = value_or_unset(m);
            if (mv.is(TypeId::integer)) {
                max = mv.int_value();
                if (max < min) raise_rule(p);
                ++p;
            }
        }
        if (!has_rule(p)) raise_rule(pos);
        if (max == 0) {
            pos = extent(p);
            done(true);
            return;
        }
        repeat(Code::repeat, min, max, p);
    }

    // any, some, opt, while, counts: a direct scan for a literal sub-rule.
    void repeat(Code code, std::int32_t min, std::int32_t max, std::int32_t sub) {
        const std::int32_t end = extent(sub);
        if (code == Code::repeat && !callback.is(TypeId::function)) {
            Cell v = rule_at(sub);
            if (v.is(TypeId::word) && keyword_of(v) == Kw::none_) v = word_value(v, sub);
            if (scannable(v)) {
                const std::int32_t count = scan(v, max);
                pos = end;
                done(count >= min);
                return;
            }
        }
        const Cell blk = callback.is(TypeId::function) ? Cell{} : block_rule(sub);
        if (blk.is(TypeId::block) && walkable(blk)) {
            bool ok = false;
            if (repeat_walk(code, min, max, sub, ok) == Direct::done) {
                pos = end;
                done(ok);
            } else {
                materialize();
            }
            return;
        }
        Frame& f = push_rule(code, sub, end);
        f.min = min;
        f.max = max;
        fire(words::Word::push);
    }

    // A literal that one position-by-position match can stand for.
    bool scannable(const Cell& v) const {
        switch (v.type()) {
        case TypeId::char_: case TypeId::bitset: return !block_input();
        case TypeId::string: case TypeId::file: case TypeId::url: case TypeId::email:
            return !block_input() && string::length_from_start(v) > v.series_head() &&
                   v.series_head() >= 0;
        case TypeId::datatype: case TypeId::typeset: return block_input() || input.is(TypeId::binary);
        default: return false;
        }
    }

    // Matches the scannable value v up to max times (max < 0: no limit) from
    // the index, which moves past the matches; the number of matches. A char
    // or charset over a text's units runs in one loop.
    std::int32_t scan(const Cell& v, std::int32_t max) {
        if ((v.is(TypeId::bitset) || v.is(TypeId::char_)) && !block_input()) {
            const SeriesBuffer* in = memory::buffer(input.series_node());
            const SeriesBuffer* bits = v.is(TypeId::bitset) ? memory::buffer(v.series_node()) : nullptr;
            const std::uint32_t want = v.is(TypeId::char_) ? fold(v.char_value()) : 0;
            const std::int32_t lim =
                max < 0 ? limit() : static_cast<std::int32_t>(std::min<std::int64_t>(limit(), std::int64_t{index} + max));
            std::int32_t i = index;
            if (in->unit() == 1 && bits != nullptr) {  // the common cases: bytes, by a charset or
                while (i < lim && bitset::has(bits, in->head[i])) ++i;
            } else if (in->unit() == 1 && bits == nullptr && only_itself(want)) {
                while (i < lim && in->head[i] == want) ++i;  // by a char no other unit matches
            } else {
                while (i < lim) {
                    const std::uint32_t u = unit_at(in, i);
                    if (bits != nullptr ? !bitset::has(bits, u) : fold(u) != want) break;
                    ++i;
                }
            }
            const std::int32_t count = std::max(i - index, 0);
            index = std::max(i, index);
            return count;
        }
        std::int32_t count = 0;
        while ((max < 0 || count < max) && match_one(v, index)) ++count;
        return count;
    }

    // Matches one scannable value at i; advances index on success.
    bool match_one(const Cell& v, std::int32_t i) {
        if (v.is(TypeId::datatype) || v.is(TypeId::typeset)) return match_type(v, i);
        return match_text(v, i);
    }

    bool match_type(const Cell& v, std::int32_t i) {
        if (input.is(TypeId::binary)) return match_scanned_type(v, i);
        if (!block_input()) runtime::raise_error(ErrorCategory::script, "parse-unsupported");
        if (i >= limit()) return false;
        const TypeId t = block::get_cell(input, i)->type();
        const bool ok = v.is(TypeId::datatype) ? t == v.datatype_id()
                                               : v.typeset_has(static_cast<int>(t));
        if (ok) index = i + 1;
        return ok;
    }

    // Binary input: the lexer scans one token from the bytes at i (a token
    // that does not scan matches no type); a match moves past it.
    bool match_scanned_type(const Cell& v, std::int32_t i) {
        if (i >= limit()) return false;
        lexer::ScanRequest request;
        request.one = true;
        request.store = false;
        std::int32_t consumed = 0;
        const std::uint8_t* bytes = memory::buffer(input.series_node())->head + i;
        const std::int32_t t = lexer::scan(nullptr, bytes, limit() - i, request, &consumed);
        if (t == 0 || t == static_cast<std::int32_t>(TypeId::error) || consumed <= 0) return false;
        const bool ok = v.is(TypeId::datatype) ? t == static_cast<std::int32_t>(v.datatype_id())
                                               : v.typeset_has(t);
        if (ok) index = i + consumed;
        return ok;
    }

    std::uint32_t fold(std::uint32_t cp) const { return case_ ? cp : case_folding::fold_char(cp, true); }

    // Text input: a char, bitset or text (any other value formed) at i.
    bool match_text(const Cell& v, std::int32_t i) {
        const std::int32_t lim = limit();
        const SeriesBuffer* in = memory::buffer(input.series_node());
        switch (v.type()) {
        case TypeId::char_:
            if (i >= lim || fold(unit_at(in, i)) != fold(v.char_value())) return false;
            index = i + 1;
            return true;
        case TypeId::bitset:
            if (i >= lim || !bitset::has(v, unit_at(in, i))) return false;
            index = i + 1;
            return true;
        default:
            break;
        }
        Cell text = v;
        if (!is_text_kind(v.type()) && !v.is(TypeId::binary)) {  // a binary matches by its bytes
            string::make_at(text, 16);
            Cell copy = v;
            actions::form_to(&copy, text.series_node(), -1);
            in = memory::buffer(input.series_node());
        }
        const SeriesBuffer* t = memory::buffer(text.series_node());
        const std::int32_t from = std::max(text.series_head(), 0);
        const std::int32_t n = units_of(t) - from;
        if (n <= 0) return true;  // the empty text matches anywhere
        if (n > lim - i) return false;
        for (std::int32_t k = 0; k < n; ++k)
            if (fold(unit_at(in, i + k)) != fold(unit_at(t, from + k))) return false;
        index = i + n + (v.is(TypeId::tag) ? 2 : 0);
        return true;
    }

    bool match_literal(const Cell& v) {
        if (!block_input()) return match_text(v, index);
        if (index >= limit()) return false;
        Cell in = *block::get_cell(input, index);
        Cell rule = v;
        const bool lit = v.is(TypeId::lit_word) || v.is(TypeId::lit_path);
        const CompareOp op = lit ? (case_ ? CompareOp::parse_strict : CompareOp::parse_equal)
                                 : (case_ ? CompareOp::strict_equal : CompareOp::equal);
        if (!actions::compare(&in, &rule, op)) return false;
        ++index;
        return true;
    }

    // to and thru with a literal: a direct search; -1 when it is not one.
    int search(const Cell& v, bool thru) {
        Cell lit = v;
        if (lit.is(TypeId::word)) {
            const Kw kw = keyword_of(lit);
            if (kw == Kw::end) {
                index = limit();
                return 1;
            }
            if (kw != Kw::none_) return -1;
            lit = value_or_unset(lit);
        }
        switch (lit.type()) {
        case TypeId::block: case TypeId::paren: case TypeId::word: case TypeId::set_word:
        case TypeId::get_word: case TypeId::integer: case TypeId::path: case TypeId::set_path:
        case TypeId::get_path: case TypeId::unset:
            return -1;
        case TypeId::datatype: case TypeId::typeset:
            if (!block_input()) return -1;  // the general walk scans binary input, raises for text
            break;
        default:
            break;
        }
        const std::int32_t from = index;
        if (!block_input()) return search_text(lit, thru);
        for (std::int32_t i = from; i < limit(); ++i) {
            const bool ok = lit.is(TypeId::datatype) || lit.is(TypeId::typeset) ? match_type(lit, i)
                                                                                : literal_at(lit, i);
            if (ok) {
                if (!thru) index = i;
                return 1;
            }
        }
        index = from;
        return 0;
    }

    // search over text input for the literal lit: a char, a charset, or a
    // text (any other value formed once, as match_text forms it); where it
    // lands is where match_text at the match would leave the index.
    int search_text(const Cell& lit, bool thru) {
        const std::int32_t from = index, lim = limit();
        if (lit.is(TypeId::char_)) {
            const std::int32_t i = find_char(lit.char_value(), from, lim);
            if (i < 0) return 0;
            index = thru ? i + 1 : i;
            return 1;
        }
        if (lit.is(TypeId::bitset)) {
            const SeriesBuffer* in = memory::buffer(input.series_node());
            const SeriesBuffer* bits = memory::buffer(lit.series_node());
            for (std::int32_t i = from; i < lim; ++i) {
                if (!bitset::has(bits, unit_at(in, i))) continue;
                index = thru ? i + 1 : i;
                return 1;
            }
            return 0;
        }
        Cell text = lit;
        if (!is_text_kind(lit.type()) && !lit.is(TypeId::binary)) {
            string::make_at(text, 16);
            Cell copy = lit;
            actions::form_to(&copy, text.series_node(), -1);
        }
        const SeriesBuffer* t = memory::buffer(text.series_node());
        const std::int32_t n = units_of(t) - std::max(text.series_head(), 0);
        const std::int32_t i = find_text(text, from, lim);
        if (i < 0) return 0;
        // The empty text matches where the search starts, and moves nothing.
        index = !thru || n <= 0 ? i : i + n + (lit.is(TypeId::tag) ? 2 : 0);
        return 1;
    }

    // The first index in [from, lim) of the text input where text (a text or
    // binary value, from its position) starts under the comparison mode, or
    // -1; the empty text is found at from when from is before lim.
    std::int32_t find_text(const Cell& text, std::int32_t from, std::int32_t lim) const {
        if (from >= lim) return -1;
        const SeriesBuffer* in = memory::buffer(input.series_node());
        const SeriesBuffer* t = memory::buffer(text.series_node());
        const std::int32_t head = std::max(text.series_head(), 0);
        const std::int32_t n = units_of(t) - head;
        if (n <= 0) return from;
        const std::int32_t last = lim - n;  // the last index where text still fits
        const std::uint32_t first = fold(unit_at(t, head));
        for (std::int32_t i = from; i <= last; ++i) {
            if (in->unit() == 1 && only_itself(first)) {
                const void* hit = std::memchr(in->head + i, static_cast<int>(first), static_cast<std::size_t>(last - i + 1));
                if (hit == nullptr) return -1;
                i = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - in->head);
            } else if (fold(unit_at(in, i)) != first) {
                continue;
            }
            std::int32_t k = 1;
            while (k < n && fold(unit_at(in, i + k)) == fold(unit_at(t, head + k))) ++k;
            if (k == n) return i;
        }
        return -1;
    }

    // Whether no unit but want itself folds to want under the comparison
    // mode (want already folded): any unit when case counts, else an ASCII
    // unit other than a letter.
    bool only_itself(std::uint32_t want) const {
        return case_ ? want <= 0xFF : want < 0x80 && !(want >= 'A' && want <= 'Z');
    }
    // The first unit in [from, lim) of the text input equal to c under the
    // comparison mode, or -1. Bytes go through memchr when no unit but c
    // itself can match it.
    [[gnu::always_inline]] std::int32_t find_char(std::uint32_t c, std::int32_t from, std::int32_t lim) const {
        const SeriesBuffer* in = memory::buffer(input.series_node());
        const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (in->unit() != 1 || (case_ ? c > 0xFF : c >= 0x80 || letter)) return find_folded(c, from, lim);
        const std::uint8_t* p = in->head;
        const void* hit = from < lim ? std::memchr(p + from, static_cast<int>(c), static_cast<std::size_t>(lim - from)) : nullptr;
        return hit != nullptr ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - p) : -1;
    }
    // find_char unit by unit.
    [[gnu::noinline]] std::int32_t find_folded(std::uint32_t c, std::int32_t from, std::int32_t lim) const {
        const SeriesBuffer* in = memory::buffer(input.series_node());
        const std::uint32_t want = fold(c);
        if (in->unit() == 1) {
            const std::uint8_t* p = in->head;
            for (std::int32_t i = from; i < lim; ++i)
                if (fold(p[i]) == want) return i;
            return -1;
        }
        for (std::int32_t i = from; i < lim; ++i)
            if (fold(unit_at(in, i)) == want) return i;
        return -1;
    }
    bool literal_at(const Cell& v, std::int32_t i) {
        const std::int32_t saved = index;
        index = i;
        if (match_literal(v)) return true;
        index = saved;
        return false;
    }

    // --- Walks on the spot ---------------------------------------------------------------
    // With no callback watching, a rule block is walked on the spot: its rules
    // are taken one after the other as the frame walk would take them, with
    // nested blocks and repetitions of blocks walked the same way on the host
    // stack (walk_limit levels deep at most), and no frame pushed. The walk
    // keeps the frame walk's accounts (the rule cells its frames would hold,
    // and their limit). At a rule that needs the frame walk, each level of the
    // walk leaves the frame it stands in on handed_frames, innermost first, and
    // materialize pushes them: the frame walk then goes on from that rule.
    static constexpr std::int32_t walk_limit = 8;
    enum class Direct : std::uint8_t {
        no,      // not taken: nothing changed
        done,    // taken: ok holds the answer, after the rule after it
        handed,  // started, then left to the frame walk (handed_frames holds its frames)
    };

    // Whether a walk of the block blk may get past its first rule (see
    // stopped_first).
    static bool walkable(const Cell& blk) {
        return stopped_first[blk.series_node() % stopped_first.size()] != blk.series_node();
    }

    // The rounds of a repetition of a block rule (repeat_walk). Once a round
    // ends matched, the walk of the block starts the next one on the spot
    // (next_round) instead of returning, while the block rule needs no
    // reading again; the counts stay here for whoever finishes the rule.
    struct Rounds {
        Code code = Code::repeat;
        std::int32_t max = -1;
        std::int32_t count = 0;
        std::int32_t round_start = 0;   // input index when the current round began
        std::int32_t round_length = 0;  // input length from round_start when it began
        std::uint64_t round_evals = 0;  // evaluations done when it began
        std::uint64_t read_at = 0;      // rule_epoch when the block rule was read
    };

    // As repeat_walk ends a matched round: true when the next round starts
    // at once (counted, its round begun at index), false when the repetition
    // finishes it (nothing changed).
    bool next_round(Rounds& r) const {
        if (rule_epoch != r.read_at || (r.max >= 0 && r.count + 1 >= r.max)) return false;
        const std::int32_t left = length_from(index);
        const bool consumed = left < r.round_length || index < r.round_start;
        if (!consumed && !(r.code == Code::while_ && evals != r.round_evals)) return false;
        ++r.count;
        r.round_start = index;
        r.round_length = left;
        r.round_evals = evals;
        return true;
    }

    // Walks the block blk entered from the rule before resume; rounds: the
    // repetition it is a round of, whose next rounds the walk may take.
    Direct walk(const Cell& blk, std::int32_t resume, bool& ok, Rounds* rounds = nullptr) {
        take_rule_cells();
        std::int32_t start = index;
        const std::int32_t first = std::max(blk.series_head(), 0);
        std::int32_t p = first;
        bool ended = false;
        if (walkable(blk)) {
            const Cell enclosing = rules;
            rules = blk;
            rules.set_series_head(0);
            ++walk_depth;
            ended = walk_block(p, start, ok, rounds);
            --walk_depth;
            rules = enclosing;
            if (!ended && p == first && handed_frames.empty())
                stopped_first[blk.series_node() % stopped_first.size()] = blk.series_node();
        }
        if (!ended) {
            Frame f;
            f.is_block = true;
            f.rules = blk;
            f.resume = resume;
            f.start = start;
            f.pos = p;
            handed_frames.push_back(f);
            return Direct::handed;
        }
        rule_cells -= 3;
        if (!ok) index = start;
        return Direct::done;
    }

    // Takes the rules of the current block from p as the frame walk would: a
    // failed rule goes on after the next | from the input the block began at
    // (start), or fails the block; a | after a match, or the block's end,
    // ends it matched. True when the block ended, with ok its answer; false
    // when the rule at p needs the frame walk.
    // With rounds, a block that ends matched may begin the repetition's next
    // round from first again (start then moves to where it begins).
    bool walk_block(std::int32_t& p, std::int32_t& start, bool& ok, Rounds* rounds = nullptr) {
        const std::int32_t first = p;
        const NodeId node = rules.series_node();
        const Decoded* d = decoded_for(node);
        std::uint64_t seen = rule_epoch;
        std::int32_t after = 0;
        for (;;) {
            // A paren run by the last rule may have changed the block: its
            // decoded form serves only while the cells are the ones it was
            // made from (and while no walk inside took its place).
            if (d != nullptr && rule_epoch != seen) {
                if (!current(*d, node)) d = nullptr;
                seen = rule_epoch;
            }
            std::int32_t bar = -2;  // the | after a failed rule: -2 while unknown
            if (d != nullptr) {
                if (p >= d->count) {
                    if (rounds != nullptr && next_round(*rounds)) {
                        p = start_round(first, start);
                        continue;
                    }
                    ok = true;
                    return true;
                }
                const Rule r = d->rules[static_cast<std::size_t>(p)];
                if (r.act == Act::bar) {
                    if (r.next >= d->count) raise_end(rule_at(p));
                    if (rounds != nullptr && next_round(*rounds)) {
                        p = start_round(first, start);
                        continue;
                    }
                    ok = true;
                    return true;
                }
                if (step_decoded(p, r, ok, after) != Direct::done) return false;
                if (!ok && after == r.next && (rule_epoch == seen || current(*d, node))) bar = r.bar;
            } else {
                const Cell* const r = rule_or_null(p);
                if (r == nullptr) {
                    if (rounds != nullptr && next_round(*rounds)) {
                        p = start_round(first, start);
                        continue;
                    }
                    ok = true;
                    return true;
                }
                const Cell c = *r;
                const Kw kw = keyword_at(c);
                if (kw == Kw::bar) {
                    if (!has_rule(p + 1)) raise_end(c);
                    if (rounds != nullptr && next_round(*rounds)) {
                        p = start_round(first, start);
                        continue;
                    }
                    ok = true;
                    return true;
                }
                if (step_direct(p, c, kw, ok, after) != Direct::done) return false;
            }
            if (ok) {
                p = after;
                continue;
            }
            if (bar == -2) {
                p = next_alternative(after);
            } else if (bar >= 0) {
                if (!has_rule(bar + 1)) raise_end(rule_at(bar));
                p = bar + 1;
            } else {
                p = -1;
            }
            if (p < 0) return true;
            index = start;
        }
    }

    // A round begun in the walk: its rules from first, its input from index.
    std::int32_t start_round(std::int32_t first, std::int32_t& start) const {
        start = index;
        return first;
    }

    // Whether d still describes the cells of the block at node.
    static bool current(const Decoded& d, NodeId node) {
        const std::uint64_t stamp = std::uint64_t{interpreter::stamp_wraps} << 32 | memory::buffer(node)->stamp;
        return d.node == node && d.made && d.stamp == stamp;
    }

    // step_direct of the rule r at p of a decoded block.
    [[gnu::always_inline]] Direct step_decoded(std::int32_t p, const Rule& r, bool& ok, std::int32_t& after) {
        switch (r.act) {
        case Act::fail:
            ok = false;
            after = p + 1;
            return Direct::done;
        case Act::match:
            if (sub_rule(r, ok, after)) return Direct::done;
            break;
        case Act::word: {
            const Cell v = value_or_unset(rule_at(p));
            if (!v.is(TypeId::block)) return value_rule(p, v, ok, after) ? Direct::done : Direct::no;
            if (walk_depth >= walk_limit || !walkable(v)) return Direct::no;
            after = p + 1;
            return walk(v, p + 1, ok);
        }
        case Act::keep: case Act::keep_pick: {
            const std::int32_t into = innermost_collect();
            if (into < 0) return Direct::no;
            const bool pick = r.act == Act::keep_pick;
            if (r.sub == Sub::paren) return keep_direct(into, r.at, rule_at(r.at), pick, ok, after) ? Direct::done : Direct::no;
            if (r.sub == Sub::block) return capture_walk(Code::keep, Cell{}, r.at, pick, ok, after);
            const std::int32_t start = index;
            if (!sub_rule(r, ok, after)) return Direct::no;
            if (!ok) index = start;
            else kept(into, start, pick);
            return Direct::done;
        }
        case Act::copy: case Act::set: {
            const Code code = r.act == Act::copy ? Code::copy : Code::set;
            const Cell target = rule_at(p + 1);
            if (r.sub == Sub::block) return capture_walk(code, target, r.at, false, ok, after);
            const std::int32_t start = index;
            if (!sub_rule(r, ok, after)) return Direct::no;
            if (!ok) index = start;
            else if (code == Code::copy) copied(target, start);
            else set_first(target, start);
            return Direct::done;
        }
        case Act::repeat: {
            if (walk_depth >= walk_limit || !walkable(rule_at(p + 1))) return Direct::no;
            after = p + 2;
            return repeat_walk(r.kw == Kw::while_ ? Code::while_ : Code::repeat, r.kw == Kw::some ? 1 : 0,
                               r.kw == Kw::opt ? 1 : -1, p + 1, ok);
        }
        default:
            break;
        }
        const Cell c = rule_at(p);
        return step_direct(p, c, r.kw, ok, after);
    }

    // match_rule of the sub-rule of r (at r.at).
    [[gnu::always_inline]] bool sub_rule(const Rule& r, bool& ok, std::int32_t& after) {
        const std::int32_t q = r.at;
        switch (r.sub) {
        case Sub::skip: case Sub::end: case Sub::accept:
            return index_keyword(r.sub_kw, q, ok, after);
        case Sub::to_char: case Sub::thru_char: {
            if (block_input()) return search_rule(r, ok, after);
            const std::int32_t i = find_char(r.ch, index, limit());
            ok = i >= 0;
            if (ok) index = r.sub == Sub::thru_char ? i + 1 : i;
            after = q + 2;
            return true;
        }
        case Sub::to: case Sub::thru:
            return search_rule(r, ok, after);
        case Sub::scan:
            return scan_rule(q, r.sub_kw, ok, after);
        case Sub::literal:
            return value_rule(q, rule_at(q), ok, after);
        case Sub::word:
            return value_rule(q, value_or_unset(rule_at(q)), ok, after);
        default:
            return false;
        }
    }
    // to or thru (r.sub_kw) of the cell after r.at: search.
    bool search_rule(const Rule& r, bool& ok, std::int32_t& after) {
        const int found = search(rule_at(r.at + 1), r.sub_kw == Kw::thru);
        if (found < 0) return false;
        ok = found == 1;
        after = r.at + 2;
        return true;
    }

    // keep (code keep, pick when pick), copy or set (into target) of the
    // block rule at n, walked on the spot; when the walk stops at a rule
    // that needs the frame walk, the keyword's frame is handed over after
    // the block's, as keep and copy would have pushed it.
    Direct capture_walk(Code code, const Cell& target, std::int32_t n, bool pick, bool& ok, std::int32_t& after) {
        const Cell blk = rule_at(n);
        if (walk_depth >= walk_limit || !walkable(blk)) return Direct::no;
        take_rule_cells();
        const std::int32_t start = index, length = length_from(index);
        const std::uint64_t evals_before = evals;
        const Direct d = walk(blk, n + 1, ok);
        if (d != Direct::done) {
            Frame f;
            f.code = code;
            f.start = f.round_start = start;
            f.round_length = length;
            f.round_evals = evals_before;
            f.sub = n;
            f.end = n + 1;
            if (code == Code::keep) f.saved = pick ? 1 : 0;
            else f.word = target;
            handed_frames.push_back(f);
            return Direct::handed;
        }
        rule_cells -= 3;
        after = n + 1;
        if (!ok) {
            index = start;
        } else if (code == Code::keep) {
            const std::int32_t into = innermost_collect();  // found again: the block may have ended one
            if (into >= 0) kept(into, start, pick);
        } else if (code == Code::copy) {
            copied(target, start);
        } else {
            set_first(target, start);
        }
        return Direct::done;
    }

    // Pushes the frames on handed_frames, outermost first; the frame walk fetches
    // the rule the innermost one stopped at.
    void materialize() {
        for (auto f = handed_frames.rbegin(); f != handed_frames.rend(); ++f) {
            new_frame() = *f;
            if (f->is_block) {
                Frame& b = frames.back();
                b.prev_block = block;
                block = static_cast<std::int32_t>(frames.size()) - 1;
                rules = b.rules;
                rules.set_series_head(0);
                pos = b.pos;
            } else {
                pos = f->sub;
            }
        }
        handed_frames.clear();
        state = State::fetch;
    }

    // The rule after the first | of the current block from p, or -1 when there
    // is none; a | that ends the block raises parse-end.
    std::int32_t next_alternative(std::int32_t p) {
        const std::int32_t t = rules_tail();
        for (; p < t; ++p) {
            const Cell c = rule_at(p);
            if (keyword_at(c) != Kw::bar) continue;
            if (p + 1 >= t) raise_end(c);
            return p + 1;
        }
        return -1;
    }

    // The rule at p of the current block, taken on the spot when it is one
    // of: what match_direct takes, fail, a paren, a set-word, copy, set or
    // keep of a sub-rule that match_direct takes (or keep of a paren), and,
    // while the walk is not too deep, a block and any, some, opt or while of
    // a block (step_decoded also takes keep, copy and set of a block). A malformed rule is not taken: the frame walk raises its error.
    // c is the rule, kw its keyword.
    Direct step_direct(std::int32_t p, const Cell& c, Kw kw, bool& ok, std::int32_t& after) {
        switch (c.type()) {
        case TypeId::paren:
            eval_paren(c);
            ok = true;
            after = p + 1;
            return Direct::done;
        case TypeId::set_word: {
            Cell w = c;
            set_run_word(w, at_index(input, std::min(index, tail())), true);
            ok = true;
            after = p + 1;
            return Direct::done;
        }
        case TypeId::block:
            if (walk_depth >= walk_limit || !walkable(c)) return Direct::no;
            after = p + 1;
            return walk(c, p + 1, ok);
        case TypeId::word:
            break;
        default:
            return match_rule(p, c, kw, ok, after) ? Direct::done : Direct::no;
        }
        switch (kw) {
        case Kw::none_: {
            const Cell v = value_or_unset(c);
            if (!v.is(TypeId::block))
                return value_rule(p, v, ok, after) ? Direct::done : Direct::no;
            if (walk_depth >= walk_limit || !walkable(v)) return Direct::no;
            after = p + 1;
            return walk(v, p + 1, ok);
        }
        case Kw::fail:
            ok = false;
            after = p + 1;
            return Direct::done;
        case Kw::copy: case Kw::set: {
            if (!has_rule(p + 2)) return Direct::no;
            const Cell target = rule_at(p + 1);
            if (!word::is_any_word(target.type()) || target.is(TypeId::refinement)) return Direct::no;
            return capture_direct(kw, target, p + 2, ok, after) ? Direct::done : Direct::no;
        }
        case Kw::keep: {
            const std::int32_t into = innermost_collect();
            std::int32_t n = p + 1;
            const Cell* r = rule_or_null(n);
            if (into < 0 || r == nullptr) return Direct::no;
            const bool pick = keyword_at(*r) == Kw::pick;
            if (pick && (r = rule_or_null(++n)) == nullptr) return Direct::no;
            const Cell sub = *r;
            return keep_direct(into, n, sub, pick, ok, after) ? Direct::done : Direct::no;
        }
        case Kw::collect:
            return walk_depth < walk_limit ? collect_walk(p, c, ok, after) : Direct::no;
        case Kw::any: case Kw::some: case Kw::opt: case Kw::while_: {
            if (match_rule(p, c, kw, ok, after)) return Direct::done;
            if (walk_depth >= walk_limit || !has_rule(p + 1)) return Direct::no;
            const Cell blk = block_rule(p + 1);
            if (!blk.is(TypeId::block) || !walkable(blk)) return Direct::no;
            after = p + 2;  // a block, or a word standing for one, is one cell
            return repeat_walk(kw == Kw::while_ ? Code::while_ : Code::repeat, kw == Kw::some ? 1 : 0,
                               kw == Kw::opt ? 1 : -1, p + 1, ok);
        }
        default:
            break;
        }
        return match_rule(p, c, kw, ok, after) ? Direct::done : Direct::no;
    }

    // collect (the keyword c at p) of a block rule, walked on the spot with
    // its frame on walk_collects, where keep finds it.
    [[gnu::noinline]] Direct collect_walk(std::int32_t p, const Cell& c, bool& ok, std::int32_t& after) {
        // The frame is made in its place on walk_collects (a frame is large:
        // made aside, then copied, it cost a collect a tenth of its walk).
        Frame& form = walk_collects.emplace_back();
        if (!collect_form(c, p + 1, false, form)) {
            walk_collects.pop_back();
            return Direct::no;
        }
        const Cell blk = block_rule(form.sub);
        if (!blk.is(TypeId::block) || !walkable(blk)) {
            walk_collects.pop_back();
            return Direct::no;
        }
        take_rule_cells();
        form.code = Code::collect;
        form.start = form.round_start = index;
        form.end = form.sub + 1;  // a block, or a word standing for one, is one cell
        if (form.extra.is(TypeId::unset)) block::make_at(form.extra, 4);
        ++walk_collect_count;
        const Direct d = walk(blk, form.sub + 1, ok);
        --walk_collect_count;  // from here innermost_collect finds the enclosing one
        if (d != Direct::done) {
            handed_frames.push_back(walk_collects.back());
            walk_collects.pop_back();
            return Direct::handed;
        }
        rule_cells -= 3;
        const Frame& f = walk_collects.back();  // end_collect adds no collect
        after = f.end;
        ok = end_collect(f, ok);
        walk_collects.pop_back();
        return Direct::done;
    }

    // The block the rule at p is or stands for (a word's value), else unset.
    Cell block_rule(std::int32_t p) const {
        const Cell c = rule_at(p);
        if (c.is(TypeId::block)) return c;
        if (c.is(TypeId::word) && keyword_of(c) == Kw::none_) {
            const Cell v = value_or_unset(c);
            if (v.is(TypeId::block)) return v;
        }
        Cell u;
        u.reset(TypeId::unset);
        return u;
    }

    // A repetition (code, min, max, as a repetition frame holds them) of the
    // block rule at sub, walked on the spot round by round. The sub-rule is
    // read again each round, as the frame walk reads it: when it is no longer
    // a block, the walk is left to the frame walk.
    Direct repeat_walk(Code code, std::int32_t min, std::int32_t max, std::int32_t sub, bool& ok) {
        take_rule_cells();
        const std::int32_t start = index;
        Rounds r;
        r.code = code;
        r.max = max;
        r.round_length = length_from(index);
        // The sub-rule, read again only after something that may have
        // changed it (a new epoch): the cells and the words' values stay
        // until code runs.
        Cell blk{};
        r.read_at = rule_epoch - 1;
        for (;;) {
            r.round_start = index;
            r.round_evals = evals;
            if (r.read_at != rule_epoch) {
                blk = has_rule(sub) ? block_rule(sub) : Cell{};
                r.read_at = rule_epoch;
            }
            const Direct d = blk.is(TypeId::block) ? walk(blk, sub + 1, ok, &r) : Direct::no;
            if (d != Direct::done) {
                Frame f;
                f.code = code;
                f.start = start;
                f.round_start = r.round_start;
                f.round_length = r.round_length;
                f.round_evals = r.round_evals;
                f.min = min;
                f.max = max;
                f.count = r.count;
                f.sub = sub;
                f.end = sub + 1;
                handed_frames.push_back(f);
                return Direct::handed;
            }
            // As finish_rule ends a round of a repetition frame.
            if (ok) ++r.count;
            const std::int32_t left = length_from(index);
            const bool consumed = left < r.round_length || index < r.round_start;
            if (ok && (max < 0 || r.count < max) &&
                (consumed || (code == Code::while_ && evals != r.round_evals))) {
                r.round_length = left;
                continue;
            }
            if (!ok) index = r.round_start;
            ok = r.count >= min;
            if (!ok) index = start;
            rule_cells -= 3;
            return Direct::done;
        }
    }

    // copy or set (kw) into target of the sub-rule at n, on the spot when
    // match_direct takes it; false, with nothing changed, otherwise.
    bool capture_direct(Kw kw, const Cell& target, std::int32_t n, bool& ok, std::int32_t& after) {
        const std::int32_t start = index;
        if (!match_direct(n, ok, after)) return false;
        if (!ok) index = start;
        else if (kw == Kw::copy) copied(target, start);
        else set_first(target, start);
        return true;
    }

    // keep (with pick when pick) of the sub-rule r at n into the collect of
    // frame c: a paren's value, or what match_direct takes, on the spot;
    // false, with nothing changed, for any other sub-rule.
    bool keep_direct(std::int32_t c, std::int32_t n, const Cell& r, bool pick, bool& ok, std::int32_t& after) {
        if (r.is(TypeId::paren)) {
            const Cell v = eval_paren(r);
            const std::int32_t into = innermost_collect();  // found again after the paren ran
            if (into >= 0 && !v.is(TypeId::unset)) add_kept(into, v, pick);
            ok = true;
            after = n + 1;
            return true;
        }
        const std::int32_t start = index;
        if (callback.is(TypeId::function) || !match_rule(n, r, keyword_at(r), ok, after)) return false;
        if (!ok) index = start;
        else kept(c, start, pick);
        return true;
    }

    // A rule at p that needs no frame, matched on the spot when no callback
    // watches: skip, end, none, a literal (a char, text or charset of a text
    // input; a datatype or typeset of a block input; any value that interpret
    // matches as it is), to or thru a literal, and any, some or opt of one. False, with nothing changed, for any other
    // rule (the frame walk takes it, and raises what it raises); else ok holds
    // the answer, after the position past the rule, and the index has moved
    // past what matched.
    bool match_direct(std::int32_t p, bool& ok, std::int32_t& after) {
        const Cell* const r = rule_or_null(p);
        if (callback.is(TypeId::function) || r == nullptr) return false;
        const Cell c = *r;
        return match_rule(p, c, keyword_at(c), ok, after);
    }
    // match_rule of skip, end or none (kw) at p, which need nothing but the index.
    bool index_keyword(Kw kw, std::int32_t p, bool& ok, std::int32_t& after) {
        ok = kw == Kw::none || (kw == Kw::end ? index >= limit() : index < limit());
        if (ok && kw == Kw::skip) ++index;
        after = p + 1;
        return true;
    }
    // match_direct of the rule c at p, whose keyword is kw (none_ for a
    // cell that is not a keyword).
    bool match_rule(std::int32_t p, const Cell& c, Kw kw, bool& ok, std::int32_t& after) {
        switch (kw) {
        case Kw::none_:
            break;
        case Kw::skip: case Kw::end: case Kw::none:
            return index_keyword(kw, p, ok, after);
        case Kw::to: case Kw::thru: {
            const Cell* const r = rule_or_null(p + 1);
            if (r == nullptr) return false;
            const int found = search(*r, kw == Kw::thru);
            if (found < 0) return false;
            ok = found == 1;
            after = p + 2;  // search takes only a rule of one cell
            return true;
        }
        case Kw::any: case Kw::some: case Kw::opt:
            return scan_rule(p, kw, ok, after);
        default:
            return false;
        }
        return literal_rule(p, c, ok, after);
    }
    // match_rule of any, some or opt (kw) at p.
    [[gnu::noinline]] bool scan_rule(std::int32_t p, Kw kw, bool& ok, std::int32_t& after) {
        if (!has_rule(p + 1)) return false;
        const Cell v = literal_value(rule_at(p + 1));
        if (!scannable(v)) return false;
        const std::int32_t from = index;
        ok = scan(v, kw == Kw::opt ? 1 : -1) >= (kw == Kw::some ? 1 : 0);
        if (!ok) index = from;
        after = p + 2;
        return true;
    }
    // match_rule of the cell c at p that is no keyword.
    [[gnu::noinline]] bool literal_rule(std::int32_t p, const Cell& c, bool& ok, std::int32_t& after) {
        return value_rule(p, c.is(TypeId::word) ? value_or_unset(c) : c, ok, after);
    }
    // literal_rule of the value v the rule at p stands for.
    bool value_rule(std::int32_t p, const Cell& v, bool& ok, std::int32_t& after) {
        if (v.is(TypeId::integer)) return count_rule(p, v, ok, after);
        if (scannable(v)) ok = match_one(v, index);
        else if (plain_literal(v.type())) ok = match_literal(v);
        else return false;
        after = p + 1;
        return true;
    }
    // Whether interpret matches a value of type t as it is (match_literal).
    static bool plain_literal(TypeId t) {
        switch (t) {
        case TypeId::block: case TypeId::paren: case TypeId::set_word: case TypeId::get_word:
        case TypeId::integer: case TypeId::datatype: case TypeId::typeset: case TypeId::path:
        case TypeId::set_path: case TypeId::get_path: case TypeId::unset:
            return false;
        default:
            return true;
        }
    }

    // n rule and n m rule (n the count at p) of a sub-rule that match_rule
    // takes, as counts and a repetition frame would run them; false, with
    // nothing changed, for any other. match_rule answers alike for the same
    // rule each round (nothing it does runs code), so only the first round
    // can find the sub-rule is not one it takes.
    [[gnu::noinline]] bool count_rule(std::int32_t p, const Cell& n, bool& ok, std::int32_t& after) {
        const std::int32_t min = n.int_value();
        std::int32_t max = min, q = p + 1;
        const Cell* r = rule_or_null(q);
        if (min < 0 || r == nullptr) return false;
        const Cell m = literal_value(*r);
        if (m.is(TypeId::integer)) {
            max = m.int_value();
            if (max < min || (r = rule_or_null(++q)) == nullptr) return false;
        }
        if (max == 0) {
            ok = true;
            after = extent(q);
            return true;
        }
        const Cell sub = *r;
        const Kw kw = keyword_at(sub);
        const Cell v = literal_value(sub);
        if (v.is(TypeId::integer)) return false;
        const std::int32_t start = index;
        if (scannable(v)) {
            ok = scan(v, max) >= min;
            if (!ok) index = start;  // as the frame walk leaves a failed rule
            after = extent(q);
            return true;
        }
        std::int32_t count = 0;
        for (;;) {
            const std::int32_t round_start = index, round_length = length_from(index);
            bool hit = false;
            if (!match_rule(q, sub, kw, hit, after)) return false;
            if (hit) ++count;
            const bool consumed = length_from(index) < round_length || index < round_start;
            if (hit && count < max && consumed) continue;
            if (!hit) index = round_start;
            break;
        }
        ok = count >= min;
        if (!ok) index = start;
        return true;
    }
    // The value a literal rule cell stands for: a bound word's value (unset
    // when it has none), else the cell.
    Cell literal_value(const Cell& c) const {
        if (c.is(TypeId::word) && keyword_of(c) == Kw::none_) return value_or_unset(c);
        return c;
    }

    // --- Keywords ------------------------------------------------------------------------
    void keyword(Kw kw, const Cell& word) {
        const std::int32_t n = pos + 1;
        switch (kw) {
        case Kw::skip:
            pos = n;
            if (index < limit()) {
                ++index;
                done(true);
            } else {
                done(false);
            }
            fire(words::Word::match);
            return;
        case Kw::end:
            pos = n;
            done(index >= limit());
            fire(words::Word::match);
            return;
        case Kw::none:
            pos = n;
            done(true);
            return;
        case Kw::fail:
            pos = n;
            done(false);
            return;
        case Kw::bar:
            if (!has_rule(n)) raise_end(word);
            pop_block(true);
            return;
        case Kw::any: case Kw::some: case Kw::opt: case Kw::while_:
            if (!has_rule(n)) raise_end(word);
            repeat(kw == Kw::while_ ? Code::while_ : Code::repeat, kw == Kw::some ? 1 : 0,
                   kw == Kw::opt ? 1 : -1, n);
            return;
        case Kw::to: case Kw::thru: {
            if (!has_rule(n)) raise_end(word);
            const std::int32_t end = extent(n);
            const int found = callback.is(TypeId::function) ? -1 : search(rule_at(n), kw == Kw::thru);
            if (found >= 0) {
                pos = end;
                done(found == 1);
                return;
            }
            push_rule(kw == Kw::to ? Code::to : Code::thru, n, end);
            fire(words::Word::push);
            return;
        }
        case Kw::not_: case Kw::ahead:
            if (!has_rule(n)) raise_end(word);
            push_rule(kw == Kw::not_ ? Code::not_ : Code::ahead, n, extent(n));
            fire(words::Word::push);
            return;
        case Kw::remove:
            remove(word, n);
            return;
        case Kw::into:
            into(word, n);
            return;
        case Kw::copy: case Kw::set: case Kw::case_: {
            if (!has_rule(n)) raise_end(word);
            const Cell target = rule_at(n);
            if (!word::is_any_word(target.type()) || target.is(TypeId::refinement)) raise_rule(n);
            if (!has_rule(n + 1)) raise_end(target);
            const bool mode = kw == Kw::case_ ? logic::true_result_q(*context::get_word_cell(target)) : false;
            bool ok = false;
            std::int32_t after = 0;
            if (kw != Kw::case_ && capture_direct(kw, target, n + 1, ok, after)) {
                pos = after;
                done(ok);
                return;
            }
            Frame& f = push_rule(kw == Kw::copy ? Code::copy : kw == Kw::set ? Code::set : Code::case_,
                                 n + 1, extent(n + 1));
            f.word = target;
            if (kw == Kw::case_) {
                f.saved = case_ ? 1 : 0;
                case_ = mode;
            }
            fire(words::Word::push);
            return;
        }
        case Kw::quote:
            if (!has_rule(n)) raise_end(word);
            pos = n + 1;
            done(match_literal(rule_at(n)));
            fire(words::Word::match);
            return;
        case Kw::if_: {
            if (!has_rule(n)) raise_end(word);
            const Cell code = rule_at(n);
            if (!code.is(TypeId::paren)) raise_rule(n);
            const Cell result = eval_paren(code);
            pos = n + 1;
            done(!logic::false_result_q(result));
            return;
        }
        case Kw::collect:
            collect(word, n);
            return;
        case Kw::keep:
            keep(word, n);
            return;
        case Kw::insert:
            insert(word, n);
            return;
        case Kw::change:
            change(word, n);
            return;
        case Kw::break_: case Kw::reject:
            leave_repeat(kw == Kw::break_);
            return;
        default:  // only, pick, after out of place
            raise_rule(pos);
        }
    }

    void remove(const Cell& word, std::int32_t n) {
        if (!has_rule(n)) raise_end(word);
        Cell mark;
        if (position_word(rule_at(n), mark)) {
            const std::int32_t p = std::clamp(mark.series_head(), 0, tail());
            const std::int32_t from = std::min(p, index), to = std::max(p, index);
            remove_units(from, to - from);
            index = from;
            pos = n + 1;
            done(true);
            return;
        }
        push_rule(Code::remove, n, extent(n));
        fire(words::Word::push);
    }

    void remove_units(std::int32_t from, std::int32_t count) {
        if (count <= 0) return;
        ++rule_epoch;
        Cell s = at_index(input, from);
        Cell part;
        part.reset(TypeId::integer);
        part.set_int(count);
        registry::handler<Action::remove>(s.type())(&s, &part, nullptr);
        shift_limit(from, -count);
    }

    void into(const Cell& word, std::int32_t n) {
        if (!has_rule(n)) raise_end(word);
        if (!block_input()) {
            const Cell t = datatype::of(input.type());
            runtime::raise_error(ErrorCategory::script, "parse-block", &t);
        }
        const std::int32_t end = extent(n);
        Cell inner{};
        if (index < limit()) inner = *block::get_cell(input, index);
        if (!is_series_kind(inner.type()) || inner.is(TypeId::binary)) {
            pos = end;
            done(false);
            return;
        }
        if (++input_cells > stack_limit) runtime::raise_error(ErrorCategory::script, "parse-stack");
        Frame& f = push_rule(Code::into, n, end);
        f.extra = input;
        f.saved = part_limit;
        set_input(inner);
        input.set_series_head(0);
        part_limit = -1;
        index = std::clamp(inner.series_head(), 0, tail());
        f.round_start = index;
        fire(words::Word::push);
    }

    // The innermost collect: an index into frames, or walk_mark plus the
    // index of one of the run's walk_collects; -1 when there is none.
    static constexpr std::int32_t walk_mark = 1 << 24;  // far above any frame index
    std::int32_t innermost_collect() const {
        if (walk_collect_count > 0) return walk_mark + walk_collect_count - 1;
        for (std::int32_t i = static_cast<std::int32_t>(frames.size()) - 1; i >= 0; --i) {
            const Frame& f = frames[static_cast<std::size_t>(i)];
            if (!f.is_block && f.code == Code::collect) return i;
        }
        return -1;
    }

    // The frame of collect c (as innermost_collect answers).
    Frame& collect_frame(std::int32_t c) {
        return c < walk_mark ? frames[static_cast<std::size_t>(c)]
                             : walk_collects[collect_base + static_cast<std::size_t>(c - walk_mark)];
    }

    void collect(const Cell& word, std::int32_t n) {
        Frame form;
        collect_form(word, n, true, form);
        if (form.extra.is(TypeId::unset)) block::make_at(form.extra, 4);
        Frame& f = push_rule(Code::collect, form.sub, extent(form.sub));
        f.word = form.word;
        f.extra = form.extra;
        f.saved = form.saved;
        fire(words::Word::push);
    }

    // Reads the form of the collect keyword word whose rest starts at n into
    // f: sub (the sub-rule's position), saved (the CollectKind), word (the
    // word after set, into or after) and extra (the series into or after
    // names; unset for the others, whose block the caller makes). A
    // malformed form raises its error when strict, else answers false.
    bool collect_form(const Cell& word, std::int32_t n, bool strict, Frame& f) {
        if (!has_rule(n)) {
            if (strict) raise_end(word);
            return false;
        }
        CollectKind kind = CollectKind::plain;
        f.sub = n;
        f.extra.reset(TypeId::unset);
        const Kw k = keyword_at(rule_at(n));
        if (k == Kw::set || k == Kw::into || k == Kw::after) {
            if (!has_rule(n + 1)) {
                if (strict) raise_end(rule_at(n));
                return false;
            }
            f.word = rule_at(n + 1);
            if (!f.word.is(TypeId::word)) {
                if (strict) raise_rule(n + 1);
                return false;
            }
            if (!has_rule(n + 2)) {
                if (strict) raise_end(f.word);
                return false;
            }
            f.sub = n + 2;
            kind = k == Kw::set ? CollectKind::set : k == Kw::into ? CollectKind::into : CollectKind::after;
        }
        f.saved = static_cast<std::int32_t>(kind);
        if (kind == CollectKind::into || kind == CollectKind::after) {
            const Cell v = value_or_unset(f.word);
            if (v.is(TypeId::unset) && !strict) return false;
            if (v.is(TypeId::unset)) word::get_value(f.word, f.extra);  // raises its error
            const bool fits = is_block_kind(v.type()) ||
                              (is_text_kind(v.type()) && !block_input()) ||
                              (v.is(TypeId::binary) && !block_input());
            const bool bad = !fits || v.series_node() == input.series_node();
            if (bad && !strict) return false;
            if (!fits) runtime::raise_error(ErrorCategory::script, "parse-into-type", &v);
            if (v.series_node() == input.series_node())
                runtime::raise_error(ErrorCategory::script, "parse-into-bad", &v);
            f.extra = v;
        }
        return true;
    }

    // Ends the collect of frame f (no longer on a stack) whose sub-rule
    // gave answer: set stores the block in its word; a plain collect's
    // block goes to the enclosing collect, or, at the top, becomes the result
    // of parse. A failure puts the input back. Returns the answer.
    bool end_collect(const Frame& f, bool answer) {
        // Read first: setting the word may run code, which may move f.
        const auto kind = static_cast<CollectKind>(f.saved);
        const std::int32_t start = f.start;
        const Cell made = f.extra;
        if (kind == CollectKind::set) {
            Cell w = f.word;
            set_run_word(w, made, false);
        } else if (kind == CollectKind::plain) {
            const std::int32_t enclosing = innermost_collect();
            if (enclosing >= 0) {
                if (answer) add_kept(enclosing, made, false);
            } else {
                collected = made;
            }
        }
        if (!answer) index = start;
        return answer;
    }

    // Adds value to the collection of frame c; spread: a block's values one by one.
    void add_kept(std::int32_t c, const Cell& value, bool spread) {
        const Frame& f = collect_frame(c);
        const auto kind = static_cast<CollectKind>(f.saved);
        Cell target = f.extra;
        Cell v = value;
        if (kind == CollectKind::plain || kind == CollectKind::set) {
            if (spread && is_block_kind(v.type())) block::append_cells(target, v);
            else block::append_copy(target, v);
            return;
        }
        ++rule_epoch;
        if (kind == CollectKind::after) {
            registry::handler<Action::append>(target.type())(&target, &v, -1, !spread, 1);
            return;
        }
        const Cell* next = registry::handler<Action::insert>(target.type())(&target, &v, -1, !spread, 1);
        collect_frame(c).extra = *next;
    }

    void keep(const Cell& word, std::int32_t n) {
        if (!has_rule(n)) raise_end(word);
        const std::int32_t c = innermost_collect();
        if (c < 0) runtime::raise_error(ErrorCategory::script, "parse-keep");
        bool pick = false;
        if (keyword_at(rule_at(n)) == Kw::pick) {
            pick = true;
            ++n;
            if (!has_rule(n)) raise_end(rule_at(n - 1));
        }
        bool ok = false;
        std::int32_t after = 0;
        if (keep_direct(c, n, rule_at(n), pick, ok, after)) {
            pos = after;
            done(ok);
            return;
        }
        Frame& f = push_rule(Code::keep, n, extent(n));
        f.saved = pick ? 1 : 0;
        fire(words::Word::push);
    }

    void insert(const Cell& word, std::int32_t n) {
        bool only = false;
        if (has_rule(n) && keyword_at(rule_at(n)) == Kw::only) {
            only = true;
            ++n;
        }
        if (!has_rule(n)) raise_end(word);
        std::int32_t at = index;
        Cell mark;
        if (has_rule(n + 1) && position_word(rule_at(n), mark)) {
            at = std::clamp(mark.series_head(), 0, tail());
            ++n;
        }
        const Cell value = value_of(rule_at(n));
        const std::int32_t before = tail();
        ++rule_epoch;
        Cell s = at_index(input, std::min(at, before));
        Cell v = value;
        registry::handler<Action::insert>(s.type())(&s, &v, -1, only, 1);
        const std::int32_t added = tail() - before;
        if (at <= index) index += added;
        shift_limit(at, added);
        pos = n + 1;
        done(true);
    }

    // Replaces units [from, from + count) by value; index lands after the new content.
    void replace(std::int32_t from, std::int32_t count, const Cell& value, bool only) {
        const std::int32_t before = tail();
        ++rule_epoch;
        Cell s = at_index(input, from);
        Cell v = value;
        const Cell* after = registry::handler<Action::change>(s.type())(&s, &v, count, only, 1);
        index = std::clamp(after->series_head(), 0, tail());
        shift_limit(from, tail() - before);
    }

    void change(const Cell& word, std::int32_t n) {
        bool only = false;
        if (has_rule(n) && keyword_at(rule_at(n)) == Kw::only) {
            only = true;
            ++n;
        }
        if (!has_rule(n)) raise_end(word);
        Cell mark;
        if (position_word(rule_at(n), mark)) {
            if (!has_rule(n + 1)) raise_end(rule_at(n));
            const Cell value = value_of(rule_at(n + 1));
            const std::int32_t p = std::clamp(mark.series_head(), 0, tail());
            const std::int32_t from = std::min(p, index), to = std::max(p, index);
            replace(from, to - from, value, only);
            pos = n + 2;
            done(true);
            return;
        }
        const std::int32_t value_pos = extent(n);
        if (!has_rule(value_pos)) raise_end(word);
        Frame& f = push_rule(Code::change, n, value_pos + 1);
        f.saved = only ? 1 : 0;
        fire(words::Word::push);
    }

    // break and reject: end the innermost repetition.
    void leave_repeat(bool counted) {
        std::int32_t r = static_cast<std::int32_t>(frames.size()) - 1;
        while (r >= 0 && (frames[static_cast<std::size_t>(r)].is_block ||
                          (frames[static_cast<std::size_t>(r)].code != Code::repeat &&
                           frames[static_cast<std::size_t>(r)].code != Code::while_)))
            --r;
        if (r < 0) {  // no repetition: the block ends instead
            pop_block(counted);
            return;
        }
        while (static_cast<std::int32_t>(frames.size()) - 1 > r) {
            const Frame f = frames.back();
            discard(f);
            frames.pop_back();
            rule_cells -= 3;
            if (f.is_block) {
                block = f.prev_block;
                rules = frames[static_cast<std::size_t>(block)].rules;
                rules.set_series_head(0);
            }
        }
        Frame& f = frames.back();
        if (counted) ++f.count;
        else index = f.round_start;
        const bool ok = f.count >= f.min;
        if (!ok) index = f.start;
        pos = f.end;
        drop_rule();
        done(ok);
    }

    // What copy, set and keep make of a match from start to the index.
    void copied(Cell word, std::int32_t start) {
        const Cell part = copy_part(start, index - start);
        set_run_word(word, part, true);
    }
    // set: the first value matched; a match that consumed nothing sets none.
    void set_first(Cell word, std::int32_t start) {
        Cell v = none::value;
        if (index > start) v = element_at(start);
        set_run_word(word, v, false);
    }
    // Sets a word for the run (set-words, copy, set, collect set); need_value:
    // an unset value raises need-value. Setting an object's field runs its
    // on-change* handler, code that may change rule blocks (rule_epoch).
    static void set_run_word(Cell& word, const Cell& value, bool need_value) {
        ++rule_epoch;
        if (need_value) word::set_value(word, value);
        else context::set_word(word, value);
    }
    // keep: one value matched is kept as that value (a char for text input,
    // the cell for a block); a longer match as a copy of the span, or with
    // pick as its values one by one.
    // c: the frame of the innermost collect.
    void kept(std::int32_t c, std::int32_t start, bool pick) {
        if (index <= start) return;
        if (index - start == 1) {
            add_kept(c, element_at(start), false);
        } else if (pick && !block_input()) {
            for (std::int32_t i = start; i < index; ++i) add_kept(c, element_at(i), false);
        } else {
            add_kept(c, copy_part(start, index - start), pick);
        }
    }

    // --- Completing a rule -----------------------------------------------------------------
    // Runs when the rule just tried has its answer in matched. For a block
    // frame that is one sequence step; for a keyword frame it is the keyword's
    // sub-rule, and finish_rule decides what the keyword makes of it.
    void complete() {
        Frame& f = frames.back();
        if (f.is_block) {
            if (matched) {
                state = State::fetch;
                return;
            }
            // The alternative failed: on to the next one, or the block fails.
            // Each alternative starts from the input the block was entered
            // with, whatever the failed one consumed before it failed.
            const std::int32_t next = next_alternative(pos);
            if (next >= 0) {
                index = f.start;
                pos = next;
                state = State::fetch;
                return;
            }
            pop_block(false);
            return;
        }
        finish_rule(f);
    }

    // Every case that does not loop falls out to the common end: the frame is
    // dropped, a failure puts the input back where the keyword began (a
    // failed rule never consumes), and the rule after the keyword comes next.
    void finish_rule(Frame& f) {
        bool ok = matched;
        switch (f.code) {
        case Code::repeat: case Code::while_: {
            // A round that matched without consuming input would match again
            // for ever, so it ends the repetition. Consuming means the input
            // left after the index shrank: a round that only inserted (insert,
            // or change of an empty match) steps past its own new content but
            // leaves as much to read as before. A round that moved the input
            // back did so on purpose and goes on. while alone may go round in
            // place when a paren ran in the round: the paren can change what
            // the next round sees (that is what while is for).
            if (matched) ++f.count;
            const bool consumed = length_from(index) < f.round_length || index < f.round_start;
            const bool again = matched && (f.max < 0 || f.count < f.max) &&
                               (consumed || (f.code == Code::while_ && evals != f.round_evals));
            if (again) {
                f.round_start = index;
                f.round_length = length_from(index);
                f.round_evals = evals;
                pos = f.sub;
                state = State::fetch;
                fire(words::Word::iterate);
                return;
            }
            if (!matched) index = f.round_start;  // the failed round gives back its input
            ok = f.count >= f.min;
            break;
        }
        case Code::to: case Code::thru:
            // The general walk, for sub-rules no direct search can stand for:
            // try the sub-rule at each position in turn. to stops before the
            // match, thru after it.
            if (matched) {
                if (f.code == Code::to) index = f.round_start;
                break;
            }
            if (f.round_start < limit()) {
                index = ++f.round_start;
                pos = f.sub;
                state = State::fetch;
                return;
            }
            break;
        case Code::copy:
            if (matched) copied(f.word, f.start);
            break;
        case Code::set:
            if (matched) set_first(f.word, f.start);
            break;
        case Code::not_:  // neither answer consumes: not only looks
            ok = !matched;
            index = f.start;
            break;
        case Code::ahead:  // a look ahead: the answer stands, the input goes back
            index = f.start;
            break;
        case Code::into: {
            // The nested series counts only when its sub-rule consumed all of
            // it; the outer input is restored, then steps over that one value.
            const bool whole = matched && index >= tail();
            set_input(f.extra);
            part_limit = f.saved;
            --input_cells;
            ok = whole;
            index = whole ? f.start + 1 : f.start;
            break;
        }
        case Code::remove:
            if (matched) {
                remove_units(f.start, index - f.start);
                index = f.start;
            }
            break;
        case Code::collect: {
            // The frame goes first, so that innermost_collect finds the
            // enclosing collect, which receives this one's block as a value.
            const Frame copy = f;
            drop_rule();
            ok = end_collect(copy, matched);
            pos = copy.end;
            done(ok);
            fire(words::Word::pop);
            return;
        }
        case Code::keep:
            if (matched) kept(innermost_collect(), f.start, f.saved != 0);
            break;
        case Code::change:
            // The value is taken only after the match, so a paren giving it
            // runs once and only when there is something to change; the
            // frame is copied first because that paren may grow the stack.
            if (matched) {
                const Frame copy = f;
                const Cell value = value_of(rule_at(copy.end - 1));
                replace(copy.start, index - copy.start, value, copy.saved != 0);
                Frame& g = frames.back();
                pos = g.end;
                drop_rule();
                done(true);
                fire(words::Word::pop);
                return;
            }
            break;
        case Code::case_:  // the mode covered only the sub-rule: the run's own comes back
            case_ = f.saved != 0;
            break;
        }
        if (!ok) index = f.start;
        pos = f.end;
        drop_rule();
        done(ok);
        fire(words::Word::pop);
    }
};

// Marks what every active run holds.
void mark_runs() {
    for (const Frame& f : handed_frames) {
        collector::mark_cell(f.rules);
        collector::mark_cell(f.word);
        collector::mark_cell(f.extra);
    }
    for (const Frame& f : walk_collects) {
        collector::mark_cell(f.word);
        collector::mark_cell(f.extra);
    }
    for (Engine* e = active; e != nullptr; e = e->outer) {
        collector::mark_cell(e->input);
        collector::mark_cell(e->rules);
        collector::mark_cell(e->callback);
        collector::mark_cell(e->collected);
        for (const Frame& f : e->frames) {
            collector::mark_cell(f.rules);
            collector::mark_cell(f.word);
            collector::mark_cell(f.extra);
        }
    }
}

}  // namespace

void run(Cell& result, const Cell& input, const Cell& rules, bool case_, std::int32_t part_limit,
         const Cell* callback) {
    Engine e;
    e.set_input(input);
    e.input.set_series_head(0);
    e.index = std::clamp(input.series_head(), 0, e.tail());
    e.part_limit = part_limit;
    e.case_ = case_;
    e.callback = callback != nullptr ? *callback : none::value;
    e.collected.reset(TypeId::unset);
    e.push_block(rules, 0);
    while (e.state != State::done) e.step();
    if (e.collected.is(TypeId::block)) result = e.collected;
    else logic::make_at(result, e.matched);
}

bool is_input(TypeId t) { return is_block_kind(t) || is_text_kind(t); }

void init() {
    using words::Sym;
    keyword_table.clear();
    const std::pair<Sym, Kw> table[] = {
        {Sym::any, Kw::any}, {Sym::break_, Kw::break_}, {Sym::copy, Kw::copy}, {Sym::end, Kw::end},
        {Sym::fail, Kw::fail}, {Sym::into, Kw::into}, {Sym::opt, Kw::opt}, {Sym::not_, Kw::not_},
        {Sym::quote, Kw::quote}, {Sym::case_, Kw::case_}, {Sym::reject, Kw::reject},
        {Sym::set, Kw::set}, {Sym::skip, Kw::skip}, {Sym::some, Kw::some}, {Sym::thru, Kw::thru},
        {Sym::to, Kw::to}, {Sym::none, Kw::none}, {Sym::bar, Kw::bar}, {Sym::if_, Kw::if_},
        {Sym::remove, Kw::remove}, {Sym::while_, Kw::while_}, {Sym::insert, Kw::insert},
        {Sym::only, Kw::only}, {Sym::collect, Kw::collect}, {Sym::keep, Kw::keep},
        {Sym::pick, Kw::pick}, {Sym::ahead, Kw::ahead}, {Sym::after, Kw::after},
    };
    for (const auto& [sym, kw] : table) add_keyword(words::id(sym), kw);
    add_keyword(words::word(words::Word::change).word_symbol(), Kw::change);
    stack_block = block::make_in(nullptr, 100)->series_node();
    collector::add_mark_callback(mark_runs);
}

}  // namespace kiv::parse
