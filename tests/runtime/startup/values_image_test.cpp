// A layer's image of evaluated values (make_boot_image --values), loaded over
// a running program by boot::run_values_image: the words the layer set come
// back as its top level left them, bound alike; its objects get classes the
// program has not made meanwhile; its two last blocks (the setters of the
// program's own objects, then what runs at each load) are evaluated.
#include "runtime/startup/boot.h"

#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/io/kivbin_encode.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kiv {
namespace {

const auto* const runtime_env = test::boot_runtime({.library = true});

Cell global_word(const char* name) {
    Cell w{};
    word::make_at(symbol::make_from_utf8(name, static_cast<std::int32_t>(std::strlen(name))), w);
    return w;
}

TEST(ValuesImage, ComesBackOverARunningProgram) {
    const std::int32_t first_new_class = object::new_class_id();
    test::eval(R"(
        vi-proto: make object! [n: 1  bump: func [k] [n: n + k]]
        vi-copy: make vi-proto [n: 5]
        vi-twice: function [x] [y: x * 2  y]
        vi-list: reduce [vi-proto 'n "text" 1.5 :vi-twice]
        vi-none: none
    )");
    const char* const names[] = {"vi-proto", "vi-copy", "vi-twice", "vi-list", "vi-none", "vi-unset"};
    std::vector<Cell> words;
    for (const char* name : names) words.push_back(global_word(name));
    // the spec's /local, which function added, is bound to no context
    const char* const shown = R"(reduce [
        mold/all reduce [vi-proto vi-copy :vi-twice vi-list vi-none value? 'vi-unset]
        error? try [context? pick spec-of :vi-twice 2]
    ])";
    const std::string before = test::mold(test::eval(shown));

    const Cell setters = test::load("vi-set: 10");
    collector::Root keep_setters(setters);
    const Cell each_load = test::load("vi-after: vi-set + vi-proto/n");
    collector::Root keep_each_load(each_load);
    const std::vector<std::uint8_t> image = kivbin::encode_boot_delta(words, {setters, each_load}, first_new_class);

    // The program goes on: the words change, and it makes classes of its own
    // (here the build's own objects stand for those that had the image's ids).
    test::eval(R"(
        vi-built: vi-proto
        vi-proto: vi-copy: vi-twice: vi-list: 0
        vi-others: reduce [make object! [a: 1] make object! [b: 2] make object! [c: 3]]
    )");
    Cell error{};
    ASSERT_TRUE(boot::run_values_image(image, error)) << boot::report(error);
    EXPECT_EQ(test::mold(test::eval(shown)), before);
    EXPECT_EQ(test::mold(test::eval(R"(reduce [
        vi-twice 4  vi-proto/bump 2  vi-copy/bump 1  vi-proto/n  vi-set  vi-after
        same? vi-proto first vi-list  same? :vi-twice last vi-list
    ])")), "[8 3 6 3 10 11 true true]");
    // the prototype and its copy share a class, which none of the program's objects has
    const Cell proto = test::eval("vi-proto");
    EXPECT_EQ(proto.object_class(), test::eval("vi-copy").object_class());
    EXPECT_NE(proto.object_class(), test::eval("vi-built").object_class());
    const Cell others = test::eval("vi-others");
    for (std::int32_t i = 0; i < block::length_of(others); ++i)
        EXPECT_NE(block::get_cell(others, i)->object_class(), proto.object_class());
}

}  // namespace
}  // namespace kiv
