// file!: the "%" mold, local paths, and the file actions over file_io. A
// file's text is its local path as it is ("/" separates, no drive letters);
// its UTF-8 form goes to the system calls, and a NUL in it is refused rather
// than cutting the path short.
#include "runtime/datatypes/file.h"

#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/string_actions.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/url.h"
#include "runtime/evaluator/services.h"
#include "runtime/io/file_io.h"
#include "runtime/core/memory.h"
#include "runtime/core/raise.h"
#include "runtime/text/unicode.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace kiv::file {

namespace {

[[noreturn]] void cannot_open(const Cell& file) {
    runtime::raise_error(ErrorCategory::access, "cannot-open", &file);
}

[[noreturn]] void not_done() { runtime::raise_error(ErrorCategory::internal, "not-done"); }

// The integer of a /part or /seek argument; -1 when not given.
std::int32_t int_arg(const Cell* arg) {
    if (arg == nullptr || arg->is(TypeId::none)) return -1;
    if (!arg->is(TypeId::integer) && !arg->is(TypeId::float_))
        runtime::raise_error(ErrorCategory::script, "invalid-arg", arg);
    return integer::from_number(*arg);
}

// Appends the UTF-8 of count characters at p (unit bytes each); runs of
// ASCII in a one-byte text go in whole.
void append_utf8_chars(const std::uint8_t* p, std::uint32_t unit, std::int32_t count, std::string& out) {
    std::uint8_t bytes[4];
    std::int32_t i = 0;
    while (i < count) {
        if (unit == 1) {
            std::int32_t run = i;
            while (run < count && p[run] < 0x80) ++run;
            out.append(reinterpret_cast<const char*>(p + i), static_cast<std::size_t>(run - i));
            if ((i = run) == count) break;
        }
        const int size = unicode::encode_utf8_char(string::get_char(p + static_cast<std::size_t>(i) * unit, unit), bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        ++i;
    }
}

// The number of characters of a text from its head, at most limit (< 0: all).
std::int32_t text_count(Cell& text, std::int32_t limit) {
    const std::int32_t n = string::length_from_head(text);
    return limit >= 0 && limit < n ? limit : n;
}

// The UTF-8 of a text's first limit units from its head (limit < 0: all).
void append_utf8(Cell& text, std::int32_t limit, std::string& out) {
    append_utf8_chars(string::head_pointer(text), memory::buffer(text.series_node())->unit(),
                      text_count(text, limit), out);
}

// A binary's bytes from its head, at most limit of them (< 0: all).
std::pair<const std::uint8_t*, std::int64_t> binary_bytes(const Cell& value, std::int32_t limit) {
    const SeriesBuffer* buf = memory::buffer(value.series_node());
    const std::uint8_t* from = buf->head + value.series_head();
    std::int64_t n = from < buf->tail ? buf->tail - from : 0;
    if (limit >= 0 && limit < n) n = limit;
    return {from, n};
}

// The UTF-8 of a value written to a file: a text as it is, any other value formed.
void append_value_utf8(const Cell& value, std::int32_t limit, std::string& out) {
    Cell v = value;
    if (is_any_string_type(v.type())) {
        append_utf8(v, limit, out);
        return;
    }
    if (v.is(TypeId::binary)) {  // bytes go out as they are, not as their text
        const auto [from, n] = binary_bytes(v, limit);
        out.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(n));
        return;
    }
    Cell formed{};
    string::make_at(formed, 16);
    collector::Root hold(formed);
    actions::form_to(&v, hold.cell().series_node(), -1);
    append_utf8(hold.cell(), limit, out);
}

// True for a value that goes to a file from its own bytes, with no forming.
bool written_as_is(const Cell& value) {
    return is_any_string_type(value.type()) || value.is(TypeId::binary);
}

// Bytes on their way to an open file: a binary goes out from its own buffer,
// a text is encoded piece by piece, so a large value is never copied whole.
class FileOut {
public:
    explicit FileOut(int fd) : fd_(fd) {}

    void value(const Cell& value, std::int32_t limit) {
        Cell v = value;
        if (v.is(TypeId::binary)) {
            const auto [from, n] = binary_bytes(v, limit);
            bytes(from, n);
            return;
        }
        const std::uint8_t* p = string::head_pointer(v);
        const std::uint32_t unit = memory::buffer(v.series_node())->unit();
        const std::int32_t count = text_count(v, limit);
        for (std::int32_t at = 0; at < count; at += piece_chars) {
            append_utf8_chars(p + static_cast<std::size_t>(at) * unit, unit, std::min(piece_chars, count - at), piece_);
            if (piece_.size() >= piece_chars) flush();
        }
    }

    void bytes(const std::uint8_t* from, std::int64_t n) {
        flush();
        if (ok_) ok_ = file_io::write_all(fd_, from, n);
    }

    void line_end() { piece_ += '\n'; }

    // Sends what is left and closes the file; false when any write failed.
    bool finish() {
        flush();
        return file_io::close_written(fd_) && ok_;
    }

private:
    static constexpr std::int32_t piece_chars = 1 << 16;

    void flush() {
        if (ok_ && !piece_.empty())
            ok_ = file_io::write_all(fd_, reinterpret_cast<const std::uint8_t*>(piece_.data()),
                                     static_cast<std::int64_t>(piece_.size()));
        piece_.clear();
    }

    int fd_;
    std::string piece_;
    bool ok_ = true;
};

}  // namespace

std::string current_directory() {
    std::vector<char> buf(256);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            Cell none_cell = none::value;
            cannot_open(none_cell);
        }
        buf.resize(buf.size() * 2);
    }
    std::string dir(buf.data());
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void to_local_path_into(Cell& file, NodeId out, bool full) {
    const bool absolute = string::length_from_head(file) > 0 &&
                          string::get_char(string::head_pointer(file),
                                           memory::buffer(file.series_node())->unit()) == '/';
    if (full && !absolute) {
        const std::string dir = current_directory();
        string::append_utf8(out, dir.data(), static_cast<std::int32_t>(dir.size()));
    }
    Cell target{};
    target.reset(TypeId::string);
    target.set_series_node(out);
    string::concatenate(target, file, -1, 0, false, string::ConcatMode::append);
}

std::optional<std::string> local_path(Cell& file) {
    std::string path;
    append_utf8(file, -1, path);
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::string to_local_path(Cell& file) {
    std::optional<std::string> path = local_path(file);
    if (!path) cannot_open(file);
    return std::move(*path);
}

// --- Handlers, in action order ----------------------------------------------------------

std::int32_t mold(Cell* value, NodeId out, MoldOptions, Cell* arg, std::int32_t part,
                  std::int32_t) {
    const Cell v = *value;
    Cell text = v;
    const std::int32_t length = string::length_from_head(text);
    const std::int32_t span = arg != nullptr ? std::clamp(part, 0, length) : length;
    const std::int32_t head = text.series_head();
    string::append_char(out, '%');
    if (length == 0) {
        string::append_nul_text(out, "\"\"");
        return part - span - 1;
    }
    bool quoted = false;
    for (std::int32_t i = head; i < head + span && !quoted; ++i) {
        const std::uint32_t c = string::get_char_at_index(v, i);
        quoted = c < 127 && !url::kept_q(static_cast<std::uint8_t>(c), url::Encoding::url);
    }
    if (quoted) string::append_char(out, '"');
    for (std::int32_t i = head; i < head + span; ++i) {
        const std::uint32_t c = string::get_char_at_index(v, i);
        if (quoted && (c < 32 || c == '"' || c == '^' || c == 127))
            char_::append_escaped(out, c, false);  // so that the mold loads back as the same file
        else
            string::append_char(out, c);
    }
    if (quoted) string::append_char(out, '"');
    return part - span - 1;
}

// delete, query and rename answer false or none for a name no file can have.
Cell* delete_(Cell* value) {
    const std::optional<std::string> path = local_path(*value);
    logic::make_at(*value, path && file_io::remove(path->c_str(), file_io::dir_q(path->c_str())));
    return value;
}

// query: the last modification time as a UTC date! to the millisecond, or none.
Cell* query(Cell* value) {
    const std::optional<std::string> path = local_path(*value);
    const std::optional<std::timespec> when =
        path ? file_io::modified_time(path->c_str()) : std::nullopt;
    std::tm utc{};
    if (!when || ::gmtime_r(&when->tv_sec, &utc) == nullptr) {
        none::make_at(*value);
        return value;
    }
    date::make_at_from_parts(*value, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                             utc.tm_min, std::min(utc.tm_sec, 59),
                             static_cast<std::int32_t>(when->tv_nsec / 1000000) * 1000000);
    return value;
}

Cell* read(Cell* source, const ReadRefinements& how) {
    if (how.as != nullptr) not_done();  // codecs come later
    // /binary reads the bytes as they are: with /lines too they are one binary!
    const std::int32_t limit = int_arg(how.part);
    const std::int32_t offset = int_arg(how.seek);
    const Cell file = *source;
    const std::string path = to_local_path(*source);
    Cell result{};
    const bool ok = file_io::dir_q(path.c_str())
                        ? file_io::read_dir(path.c_str(), result)
                        : how.binary ? file_io::read_file_binary(path.c_str(), limit, offset, result)
                                     : file_io::read_file(path.c_str(), limit, offset, how.lines, result);
    if (!ok) cannot_open(file);
    *source = result;
    return source;
}

Cell* rename(Cell* value, Cell* new_name) {
    if (!new_name->is(TypeId::file)) runtime::raise_error(ErrorCategory::script, "invalid-arg", new_name);
    const std::optional<std::string> from = local_path(*value);
    const std::optional<std::string> to = local_path(*new_name);
    logic::make_at(*value, from && to && file_io::rename_file(from->c_str(), to->c_str()));
    return value;
}

Cell* write(Cell* destination, Cell* data, const WriteRefinements& how) {
    if (how.allow != nullptr || how.as != nullptr) not_done();
    if (how.part != nullptr && !how.part->is(TypeId::integer))
        runtime::raise_error(ErrorCategory::script, "invalid-arg", how.part);
    const std::int32_t limit = how.part != nullptr ? how.part->int_value() : -1;
    const std::int32_t offset = int_arg(how.seek);
    const Cell file = *destination;
    const std::string path = to_local_path(*destination);
    if (limit < 0 && how.part != nullptr) {  // a negative part writes nothing
        unset::make_at(*destination);
        return destination;
    }
    // Texts and binaries go out from their own bytes; any other value is
    // formed first, before the file is opened, so that a form that fails
    // leaves the file as it was.
    const Cell value = *data;
    const bool lines_of_block = how.lines && value.is(TypeId::block);
    bool as_is = written_as_is(value);
    if (lines_of_block) {
        as_is = true;
        const std::int32_t count = block::count_from_head(value);
        for (std::int32_t i = 0; i < count && as_is; ++i)
            as_is = written_as_is(*block::get_cell(value, value.series_head() + i));
    }
    std::string formed;
    if (!as_is) {
        if (lines_of_block) {
            const std::int32_t count = block::count_from_head(value);
            for (std::int32_t i = 0; i < count; ++i) {
                append_value_utf8(*block::get_cell(value, value.series_head() + i), -1, formed);
                formed += '\n';
            }
        } else {
            append_value_utf8(value, limit, formed);
            if (how.lines) formed += '\n';
        }
    }
    const int fd = file_io::open_for_write(path.c_str(), offset, how.append);
    if (fd == -1) cannot_open(file);
    bool ok = fd >= 0;
    if (ok) {
        FileOut out(fd);
        if (!as_is) {
            out.bytes(reinterpret_cast<const std::uint8_t*>(formed.data()), static_cast<std::int64_t>(formed.size()));
        } else if (lines_of_block) {
            const std::int32_t count = block::count_from_head(value);
            for (std::int32_t i = 0; i < count; ++i) {
                out.value(*block::get_cell(value, value.series_head() + i), -1);
                out.line_end();
            }
        } else {
            out.value(value, limit);
            if (how.lines) out.line_end();
        }
        ok = out.finish();
    }
    if (!ok) runtime::raise_error(ErrorCategory::access, "cannot-write", &file);
    unset::make_at(*destination);
    return destination;
}

// --- Registration -----------------------------------------------------------------------

namespace {

constexpr registry::Registration registration{TypeId::file, registry::table({
        {Action::mold,      mold},
        {Action::delete_,   delete_},
        {Action::open,      registry::refuse},
        {Action::query,     query},
        {Action::read,      read},
        {Action::rename,    rename},
        {Action::write,     write},  // ORDER ACTIONS
    })};

}  // namespace

void init() { registry::register_type(registration); }

}  // namespace kiv::file
