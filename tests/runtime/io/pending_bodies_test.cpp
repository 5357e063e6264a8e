// Function bodies that a lasting boot image leaves pending until their first
// read: every kind of reader decodes them first and sees what an eager load
// gives, references in a body name the same values, and a body that names
// values outside itself and its root value is never left pending.
#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/io/kivbin_boot.h"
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

// True while the function (or op) that expression gives has its body pending.
bool pending(const char* expression) {
    const Cell fn = test::eval(expression);
    return function::body_pending(*block::cell_at(fn.code_extra(), function::extra_body));
}

// The values the image carries. pb-first's body and pb-second's share a
// block that no global word holds.
constexpr const char* setup = R"(
    pb-obj: make object! [n: 1  get-n: func [] [n]  twice: func [k] [k * n * 2]]
    pb-mold: func [a /b c] [either b [a + c] [reduce [a "text" 'w [nested [deeper]]]]]
    pb-body: func [x] [x * 10]
    pb-call: function [x] [y: x + 1  y * y]
    pb-gc: func [n] [collect [repeat i n [keep reduce [i form i]]]]
    pb-add: func [a b] [a + b]
    pb-holds: func [] compose [(pb-obj) (:pb-add)]
    pb-first: func [] [[1 2]]
    append/only body-of :pb-first first body-of :pb-first
    pb-second: func [] []
    append/only body-of :pb-second first body-of :pb-first
)";
const char* const names[] = {"pb-obj", "pb-mold",  "pb-body",  "pb-call",  "pb-gc",
                             "pb-add", "pb-holds", "pb-first", "pb-second"};
// What the tests below leave as it was.
constexpr const char* shown = R"(mold/all reduce [pb-obj :pb-mold :pb-call :pb-gc :pb-add :pb-holds])";

// The image of the words above, kept for the life of the test program: a
// lasting image's bytes must stay where they are.
std::vector<std::uint8_t>& image() {
    static std::vector<std::uint8_t> bytes;
    return bytes;
}

class PendingBodies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::int32_t first_new_class = object::new_class_id();
        test::eval(setup);
        before_ = test::form(test::eval(shown));
        std::vector<Cell> words;
        for (const char* name : names) words.push_back(global_word(name));
        image() = kivbin::encode_boot_delta(words, {}, first_new_class);
        test::eval("pb-obj: pb-mold: pb-body: pb-call: pb-gc: pb-add: pb-holds: pb-first: pb-second: 0");
        kivbin::load_boot_data(image(), true);
    }
    static std::string before_;
};
std::string PendingBodies::before_;

TEST_F(PendingBodies, EachReaderDecodesFirst) {
    // a body not yet read is pending; the op made from a pending function shares its extra block
    for (const char* name : {":pb-mold", ":pb-body", ":pb-call", ":pb-gc", ":pb-add", ":pb-holds",
                             "get in pb-obj 'get-n", "get in pb-obj 'twice"})
        EXPECT_TRUE(pending(name)) << name;
    // a body naming a value in another body is read with the image
    EXPECT_FALSE(pending(":pb-first") && pending(":pb-second"));
    test::eval("pb-op: make op! :pb-add");
    EXPECT_TRUE(pending(":pb-op"));

    // mold
    EXPECT_EQ(test::form(test::eval("mold :pb-mold")),
              R"(func [a /b c][either b [a + c] [reduce [a "text" 'w [nested [deeper]]]]])");
    EXPECT_FALSE(pending(":pb-mold"));
    EXPECT_EQ(test::mold(test::eval("reduce [pb-mold 1  pb-mold/b 1 2]")), R"([[1 "text" w [nested [deeper]]] 3])");
    // body-of, then the body changed through it is the one that runs
    EXPECT_EQ(test::mold(test::eval("body-of :pb-body")), "[x * 10]");
    EXPECT_EQ(test::mold(test::eval("change next next body-of :pb-body 100  pb-body 2")), "200");
    // a call, through the op, and through a function whose locals `function` collected
    EXPECT_EQ(test::mold(test::eval("1 pb-op 2")), "3");
    EXPECT_FALSE(pending(":pb-add"));
    EXPECT_EQ(test::mold(test::eval("pb-call 2")), "9");
}

TEST_F(PendingBodies, CopiedMethodsAndReferences) {
    // a copy of the object rebinds its methods' bodies for the new object; the prototype's stay
    EXPECT_TRUE(pending("get in pb-obj 'twice"));
    EXPECT_EQ(test::mold(test::eval("o: make pb-obj [n: 5]  reduce [o/get-n  o/twice 3  pb-obj/get-n  pb-obj/twice 3]")),
              "[5 30 1 6]");
    // references from a pending body name the image's own values, not copies
    EXPECT_EQ(test::mold(test::eval("b: body-of :pb-holds  reduce [same? first b pb-obj  same? :pb-add second b]")),
              "[true true]");
    // a block shared by two bodies stays one value, and neither body's
    // change before the other's first read changes what the other holds
    EXPECT_EQ(test::mold(test::eval(R"(
        change body-of :pb-first [x]
        b: body-of :pb-second
        append first b 3
        reduce [b  body-of :pb-first  same? first b second body-of :pb-first]
    )")),
              "[[[1 2 3]] [x [1 2 3]] true]");
}

TEST_F(PendingBodies, TheCollectorLeavesPendingBodiesAlone) {
    // collections while bodies are pending, and (the torture run of this
    // test) at every safe point of their first call
    EXPECT_TRUE(pending(":pb-gc"));
    test::eval("recycle");
    EXPECT_EQ(test::mold(test::eval("pb-gc 3")), R"([1 "1" 2 "2" 3 "3"])");
}

TEST_F(PendingBodies, ComesBackAsTheEagerLoadGives) {
    EXPECT_EQ(test::form(test::eval(shown)), before_);
}

}  // namespace
}  // namespace kiv
