// Function bodies and specs that a lasting boot image leaves pending until
// their first read: every kind of reader decodes them first and sees what an
// eager load gives, references in a body name the same values, a body that
// names values in another waiting body waits tied to it (the two are decoded
// together), and one that names other values outside itself and its root
// value (a spec: anything but root values) is never left pending.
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
// True while the function (or op) that expression gives has its spec pending.
bool spec_pending(const char* expression) {
    const Cell fn = test::eval(expression);
    return block::cell_at(fn.code_extra(), function::extra_spec)->is(TypeId::pair);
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
    pb-spec: func ["doc" a [integer! block!] "the a" /more b [string!] return: [integer!]] [a]
    pb-shares: func spec-of :pb-spec [a + 1]
    pb-traced: func [[catch] x] [x]
    pb-sum: func [a b] [a + b]
    pb-methods: make object! [k: 2  times: func ["k times" x [integer!]] [x * k]]
)";
const char* const names[] = {"pb-obj",    "pb-mold",   "pb-body",   "pb-call",   "pb-gc",
                             "pb-add",    "pb-holds",  "pb-first",  "pb-second", "pb-spec",
                             "pb-shares", "pb-traced", "pb-methods", "pb-sum"};
// What the tests below leave as it was.
constexpr const char* shown =
    R"(mold/all reduce [pb-obj :pb-mold :pb-call :pb-gc :pb-add :pb-holds :pb-spec :pb-shares :pb-traced pb-methods])";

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
        test::eval("pb-spec: pb-shares: pb-traced: pb-methods: pb-sum: 0");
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
    // a body naming a value in another waiting body waits too, tied to it
    EXPECT_TRUE(pending(":pb-first"));
    EXPECT_TRUE(pending(":pb-second"));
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
    // the tied body read first brings the body it names along, read before it
    EXPECT_EQ(test::mold(test::eval("same? first body-of :pb-second  first body-of :pb-first")), "true");
    EXPECT_FALSE(pending(":pb-first"));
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

TEST_F(PendingBodies, SpecsWaitForTheirFirstReader) {
    // a spec naming only its own values waits; one shared with another
    // function is read with the image, as is the spec it names
    for (const char* name : {":pb-holds", ":pb-traced", "get in pb-methods 'times"})
        EXPECT_TRUE(spec_pending(name)) << name;
    EXPECT_FALSE(spec_pending(":pb-shares"));
    EXPECT_FALSE(spec_pending(":pb-spec"));
    EXPECT_EQ(test::mold(test::eval("reduce [same? spec-of :pb-spec spec-of :pb-shares  pb-shares 1]")), "[true 2]");
    // spec-of
    EXPECT_EQ(test::mold(test::eval("spec-of :pb-holds")), "[]");
    EXPECT_FALSE(spec_pending(":pb-holds"));
    // a call reads the spec first, also an op made from it; the collector
    // leaves a pending spec alone
    test::eval("recycle");
    EXPECT_EQ(test::mold(test::eval("pb-traced 5")), "5");
    EXPECT_FALSE(spec_pending(":pb-traced"));
    EXPECT_TRUE(spec_pending(":pb-sum"));
    test::eval("pb-sum-op: make op! :pb-sum");
    EXPECT_EQ(test::mold(test::eval("reduce [2 pb-sum-op 3  spec-of :pb-sum-op]")), "[5 [a b]]");
    // the trace flags the image gave stand for the spec's attributes
    EXPECT_EQ(test::eval(":pb-traced").function_trace_flags(),
              function::trace_flags(test::eval("spec-of :pb-traced")));
    // a method copied for a new object shares the spec its prototype's reads
    EXPECT_EQ(test::mold(test::eval("o: make pb-methods [k: 3]  reduce [o/times 2  spec-of get in o 'times]")),
              R"([6 ["k times" x [integer!]]])");
    EXPECT_EQ(test::mold(test::eval("spec-of get in pb-methods 'times")), R"(["k times" x [integer!]])");
    // a native's spec, left by the program's own image, reads whole
    EXPECT_EQ(test::mold(test::eval("parse spec-of :append [some [word! | refinement! | block! | string!]]")), "true");
}

TEST_F(PendingBodies, ComesBackAsTheEagerLoadGives) {
    EXPECT_EQ(test::form(test::eval(shown)), before_);
}

}  // namespace
}  // namespace kiv
