// The runtime's well-known words, made in the fixed start-up order. The cells
// live here rather than at addresses in the root block, because buffers move
// when the collector compacts; they refer only to the global context (a root).
#include "runtime/datatypes/words.h"

#include "runtime/core/assert.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/issue.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/services.h"

#include <array>
#include <string_view>

namespace kiv::words {

namespace {

#define KIV_NAME(id, name) name,
// Each entry expands to +1 after a leading 0, so the list's length becomes a constant. The macro
// is variadic, so it also fits KIV_GLOBALS, whose entries have only an id.
#define KIV_COUNT(...) +1
constexpr const char* symbol_names[] = {KIV_SYMBOLS(KIV_NAME)};
constexpr const char* word_names[] = {KIV_WORDS(KIV_NAME)};
constexpr const char* refinement_names[] = {KIV_REFINEMENTS(KIV_NAME)};
constexpr std::size_t symbol_count = 0 KIV_SYMBOLS(KIV_COUNT);
constexpr std::size_t word_count = 0 KIV_WORDS(KIV_COUNT);
constexpr std::size_t global_count = 0 KIV_GLOBALS(KIV_COUNT);
constexpr std::size_t refinement_count = 0 KIV_REFINEMENTS(KIV_COUNT);
#undef KIV_NAME
#undef KIV_COUNT
// These counts pin the lists' lengths. Adding or removing an entry means updating these
// assertions, and the start-up order then changes.
static_assert(symbol_count == 112 && global_count == 24 && refinement_count == 6);
static_assert(word_count == 106, "105 word cells and the global word end");

#define KIV_SYM_OF(id) Sym::id,
// This maps each Global position to its Sym, which id() turns into the symbol id made in
// init_words.
constexpr Sym global_symbols[] = {KIV_GLOBALS(KIV_SYM_OF)};
#undef KIV_SYM_OF

std::array<symbol::SymbolId, symbol_count> symbol_ids{};
std::array<Cell, global_count> global_cells{};
std::array<Cell, word_count> word_cells{};
std::array<Cell, refinement_count> refinement_cells{};
Cell ooo{};

// The runtime words of the library, and where each group starts.
std::array<Cell, runtime_word_count> runtime_cells{};
// Indexed by TypeId, each slot holds a position in runtime_cells. It is refilled with -1 on every
// fill, so types without a word keep -1.
std::array<std::int16_t, type_count> type_slot{};        // -1: no word
// The extra slot lets the highest action number, action_count itself, be used as an index,
// matching the inclusive loop over actions.
std::array<std::int16_t, action_count + 1> action_slot{}; // -1: no word
// The type-name words plus make take positions 0 to types::word_count, so none, true and false
// start right after them.
constexpr std::int32_t constants_at = types::word_count + 1;  // after the type names and make
// The natives are the last native_count words, so they start this far from the end.
constexpr std::int32_t natives_at = runtime_word_count - natives::native_count;

}  // namespace

// The refinements and the issue come after the word cells, keeping the fixed start-up order.
void init() {
    init_words();
    init_refinements();
    init_issue();
}

void init_words() {
    // Symbols are made in list order, so a Sym value indexes its id directly.
    for (std::size_t i = 0; i < symbol_count; ++i) symbol_ids[i] = symbol::make(symbol_names[i]);
    for (std::size_t i = 0; i < global_count; ++i) {
        global_cells[i] = *context::add_global_symbol(id(global_symbols[i]));
        if (global_symbols[i] == Sym::collect)   // collect is asked twice; the first cell stays
            context::add_global_symbol(id(Sym::collect));
    }
    for (std::size_t i = 0; i < word_count; ++i) {
        // end goes through add_global_symbol, while every other entry uses make_from_name. The
        // list holds throw twice, which gives two separate cells.
        if (static_cast<Word>(i) == Word::end)
            word_cells[i] = *context::add_global_symbol(symbol::make(word_names[i]));
        else
            word_cells[i] = *word::make_from_name(word_names[i]);
    }
}

void init_refinements() {
    for (std::size_t i = 0; i < refinement_count; ++i) {
        Cell r{};
        r.reset(TypeId::refinement);
        // The refinement is bound to context 0 with index -1. While recording is on, only a copy
        // goes to the root block; the cell kept here is the local one.
        r.set_word(0, symbol::make(refinement_names[i]), -1);   // no context
        if (recording) block::append_copy(block::root(), r);
        refinement_cells[i] = r;
    }
}

void init_issue() { ooo = *issue::make_from_name("ooo"); }

namespace {

// Visits the runtime words' names in their order, each with the slot of the
// datatype or action it stands for (null for the others).
template <class Visit>
void visit_runtime_words(Visit&& visit) {
    // Type 0 is skipped, as are rows without a word, such as the internal types. make is visited
    // right after type 1, which makes it the second name.
    for (int t = 1; t < type_count; ++t) {
        const types::Row& row = types::rows[static_cast<std::size_t>(t)];
        if (row.word) visit(row.name, &type_slot[static_cast<std::size_t>(t)]);
        if (t == 1) visit("make", &action_slot[static_cast<std::size_t>(Action::make)]);
    }
    // The constants get no slot; constant_word finds them by offset instead.
    for (const char* name : {"none", "true", "false"}) visit(name, static_cast<std::int16_t*>(nullptr));
    for (int a = static_cast<int>(Action::make) + 1; a <= action_count; ++a) {
        const char* name = actions::spec(static_cast<Action>(a)).name;
        // Actions with a null or empty name get no word, so their slots stay -1.
        if (name != nullptr && *name != '\0') visit(name, &action_slot[static_cast<std::size_t>(a)]);
    }
    for (const char* name : natives::native_names) visit(name, static_cast<std::int16_t*>(nullptr));
}

// Fills the runtime words in order with make(name), and the slots.
template <class Make>
void fill_runtime_words(Make&& make) {
    // Resetting first means that a second fill leaves no stale slots behind.
    type_slot.fill(-1);
    action_slot.fill(-1);
    std::int32_t n = 0;
    visit_runtime_words([&](const char* name, std::int16_t* slot) {
        // These checks tie the visited order to constants_at and natives_at. If a list changes
        // length, the assertions fail before any lookup can land on the wrong word.
        KIV_ASSERT(n != constants_at || std::string_view(name) == "none", "the type names and make come first");
        KIV_ASSERT(n != natives_at || name == natives::native_names[0], "58 action names follow the constants");
        runtime_cells[static_cast<std::size_t>(n)] = make(n, name);
        // Each slot records the word's position, which type_word and action_word later read.
        if (slot != nullptr) *slot = static_cast<std::int16_t>(n);
        ++n;
    });
    KIV_ASSERT(n == runtime_word_count, "every runtime word made");
}

}  // namespace

void make_runtime_words() {
    // Each word is made through make_from_name, so while recording is on, it is also appended to
    // the root block.
    fill_runtime_words([](std::int32_t, const char* name) { return *word::make_from_name(name); });
}

void set_runtime_words(std::span<const Cell> cells) {
    KIV_ASSERT(cells.size() == static_cast<std::size_t>(runtime_word_count), "a cell for every runtime word");
    // The cells are taken purely by position; the names are ignored. The lambda copies the span,
    // not the cells.
    fill_runtime_words([cells](std::int32_t n, const char*) { return cells[static_cast<std::size_t>(n)]; });
}

std::vector<const char*> runtime_word_names() {
    std::vector<const char*> names;
    // The names come from the same visit as the fill, so their order matches runtime_word(i).
    visit_runtime_words([&names](const char* name, std::int16_t*) { names.push_back(name); });
    return names;
}

Cell& type_word(TypeId t) {
    const std::int16_t slot = type_slot[static_cast<std::size_t>(t)];
    // A type that has no word, or a fill that has not run, leaves -1 here and trips this
    // assertion.
    KIV_ASSERT(slot >= 0, "an exposed datatype");
    return runtime_cells[static_cast<std::size_t>(slot)];
}

Cell& action_word(Action a) {
    const std::int16_t slot = action_slot[static_cast<std::size_t>(a)];
    KIV_ASSERT(slot >= 0, "an action with a word");
    return runtime_cells[static_cast<std::size_t>(slot)];
}

Cell& native_word(natives::Native n) {
    // Natives are numbered from 1, so native 1 maps to natives_at.
    return runtime_cells[static_cast<std::size_t>(natives_at + static_cast<std::int32_t>(n) - 1)];
}

Cell& constant_word(Constant c) {
    // none is at constants_at, true at the next position and false after that.
    return runtime_cells[static_cast<std::size_t>(constants_at + static_cast<std::int32_t>(c))];
}

Cell& runtime_word(std::int32_t i) {
    KIV_ASSERT(i >= 0 && i < runtime_word_count, "a runtime word index");
    return runtime_cells[static_cast<std::size_t>(i)];
}

const char* native_name(natives::Native n) {
    return natives::native_names[static_cast<std::size_t>(n) - 1];
}

// Each enum comes from the same list as its array, so an enum value indexes its array directly.
symbol::SymbolId id(Sym s) { return symbol_ids[static_cast<std::size_t>(s)]; }
Cell& global(Global g) { return global_cells[static_cast<std::size_t>(g)]; }
Cell& word(Word w) { return word_cells[static_cast<std::size_t>(w)]; }
Cell& refinement(Ref r) { return refinement_cells[static_cast<std::size_t>(r)]; }
Cell& issue_ooo() { return ooo; }

}  // namespace kiv::words
