// A host whose image holds its sources (made by make_boot_image --host) over
// the library's image of evaluated values: the library's words come from the
// image, then the host's sources are evaluated, make-routine there for them.
// The runtime words are made, from the library image's plan, as for the
// program.
#include "runtime/startup/boot.h"

#include "runtime/datatypes/context.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"

#include "tests/support/kivbin_stream.h"
#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// [%t.kiv [hs-word: 42 hs-quit: make-routine 'quit []]]: one source.
const std::vector<std::uint8_t> sources = test::kivbin_stream(
    {0x05, 2,                                        // the block of name and code pairs
     0x08, 5 << 2, 't', '.', 'k', 'i', 'v',          // %t.kiv
     0x05, 6,                                        // its code
     0x10, 0, 0x80 + 42,                             // hs-word: 42
     0x10, 1, 0x0F, 2, 0x11, 3, 0x05, 0},            // hs-quit: make-routine 'quit []
    {"hs-word", "hs-quit", "make-routine", "quit"});

const bool host_set = (boot::set_host_image(sources), true);  // before the boot below
const auto* const runtime_env = test::boot_runtime({.library = true});

TEST(HostSources, RunOverTheLibrarysValues) {
    EXPECT_TRUE(boot::booted_from_values());
    EXPECT_EQ(test::mold(test::eval("reduce [hs-word  type? :hs-quit  type? :collect  value? 'make-routine]")),
              "[42 routine! function! false]");
}

// The runtime words that start-up took from the image's plan are the words
// their names look up to.
TEST(RuntimeWords, AsTheirNamesFindThem) {
    const std::vector<const char*> names = words::runtime_word_names();
    ASSERT_EQ(names.size(), static_cast<std::size_t>(words::runtime_word_count));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Cell planned = words::runtime_word(static_cast<std::int32_t>(i));
        Cell found{};
        word::make_at(symbol::make(names[i]), found);
        EXPECT_EQ(planned.word_symbol(), found.word_symbol()) << names[i];
        EXPECT_EQ(planned.word_context(), context::global()) << names[i];
        EXPECT_EQ(planned.word_index(), found.word_index()) << names[i];
    }
}

}  // namespace
}  // namespace kiv
