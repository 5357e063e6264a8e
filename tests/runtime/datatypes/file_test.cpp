// file! and url! internals: the percent-coding tables at their edges, the
// decoder on truncated and malformed input, the directory test on path text,
// and file reads that must never be cut or padded by part and seek.
#include "runtime/datatypes/file.h"

#include "runtime/text/case_folding.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/words.h"
#include "runtime/io/file_io.h"
#include "runtime/core/memory.h"
#include "runtime/core/raise.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace kiv {
namespace {

// Boots the runtime once, at static initialisation, before any test here makes string cells or
// reads files into series.
const auto* const runtime_env = test::boot_runtime();

// Passes the raw bytes to the decoder and copies the code points into a u32string, so results
// compare directly with U"" literals.
std::u32string decoded(const std::string& text) {
    const auto points = url::decode_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          static_cast<std::int32_t>(text.size()));
    return {points.begin(), points.end()};
}

// Reads characters from the cell's series head up to length_from_start, so only the text the cell
// itself covers is returned.
std::u32string text_of(const Cell& value) {
    Cell v = value;
    std::u32string out;
    for (std::int32_t i = v.series_head(); i < string::length_from_start(v); ++i)
        out += static_cast<char32_t>(string::get_char_at_index(v, i));
    return out;
}

// For every byte value it builds the expected sets: unreserved is letters, digits and "-._~", and
// the url set adds the listed punctuation.
TEST(Url, KeptSetsAtTheirEdges) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        const bool unreserved = alnum || b == '-' || b == '.' || b == '_' || b == '~';
        const bool url = unreserved || std::string("!#$&'()*+,/:=?@").find(static_cast<char>(b)) != std::string::npos;
        EXPECT_EQ(url::kept_q(byte, url::Encoding::unreserved), unreserved && b != 0) << b;
        EXPECT_EQ(url::kept_q(byte, url::Encoding::url), url && b != 0) << b;
    }
    // encode_byte returns how many characters it wrote: 3 for a percent escape with upper-case
    // hex. '/' is kept by the url set but escaped under unreserved.
    char out[3];
    EXPECT_EQ(url::encode_byte(0xE9, url::Encoding::url, out), 3);
    EXPECT_EQ(std::string(out, 3), "%E9");
    EXPECT_EQ(url::encode_byte('/', url::Encoding::unreserved, out), 3);
    EXPECT_EQ(std::string(out, 3), "%2F");
}

// hex_pair starts at the '%' and needs both hex digits before the end pointer.
TEST(Url, HexPairNeverReadsPastTheEnd) {
    const std::uint8_t text[] = {'%', '4', '1'};
    std::uint8_t b = 0;
    EXPECT_TRUE(url::hex_pair(text, text + 3, &b));
    EXPECT_EQ(b, 0x41);
    // With the end at text + 2 only '4' lies inside, so no byte comes out.
    EXPECT_FALSE(url::hex_pair(text, text + 2, &b));  // the second digit lies past the end
    const std::uint8_t bad[] = {'%', 'g', '1'};
    EXPECT_FALSE(url::hex_pair(bad, bad + 3, &b));
}

// Complete UTF-8 escapes give one code point. A lead byte without its continuation keeps its
// escape text, and the next escape still decodes ("%E9%41" gives "%E9A"). An overlong form gives
// U+FFFE, and a raw byte that is not UTF-8 gives the code point of the same value.
TEST(Url, Decoding) {
    const struct {
        std::string in;
        std::u32string out;
    } cases[] = {
        {"%C3%A9", U"\u00E9"},
        {"%F0%9F%98%80", U"\U0001F600"},
        {"%E9", U"%E9"},               // a lead byte without its continuation
        {"%E9%41", U"%E9A"},
        {"%C3%A9%C3", U"\u00E9%C3"},
        {"%C0%80", U"\uFFFE"},          // overlong: malformed
        {"%41%7e", U"A~"},
        {"%", U"%"},
        {"%4", U"%4"},
        {"a\xC3\xA9", U"a\u00E9"},
        {"\xFF", U"\u00FF"},            // not UTF-8: the byte itself
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.out) << c.in;
}

// The answer comes from the text alone: a trailing slash or a last part of "." or ".." marks a
// directory, while names that only contain dots, such as "a/b.." or "..a", do not.
TEST(FileIo, DirectoryByItsText) {
    for (const char* dir : {"/", "a/", ".", "..", "a/.", "a/.."}) EXPECT_TRUE(file_io::dir_q(dir)) << dir;
    for (const char* plain : {"", "a", "a.b", "a/.b", "a/b..", "..a"}) EXPECT_FALSE(file_io::dir_q(plain)) << plain;
}

// Each test gets a new temporary directory holding one file path, and TearDown removes the file
// before the directory.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/f.txt";
    }
    void TearDown() override {
        std::remove(path.c_str());
        ::rmdir(dir.c_str());
    }
    void put(const std::string& bytes) {
        // write_file returns the number of bytes written, which must equal the length given.
        ASSERT_EQ(file_io::write_file(path.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      static_cast<std::int64_t>(bytes.size()), -1, false),
                  static_cast<std::int64_t>(bytes.size()));
    }
    std::u32string get(std::int32_t part, std::int32_t seek) {
        Cell out{};
        EXPECT_TRUE(file_io::read_file(path.c_str(), part, seek, false, out));
        return text_of(out);
    }
    std::string dir, path;
};

// Seek past the end gives nothing, and part is cut to what lies after seek: {2, 5} leaves one
// byte, "f", and {100, -1} gives all six.
TEST_F(Files, PartAndSeekStayInsideTheFile) {
    put("abcdef");
    const struct {
        std::int32_t part, seek;
        std::u32string out;
    } cases[] = {
        {-1, -1, U"abcdef"}, {0, -1, U""}, {3, -1, U"abc"}, {100, -1, U"abcdef"},
        {-1, 4, U"ef"}, {-1, 6, U""}, {-1, 100, U""}, {2, 5, U"f"}, {0, 100, U""},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.part, c.seek), c.out) << c.part << " " << c.seek;
}

// The writer thread's open blocks until the reader opens the FIFO. {5, 199998} leaves 2 bytes
// after seek, so part 5 is cut to 2, and {70000, 10} takes 70000 bytes starting at offset 10.
TEST_F(Files, PipesAreReadToTheirEndThenCut) {
    // A FIFO's size reads 0: it is read by chunks, then seek and part apply.
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With SIGPIPE ignored, a write after the reader closes fails with an error instead of ending
    // the process. write_all may then fail, which is accepted only where a part is set.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);  // a reader done early closes its end
    const std::string content(200000, 'x');
    for (const auto& [part, seek, want] : {std::tuple{-1, -1, 200000}, {5, 199998, 2}, {70000, 10, 70000}}) {
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd >= 0) {
                EXPECT_TRUE(file_io::write_all(fd, reinterpret_cast<const std::uint8_t*>(content.data()),
                                               static_cast<std::int64_t>(content.size())) ||
                            part >= 0);  // the reader may stop early
                ::close(fd);
            }
        });
        Cell out{};
        EXPECT_TRUE(file_io::read_file_binary(fifo.c_str(), part, seek, out));
        writer.join();
        // The length read is counted in bytes, as tail minus head of the result's buffer.
        EXPECT_EQ(memory::buffer(out.series_node())->tail - memory::buffer(out.series_node())->head, want)
            << part << " " << seek;
    }
    std::signal(SIGPIPE, old_handler);
    std::remove(fifo.c_str());
}

// A lead byte cut off at the end, a 0xFF byte and a lone continuation byte each raise an access
// error with the id "invalid-utf8".
TEST_F(Files, InvalidUtf8IsAnAccessError) {
    for (const std::string& bad : {std::string("ab\xC3"), std::string("\xFF"), std::string("a\x80")}) {
        put(bad);
        Cell out{};
        try {
            file_io::read_file(path.c_str(), -1, -1, false, out);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const LanguageError& e) {
            EXPECT_EQ(e.category, ErrorCategory::access);
            EXPECT_STREQ(e.id, "invalid-utf8");
        }
    }
    put("ab\xC3\xA9");
    // The two-byte character sits at offsets 2 and 3, so part 3 cuts it in half and only "ab" is
    // returned.
    EXPECT_EQ(get(3, -1), U"ab");  // a character cut by part is dropped, not an error
}

// A failed read returns false and leaves out as none. Writing into a directory that does not exist
// returns -1, and modified_time gives an empty optional.
TEST_F(Files, MissingFilesFailQuietly) {
    Cell out{};
    out.reset(TypeId::none);
    EXPECT_FALSE(file_io::read_file((dir + "/missing").c_str(), -1, -1, false, out));
    EXPECT_TRUE(out.is(TypeId::none));
    EXPECT_FALSE(file_io::read_file(dir.c_str(), -1, -1, false, out));  // a directory is no file
    EXPECT_FALSE(file_io::read_dir((dir + "/missing/").c_str(), out));
    EXPECT_EQ(file_io::write_file((dir + "/no/such").c_str(), nullptr, 0, -1, false), -1);
    EXPECT_FALSE(file_io::modified_time((dir + "/missing").c_str()).has_value());
}

}  // namespace
}  // namespace kiv
