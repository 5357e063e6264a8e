// The program boots from the boot image the build made: the global context
// as the library's top level left it, nothing left to evaluate.
#include "runtime/startup/boot.h"

#include "runtime/startup/startup.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/system_object.h"
#include "runtime/io/kivbin.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kiv {
namespace {

const auto* const runtime_env = test::boot_runtime();

TEST(BootImage, ProgramBootsFromItsImage) {
    ASSERT_FALSE(boot::linked_data.image.empty());
    EXPECT_TRUE(boot::linked_data.sources.empty());
    EXPECT_TRUE(boot::booted_from_values());
    EXPECT_EQ(block::length_of(boot::loaded()), 0);  // no source left to evaluate
    ASSERT_NE(system_object::get(), nullptr);
    ASSERT_NE(error::catalog(), nullptr);
    EXPECT_EQ(system_object::field("catalog/errors")->object_context(), error::catalog()->object_context());
    EXPECT_EQ(test::mold(test::eval("reduce [type? :collect  type? :make  type? :integer?  collect [keep 1]]")),
              "[function! action! routine! [1]]");
}

// The symbol table and the global context were made with room for the
// image's names: the image's count is what start-up reads.
TEST(BootImage, TablesMadeForTheImagesNames) {
    const std::int32_t named = boot::image_symbols();
    EXPECT_GT(named, 500);
    EXPECT_EQ(named, kivbin::symbol_count(boot::linked_data.image.data(), boot::linked_data.image.size()));
    EXPECT_LE(named, symbol::count());  // the image's and the runtime's own
    EXPECT_LE(context::word_count(context::global()), symbol::count());
}

// The symbols the runtime holds now, in id order: what a plan is made over.
std::vector<std::string> table_names() {
    std::vector<std::string> names;
    for (std::int32_t id = 1; id <= symbol::count(); ++id) names.emplace_back(symbol::name(static_cast<symbol::SymbolId>(id)));
    return names;
}

std::vector<std::uint8_t> plan_over(const std::vector<std::string>& table, const std::vector<std::string_view>& names) {
    const std::vector<std::string_view> before(table.begin(), table.end());
    return symbol::make_plan(before, names, runtime::symbol_room(boot::image_symbols()));
}

// A plan enters new spellings (case variants with their alias), finds the
// table's own and repeated ones, and leaves an index that finds them all.
TEST(BootImage, SymbolPlanEntersNames) {
    const std::vector<std::string> table = table_names();
    const std::vector<std::string_view> names{"plan-new", "Plan-New", "none", "plan-new", "plan-other"};
    const std::vector<std::uint8_t> plan = plan_over(table, names);
    ASSERT_FALSE(plan.empty());
    const auto known = static_cast<symbol::SymbolId>(symbol::count());
    std::vector<symbol::SymbolId> ids(names.size());
    ASSERT_TRUE(symbol::enter_planned(plan, names, ids));
    EXPECT_EQ(symbol::count(), static_cast<std::int32_t>(known) + 3);
    const std::vector<symbol::SymbolId> expected{known + 1, known + 2, symbol::make("none"), known + 1, known + 3};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(symbol::alias_of(known + 2), static_cast<std::int32_t>(known + 1));
    EXPECT_EQ(symbol::alias_of(known + 3), -1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(symbol::make(names[i]), ids[i]) << names[i];  // found through the index, not entered again
        EXPECT_EQ(symbol::name(ids[i]), names[i]);
    }
    EXPECT_EQ(symbol::count(), static_cast<std::int32_t>(known) + 3);
}

// A plan holds only over the table it was made for: one made over another
// table, or for other names, is refused and enters nothing.
TEST(BootImage, SymbolPlanRefusedOverAnotherTable) {
    const std::vector<std::string> table = table_names();
    const std::vector<std::string_view> names{"refused-one", "refused-two"};
    std::vector<std::string> shorter = table;
    shorter.pop_back();
    std::vector<std::string> changed = table;
    changed.back() += "-changed";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> plan;
        std::vector<std::string_view> names;
    } cases[] = {
        {"a table with one name less", plan_over(shorter, names), names},
        {"a table with another name", plan_over(changed, names), names},
        {"other names", plan_over(table, {"refused-one"}), names},
        {"a cut plan", [&] { auto p = plan_over(table, names); p.resize(p.size() - 4); return p; }(), names},
        {"no plan", {}, names},
    };
    for (const Case& c : cases) {
        const std::int32_t before = symbol::count();
        std::vector<symbol::SymbolId> ids(c.names.size());
        EXPECT_FALSE(symbol::enter_planned(c.plan, c.names, ids)) << c.what;
        EXPECT_EQ(symbol::count(), before) << c.what;
    }
}

// The global context's words now, and the plan of the words that named add
// to them (new spellings, made here).
std::vector<Cell> global_words() {
    const Cell* first = context::word_at(context::global(), 0);
    return {first, first + context::word_count(context::global())};
}

std::vector<std::uint8_t> global_plan_over(const std::vector<Cell>& before, const std::vector<symbol::SymbolId>& named) {
    std::vector<context::NamedWord> met;
    for (std::size_t i = 0; i < named.size(); ++i)
        met.push_back({static_cast<std::uint32_t>(i), symbol::resolve_alias(named[i])});
    return context::make_global_plan(before, met, runtime::symbol_room(boot::image_symbols()));
}

// A plan of global words appends a word for each name that has none (nor a
// case variant), in the order named, each found by the index afterwards.
TEST(BootImage, GlobalPlanEntersWords) {
    const std::vector<symbol::SymbolId> named{symbol::make("gplan-one"), symbol::make("Gplan-One"), symbol::make("none"),
                                              symbol::make("gplan-two"), symbol::make("gplan-one")};
    const std::vector<std::uint8_t> plan = global_plan_over(global_words(), named);
    ASSERT_FALSE(plan.empty());
    const std::int32_t before = context::word_count(context::global());
    std::vector<std::int32_t> slots(static_cast<std::size_t>(symbol::count()) + 1, -1);
    ASSERT_TRUE(context::enter_planned_globals(plan, named, slots));
    ASSERT_EQ(context::word_count(context::global()), before + 2);
    EXPECT_EQ(slots[named[0]], before);
    EXPECT_EQ(slots[named[3]], before + 1);
    EXPECT_EQ(slots[named[1]], -1);  // its case variant's word stands for it
    EXPECT_EQ(slots[named[2]], -1);  // a word of the runtime's own
    for (const auto& [sym, index] : {std::pair{named[0], before}, {named[1], before}, {named[3], before + 1}}) {
        EXPECT_EQ(context::find_symbol(context::global(), sym, true), index) << symbol::name(sym);
        EXPECT_TRUE(context::value_at(context::global(), index)->is(TypeId::unset));
    }
    EXPECT_EQ(context::word_at(context::global(), before)->word_symbol(), named[0]);
    EXPECT_EQ(test::mold(test::eval("gplan-two: 12  reduce [gplan-two  value? 'gplan-one]")), "[12 false]");
}

// A plan of global words holds only over the global context it was made for.
TEST(BootImage, GlobalPlanRefusedOverAnotherContext) {
    const std::vector<symbol::SymbolId> named{symbol::make("grefused-one"), symbol::make("grefused-two")};
    const std::vector<Cell> words = global_words();
    std::vector<Cell> shorter = words;
    shorter.pop_back();
    std::vector<Cell> changed = words;
    changed.back().set_word_symbol(named[0]);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> plan;
    } cases[] = {
        {"a context with one word less", global_plan_over(shorter, named)},
        {"a context with another word", global_plan_over(changed, named)},
        {"a cut plan", [&] { auto p = global_plan_over(words, named); p.resize(p.size() - 4); return p; }()},
        {"no plan", {}},
    };
    for (const Case& c : cases) {
        const std::int32_t before = context::word_count(context::global());
        std::vector<std::int32_t> slots(static_cast<std::size_t>(symbol::count()) + 1, -1);
        EXPECT_FALSE(context::enter_planned_globals(c.plan, named, slots)) << c.what;
        EXPECT_EQ(context::word_count(context::global()), before) << c.what;
        EXPECT_EQ(slots[named[0]], -1) << c.what;
    }
}

}  // namespace
}  // namespace kiv
