// date!: day-number arithmetic, the fields read and set through paths and
// pick, the d-Mon-yyyy/h:mm:ss+hh:mm text, and the clock. Every change goes
// through a Value (day number, stored time, zone) that normalise() brings
// back to the invariant before store() packs it; a date without time keeps
// time 0 and zone 0. Dates whose year leaves -16384..16383 are an error.
#include "runtime/datatypes/date.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/system_object.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/core/random.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace kiv::date {

namespace {

// One day in seconds. The stored time of a date with time is carried into whole days against this
// value.
constexpr double seconds_per_day = 86400.0;
constexpr std::int32_t min_year = -16384;
constexpr std::int32_t max_year = 16383;
// 945 minutes is the largest offset the zone field can hold: four bits of hours (up to 15), two
// bits of quarter hours (up to 45) and the sign bit 0x40.
constexpr std::int32_t max_zone_minutes = 15 * 60 + 45;

// The cell that a path get hands back: always a scalar, copied by the caller.
Cell path_result{};

// Rounds the quotient toward negative infinity rather than toward zero. For example, floor_div(-1,
// 4) is -1, where plain division gives 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Days from the day-number origin to 1 March of year y (a March-based year).
// Floor division keeps years below 0 on the same calendar as the others.
constexpr std::int64_t march_year_start(std::int64_t y) {
    // Day 0 is 1 March of year 0, so march_year_start(0) is 0. For 2000 it gives 730000 + 500 - 20
    // + 5 = 730485.
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// Raises type-limit with the date! datatype as its argument. Every result outside the supported
// years ends here, and so does a non-finite time.
[[noreturn]] void type_limit() {
    const Cell type = datatype::of(TypeId::date);
    runtime::raise_error(ErrorCategory::script, "type-limit", &type);
}

// Raises invalid-arg with the rejected value.
[[noreturn]] void invalid_arg(const Cell& value) {
    runtime::raise_error(ErrorCategory::script, "invalid-arg", &value);
}

// Seconds east of UTC of a 7-bit zone field.
std::int32_t zone_seconds(std::uint32_t zone) {
    // Bits 2-5 hold hours and bits 0-1 hold quarter hours. For example, 0x16 gives 5*3600 + 2*900
    // = 19800, which is +5:30, and 0x56 gives -19800.
    const auto s = static_cast<std::int32_t>(((zone >> 2) & 0xF) * 3600 + (zone & 3) * 900);
    return (zone & 0x40) != 0 ? -s : s;
}

// The zone field of an offset in minutes east (|minutes| at most 15:45),
// minutes rounded down to quarters; a zero offset never carries the sign.
std::uint32_t zone_bits(std::int32_t minutes) {
    // Worked case: -330 minutes gives m = 330, then (5 << 2) | 2 = 0x16, and the sign bit makes
    // 0x56. 335 minutes gives the same bits as 330, because the extra minutes are dropped.
    const auto m = static_cast<std::uint32_t>(std::abs(minutes));
    std::uint32_t bits = (m / 60) << 2 | (m % 60) / 15;
    if (minutes < 0 && bits != 0) bits |= 0x40;
    return bits & 0x7F;
}

// The zone field of a time! offset: hours and minutes of the time taken
// modulo 16 hours; a negative time is west of UTC.
std::uint32_t zone_bits_of_time(double seconds) {
    // fmod keeps the sign of the seconds, so -5:30 stays negative. 17:00 wraps to 1:00. The
    // seconds of the time are dropped.
    const double s = std::fmod(seconds, 16 * 3600.0);
    const double magnitude = std::fabs(s);
    const auto hours = static_cast<std::int32_t>(magnitude / 3600.0);
    const auto minutes = static_cast<std::int32_t>(std::fmod(magnitude, 3600.0) / 60.0);
    const std::int32_t total = hours * 60 + minutes;
    return zone_bits(s < 0 ? -total : total);
}

// A date being changed: the local day number, the stored time and the zone.
struct Value {
    // Local day number, counted from 1 March of year 0.
    std::int64_t n = 0;
    // UTC seconds measured from the start of local day n. Local time of day is time plus the zone
    // offset, so time itself may be negative or at least 86400.
    double time = 0.0;
    std::uint32_t zone = 0;
    // False for a plain date. normalise() then zeroes time and zone.
    bool has_time = false;
};

// Reads the day, the stored time, the zone and the time flag from the cell. store() writes time 0
// for a date without time, so such a date unpacks with time 0.
Value unpack(const Cell& c) {
    return Value{day_number(c.date_year(), c.date_month(), c.date_day()), c.f64(), c.date_zone(),
                 c.date_has_time()};
}

// Carries whole days of the time into the day number, so that stored time
// + offset lies in [0, 86400). A date without time has time 0 and zone 0.
void normalise(Value& v) {
    // Clearing the fields here lets callers drop the time just by clearing has_time.
    if (!v.has_time) {
        v.time = 0.0;
        v.zone = 0;
        return;
    }
    const double offset = zone_seconds(v.zone);
    if (!std::isfinite(v.time)) type_limit();
    // Worked case: zone +5:30 and time 80000 give local 99800, so carry is 1. The day moves on and
    // time becomes -6400, which is local 13400.
    const double carry = std::floor((v.time + offset) / seconds_per_day);
    if (std::fabs(carry) > 1e9) type_limit();  // far outside the years a date holds
    v.n += static_cast<std::int64_t>(carry);
    v.time -= carry * seconds_per_day;
    // Rounding can leave the value just outside the range. For example, time -1e-12 carries -1,
    // and -1e-12 + 86400 rounds to 86400, so this step moves it to time 0 of the next day.
    if (v.time + offset < 0) {
        v.time += seconds_per_day;
        --v.n;
    } else if (v.time + offset >= seconds_per_day) {
        v.time -= seconds_per_day;
        ++v.n;
    }
}

// Day numbers of 1 March of the years around the range (March-based years).
constexpr std::int64_t first_day = march_year_start(min_year - 1) + 306;  // 1-Jan of min_year
// March-year max_year starts on 1 March, and 305 days later is 31 December.
constexpr std::int64_t last_day = march_year_start(max_year) + 305;       // 31-Dec of max_year

// Every stored date must lie between 1 January of min_year and 31 December of max_year.
bool in_range(std::int64_t n) { return n >= first_day && n <= last_day; }

// Packs v into cell (date! type, the cell's flags kept).
void store(Cell& cell, const Value& v) {
    // The range check runs before anything is written, so a failing store leaves the cell as it
    // was.
    if (!in_range(v.n)) type_limit();
    std::int32_t y = 0, m = 0, d = 0;
    from_day_number(v.n, y, m, d);
    cell.set_type(TypeId::date);
    cell.set_date(y, m, d, v.has_time, v.has_time ? v.zone : 0);
    cell.set_f64(v.has_time ? v.time : 0.0);
}

// A date without time reads as local midnight.
double local_time(const Value& v) { return v.has_time ? v.time + zone_seconds(v.zone) : 0.0; }

// Sets the local time of day (seconds, may carry into other days).
void set_local_time(Value& v, double local) {
    v.has_time = true;
    v.time = local - zone_seconds(v.zone);
    normalise(v);
}

// Day number of 1 January of the calendar year that holds day n.
std::int64_t jan_1(std::int64_t n) {
    std::int32_t y = 0, m = 0, d = 0;
    from_day_number(n, y, m, d);
    return day_number(y, 1, 1);
}

// Monday of ISO week 1 of the year that starts on day j.
std::int64_t iso_week_1(std::int64_t j) {
    // Jan 1 on Friday, Saturday or Sunday (b of 4 to 6) puts week 1 on the next Monday. Jan 1 on a
    // Thursday (b = 3) puts it on Monday 29 December of the year before.
    const std::int64_t b = floor_mod(j + 2, 7);  // 0 when 1 January is a Monday
    return b >= 4 ? j - b + 7 : j - b;
}

// ISO week number, 1-53, of day n.
std::int32_t iso_week(std::int64_t n) {
    std::int32_t y = 0, m = 0, d = 0;
    from_day_number(n, y, m, d);
    const std::int64_t j = day_number(y, 1, 1);
    const std::int64_t monday = iso_week_1(j);
    // A Monday for week 1 later than j needs b of 4 or more, so only the values 4, 5 and 6 reach
    // the switch.
    if (n < monday) {  // the last week of the year before
        switch (floor_mod(j + 2, 7)) {
        case 4: return 53;                               // 1 January a Friday
        case 5: return leap_year_q(y - 1) ? 53 : 52;     // a Saturday
        default: return 52;                              // a Sunday
        }
    }
    // Days on or past the next year's week-1 Monday belong to its week 1. For example, if next 1
    // January is a Wednesday, 30 and 31 December are in week 1.
    if (n >= iso_week_1(day_number(static_cast<std::int64_t>(y) + 1, 1, 1))) return 1;
    // Whole weeks since the week-1 Monday, counted from 1.
    return static_cast<std::int32_t>((n - monday) / 7 + 1);
}

// Week of the year, weeks starting on Sunday, week 1 holding 1 January.
std::int32_t week_of_year(std::int64_t n) {
    // e counts days since Sunday, because (n + 3) mod 7 is 0 on a Sunday. Days 1 to 7 - e form
    // week 1.
    const std::int64_t j = jan_1(n);
    const std::int64_t e = floor_mod(j + 3, 7);
    const std::int64_t yd = n - j + 1;
    // Worked case: Jan 1 on a Wednesday gives e = 3. Days 1-4 are week 1, and day 5, the Sunday,
    // gives (5 + 3 - 1) / 7 + 1 = 2.
    return yd > 7 - e ? static_cast<std::int32_t>((yd + e - 1) / 7 + 1) : 1;
}

// Year and month after month n counted from January of year y (n may lie
// outside 1-12: 0 is December of the year before, 14 February of the next).
void carry_month(std::int64_t& y, std::int64_t n, std::int32_t& month) {
    // With y = 2020, n = 0 gives year 2019 and month 12, and n = 14 gives year 2021 and month 2.
    y += floor_div(n - 1, 12);
    month = static_cast<std::int32_t>(floor_mod(n - 1, 12) + 1);
}

// --- Fields -----------------------------------------------------------------

// Field number of a path or pick element: 1-14 or a field word; 0 otherwise.
std::int32_t element_field(const Cell& element) {
    // Integers must lie between date_only and isoweek. Words and their aliases are matched through
    // canonical symbol ids, and both julian and yearday map to the yearday field.
    if (element.is(TypeId::integer)) {
        const std::int32_t i = element.int_value();
        return i >= date_only && i <= isoweek ? i : 0;
    }
    if (!word::is_any_word(element.type())) return 0;
    const symbol::SymbolId id = symbol::resolve_alias(element.word_symbol());
    static constexpr struct { words::Sym sym; Field field; } names[] = {
        {words::Sym::date, date_only}, {words::Sym::year, year},       {words::Sym::month, month},
        {words::Sym::day, day},        {words::Sym::zone, zone},       {words::Sym::time, time},
        {words::Sym::hour, hour},      {words::Sym::minute, minute},   {words::Sym::second, second},
        {words::Sym::weekday, weekday}, {words::Sym::yearday, yearday}, {words::Sym::julian, yearday},
        {words::Sym::timezone, timezone}, {words::Sym::week, week},    {words::Sym::isoweek, isoweek},
    };
    // The canonical ids are filled on the first call and reused after that.
    static symbol::SymbolId ids[std::size(names)] = {};  // canonical ids, found once
    if (ids[0] == 0)
        for (std::size_t i = 0; i < std::size(names); ++i) ids[i] = symbol::resolve_alias(words::id(names[i].sym));
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (ids[i] == id) return names[i].field;
    return 0;
}

// Any non-integer argument raises invalid-arg.
std::int64_t int_arg(const Cell& value) {
    if (!value.is(TypeId::integer)) invalid_arg(value);
    return value.int_value();
}

// Changes field f of the date in cell to the new value; the cell is left
// as it was when an error is raised.
void set_field(Cell& cell, std::int32_t f, const Cell& nv) {
    // All changes are made on v and written only by store() at the end, so an error raised on the
    // way leaves the cell untouched.
    Value v = unpack(cell);
    const std::int32_t y = cell.date_year();
    const std::int32_t m = cell.date_month();
    const std::int32_t d = cell.date_day();
    switch (f) {
    // Only nv's day and its time flag are taken. This date keeps its own stored time and zone.
    case date_only:
        if (!nv.is(TypeId::date)) invalid_arg(nv);
        v.n = day_number(nv.date_year(), nv.date_month(), nv.date_day());
        if (!v.has_time && nv.date_has_time()) v.zone = 0;
        v.has_time = nv.date_has_time();
        break;
    case year:
        // Month and day are kept, and a day past the month's end carries. For example, 29-Feb-2020
        // with year 2021 gives 1-Mar-2021.
        v.n = day_number(int_arg(nv), m, d);
        break;
    // The day is kept and may carry. For example, 31-Jan-2021 set to month 2 gives 3-Mar-2021, and
    // month 13 gives January of the next year.
    case month: {
        std::int64_t new_year = y;
        std::int32_t new_month = 1;
        carry_month(new_year, int_arg(nv), new_month);
        v.n = day_number(new_year, new_month, d);
        break;
    }
    case day:
        // Counted from the 1st of the month. Day 0 gives the last day of the month before, and day
        // 32 of January gives 1 February.
        v.n = day_number(y, m, 1) - 1 + int_arg(nv);
        break;
    // Integer hours are taken modulo 16, so 17 gives +1:00 and -5 gives -5:00. On a date without
    // time this sets local midnight in the new zone.
    case zone: {
        std::uint32_t bits = 0;
        if (nv.is(TypeId::integer)) bits = zone_bits(nv.int_value() % 16 * 60);
        else if (nv.is(TypeId::time)) bits = zone_bits_of_time(nv.f64());
        else invalid_arg(nv);
        const double local = local_time(v);  // the wall-clock time stays
        v.zone = bits;
        set_local_time(v, local);
        break;
    }
    // none drops the time, and normalise() then zeroes time and zone. A time past 24:00 carries,
    // so 25:00 gives 1:00 of the next day.
    case time:
        if (nv.is(TypeId::none)) {
            v.has_time = false;
        } else if (nv.is(TypeId::time)) {
            if (!v.has_time) v.zone = 0;
            set_local_time(v, nv.f64());
        } else {
            invalid_arg(nv);
        }
        break;
    // Only seconds may be a float. The local time is edited as a time! through that type's own
    // path setter.
    case hour:
    case minute:
    case second: {
        // The local time's field changes, so that reading it back gives what was set.
        if (f == second ? !(nv.is(TypeId::integer) || nv.is(TypeId::float_)) : !nv.is(TypeId::integer))
            invalid_arg(nv);
        if (!v.has_time) v.zone = 0;
        Cell t{};
        time::make_at(t, local_time(v));
        Cell element{};
        element.reset(TypeId::integer);
        // Turns the date field number into the matching time! field by its offset from hour.
        element.set_int(f - hour + time::hour);
        Cell value = nv;
        registry::handler<Action::eval_path>(TypeId::time)(&t, &element, &value, PathStep{});
        set_local_time(v, t.f64());
        break;
    }
    case weekday:
        // Steps back to the Monday of the date's week (weekday 1), then forward k - 1 days. A
        // Wednesday set to 1 moves back two days, and 8 gives the next Monday.
        v.n = v.n - (weekday_of(v.n) - 1) + (int_arg(nv) - 1);
        break;
    case yearday:
        // Day 1 is 1 January. 0 gives 31 December of the year before.
        v.n = jan_1(v.n) + int_arg(nv) - 1;
        break;
    // Unlike zone, this keeps the instant and lets the wall-clock time shift.
    case timezone: {
        std::uint32_t bits = 0;
        if (nv.is(TypeId::integer)) bits = zone_bits(nv.int_value() % 16 * 60);
        else if (nv.is(TypeId::time)) bits = zone_bits_of_time(nv.f64());
        else invalid_arg(nv);
        if (v.has_time) v.zone = bits;  // the same instant; a date without time has none
        break;
    }
    case week: {
        const std::int64_t k = int_arg(nv);
        const std::int64_t j = jan_1(v.n);
        // k of 1 or less gives 1 January. Otherwise it gives the Sunday that starts week k: with
        // Jan 1 a Wednesday (j + 3 mod 7 = 3), k = 2 gives j + 4.
        v.n = k > 1 ? j + 7 * k - floor_mod(j + 3, 7) - 7 : j;
        break;
    }
    default: {  // isoweek
        const std::int64_t k = int_arg(nv);
        // Monday of ISO week k, counted from week 1 of the date's calendar year.
        v.n = iso_week_1(jan_1(v.n)) + 7 * (k - 1);
        break;
    }
    }
    normalise(v);
    store(cell, v);
}

// --- Text -------------------------------------------------------------------

std::int32_t append(NodeId out, const std::string& text) {
    // Returns the number of chars appended.
    string::append_nul_text(out, text.c_str());
    return static_cast<std::int32_t>(text.size());
}

[[noreturn]] void invalid_months() { runtime::raise_error(ErrorCategory::script, "invalid-months"); }

// Appends the first three characters of the month's name from system/locale/months.
std::int32_t append_month(NodeId out, std::int32_t month) {
    // Raises invalid-months when system/locale/months is missing, is not a block, holds fewer than
    // month entries, or has a non-string at that entry. At most three chars are taken, so a
    // shorter name gives fewer.
    Cell* months = system_object::field("locale/months");
    if (months == nullptr || !months->is(TypeId::block)) invalid_months();
    Cell list = *months;
    if (block::count_from_head(list) < month) invalid_months();
    Cell name = block::head_cell(list)[month - 1];
    if (!is_any_string_type(name.type())) invalid_months();
    const std::int32_t n = std::min(string::length_from_head(name), 3);
    const std::int32_t head = name.series_head();
    std::uint32_t chars[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < n; ++i) chars[i] = string::get_char_at_index(name, head + i);
    for (std::int32_t i = 0; i < n; ++i) string::append_char(out, chars[i]);
    return n;
}

// Writes d-Mon-yyyy, then /h:mm:ss and a +hh:mm zone when the date has a time. It returns part
// minus the count written.
std::int32_t form_text(const Cell& value, NodeId out, std::int32_t part) {
    const std::int32_t y = value.date_year();
    // A negative year uses "/" as the separator so its minus sign stays apart, for example
    // 15/Mar/-0044.
    const char* sep = y < 0 ? "/" : "-";
    std::int32_t n = append(out, std::to_string(value.date_day()) + sep);
    n += append_month(out, value.date_month());
    char year_text[16];
    const std::int32_t magnitude = std::abs(y);
    // Years below 100 in magnitude are padded to four digits (5 becomes 0005), while 250 stays
    // 250.
    std::snprintf(year_text, sizeof year_text, magnitude < 100 ? "%s%04d" : "%s%d", y < 0 ? "-" : "",
                  magnitude);
    n += append(out, std::string(sep) + year_text);
    if (value.date_has_time()) {
        n += append(out, "/");
        // The text keeps six digits of the seconds: the last instants of a
        // day must not round up to 24:00, which would not load back.
        n += -(time::form_hms(out, std::fmin(local_time(unpack(value)), 86399.9999), 0));
        const std::uint32_t z = value.date_zone();
        // Zone bits of 0 print no zone text at all.
        if (z != 0) {
            char zone_text[16];
            std::snprintf(zone_text, sizeof zone_text, "%c%02u:%02u", (z & 0x40) != 0 ? '-' : '+',
                          (z >> 2) & 0xF, (z & 3) * 15);
            n += append(out, zone_text);
        }
    }
    return part - n;
}

// --- make and to --------------------------------------------------------------

enum class SpecError { make, to };

// The error names the date! datatype and the rejected spec. make raises bad-make-arg and to raises
// bad-to-arg.
[[noreturn]] void bad_spec(SpecError kind, const Cell& spec) {
    const Cell type = datatype::of(TypeId::date);
    runtime::raise_error(ErrorCategory::script, kind == SpecError::make ? "bad-make-arg" : "bad-to-arg",
                         &type, &spec);
}

// A date from a block of day month year [time | hour minute second] [zone].
// Strict (make) rejects a date or time that normalising would change.
void from_block(Cell& out, Cell& spec, SpecError kind) {
    // At least day, month and year are needed.
    const std::int32_t count = block::count_from_head(spec);
    if (count < 3) bad_spec(kind, spec);
    const Cell* item = block::head_cell(spec);
    std::int64_t parts[3] = {0, 0, 0};
    std::int64_t hours = 0, minutes = 0, zone_hours = 0, zone_minutes = 0;
    double seconds = 0.0, clock = 0.0, zone_time = 0.0;
    bool fields_given = false, zone_given = false, zone_as_time = false;
    // States 0-2 read day, month and year. State 3 takes an hour (to 8) or a time (to 4). 8 and 9
    // read minute and second. 4 and 10 read a zone as a time or as hours, and 6 and 12 read zone
    // minutes. The block may end in any state.
    int state = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const Cell& c = item[i];
        const bool integer = c.is(TypeId::integer);
        const bool a_time = c.is(TypeId::time);
        const std::int64_t k = integer ? c.int_value() : 0;
        switch (state) {
        case 0: case 1: case 2:
            if (!integer) bad_spec(kind, spec);
            parts[state] = k;
            state += 1;
            break;
        case 3:
            if (integer) { hours = k; fields_given = true; state = 8; }
            else if (a_time) { clock = c.f64(); state = 4; }
            else bad_spec(kind, spec);
            break;
        case 4: case 10:
            zone_given = true;
            if (integer) { zone_hours = k; state = state == 4 ? 6 : 12; }
            else if (a_time) { zone_time = c.f64(); zone_as_time = true; state = state == 4 ? 5 : 11; }
            else bad_spec(kind, spec);
            break;
        case 6: case 12:
            if (!integer) bad_spec(kind, spec);
            zone_minutes = k;
            state += 1;
            break;
        case 8:
            if (!integer) bad_spec(kind, spec);
            minutes = k;
            state = 9;
            break;
        case 9:
            if (integer) seconds = static_cast<double>(k);
            else if (c.is(TypeId::float_) && std::isfinite(c.f64())) seconds = c.f64();
            else bad_spec(kind, spec);
            state = 10;
            break;
        default:  // 5, 7, 11, 13: complete
            bad_spec(kind, spec);
        }
    }
    std::int64_t day_part = parts[0], year_part = parts[2];
    // A first number above 99 that is larger than the third means year-first order. For example,
    // 2024 5 17 is read as 17 May 2024.
    if (parts[0] > 99 && parts[2] < parts[0]) std::swap(day_part, year_part);
    if (year_part < min_year || year_part > max_year) bad_spec(kind, spec);
    // From separate fields, 1 30 15.5 gives 5415.5 seconds.
    if (fields_given) clock = static_cast<double>(hours) * 3600 + static_cast<double>(minutes) * 60 + seconds;
    std::int32_t zone_offset = 0;  // minutes east
    if (zone_given) {
        if (zone_as_time) {
            const double magnitude = std::fabs(zone_time);
            // A zone time must be under 16 hours. Its minutes are floored, so -5:30 gives -330.
            if (magnitude >= 16 * 3600.0) bad_spec(kind, spec);
            const auto total = static_cast<std::int32_t>(std::floor(magnitude / 60.0));
            zone_offset = zone_time < 0 ? -total : total;
        } else {
            // The zone minutes are later rounded down to quarters by zone_bits, so 5 50 gives
            // +5:45.
            if (zone_hours < -15 || zone_hours > 15 || zone_minutes < 0 || zone_minutes > 59)
                bad_spec(kind, spec);
            const auto total = static_cast<std::int32_t>(std::llabs(zone_hours) * 60 + zone_minutes);
            zone_offset = zone_hours < 0 ? -total : total;
        }
    }
    std::int64_t y = year_part;
    std::int32_t month_ = 1;
    carry_month(y, parts[1], month_);
    Value v;
    // The day is counted from the 1st of the carried month. Day 0 and months outside 1-12 are
    // accepted here, and only make rejects them below.
    v.n = day_number(y, month_, 1) - 1 + day_part;
    // Any item past the year makes the date carry a time, 0:00 when no clock was set.
    v.has_time = count > 3;
    v.time = clock;
    // Bounds the clock before normalise() so the day carry stays small.
    if (!std::isfinite(v.time) || std::fabs(v.time) > 1e12) bad_spec(kind, spec);
    // The zone is still 0 here, so the local clock carries into days directly.
    normalise(v);
    if (!in_range(v.n)) bad_spec(kind, spec);
    // make accepts only what needs no carrying. For example, 31 2 2021 becomes 3-Mar, which fails
    // here, and so does an hour of 24 or more. to keeps the carried result.
    if (kind == SpecError::make) {
        std::int32_t ny = 0, nm = 0, nd = 0;
        from_day_number(v.n, ny, nm, nd);
        const double h = std::trunc(clock / 3600.0);
        if (ny != year_part || nm != parts[1] || nd != day_part ||
            (v.has_time && (h < 0 || h > 23)) ||
            (fields_given && time::get_minutes(clock) != minutes))
            bad_spec(kind, spec);
    }
    // The zone is applied only now. The normalised clock is treated as local time and converted to
    // stored time with the chosen offset.
    if (v.has_time) {
        const double local = v.time;
        v.zone = zone_bits(zone_offset);
        v.time = local - zone_seconds(v.zone);
        normalise(v);
    }
    if (!in_range(v.n)) bad_spec(kind, spec);
    store(out, v);
}

// Shared by make and to. A date spec is copied with its new-line flag cleared. Blocks, parens and
// hashes are parsed by from_block.
Cell* make_or_to(Cell* proto, Cell* spec, SpecError kind) {
    switch (spec->type()) {
    case TypeId::date:
        *proto = *spec;
        proto->set_new_line(false);
        return proto;
    case TypeId::block:
    case TypeId::paren:
    case TypeId::hash: {
        Cell result{};
        from_block(result, *spec, kind);
        result.keep_only_flags(0);
        *proto = result;
        return proto;
    }
    case TypeId::integer:
        // Worked case: 86400 carries one day through normalise(), giving 2-Jan-1970/0:00 with zone
        // 0.
        if (kind == SpecError::to) {  // seconds since 1-Jan-1970 UTC
            Value v;
            v.n = day_number(1970, 1, 1);
            v.time = spec->int_value();
            v.has_time = true;
            normalise(v);
            Cell result{};
            store(result, v);
            result.keep_only_flags(0);
            *proto = result;
            return proto;
        }
        // make takes no integer, so it falls to bad_spec.
        [[fallthrough]];
    default:
        bad_spec(kind, *spec);
    }
}

// --- Handlers -------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, TypeId) { return make_or_to(proto, spec, SpecError::make); }

// The seed refinement seeds from the packed date word plus the whole seconds of the stored time,
// and leaves the value unset. A non-finite or large time counts as 0.
Cell* random(Cell* value, const RandomRefinements& how) {
    const Value v0 = unpack(*value);
    if (how.seed) {
        const double t = std::trunc(value->f64());
        const auto whole = std::isfinite(t) && std::fabs(t) < 4e9 ? static_cast<std::int64_t>(t) : 0;
        random::seed(value->date_word() + static_cast<std::uint32_t>(whole));
        value->reset(TypeId::unset);
        return value;
    }
    Value v = v0;
    const auto limit = static_cast<std::int32_t>(v.n);  // day numbers of dates fit 32 bits
    // The date's own day number is the bound of the draw, and the drawn value minus one becomes
    // the new day number.
    v.n = random::in_range(how.secure, limit) - 1;
    if (v.has_time) {
        // Any 7-bit zone may be drawn, including west zones and quarter hours.
        v.zone = random::draw(how.secure) & 0x7F;
        const double r1 = random::draw(how.secure);
        double x = 0.0;
        if (how.secure) x = (random::draw(true) + r1 / 2147483647.0) * 3600.0 / 2147483648.0;
        else x = r1 / 2147483647.0 * 3600.0;
        // x lies in [0, 3600), so local time falls in 24-second steps and is capped at 86376.
        const double local = std::fmin(std::floor(x) * 24.0, seconds_per_day - 24.0);
        v.time = local - zone_seconds(v.zone);
        normalise(v);
    }
    // The drawn time and zone stay when the day falls back.
    if (!in_range(v.n)) v.n = v0.n;  // a negative day count draws below the smallest year
    store(*value, v);
    return value;
}

Cell* to(Cell* proto, Cell* spec, TypeId) { return make_or_to(proto, spec, SpecError::to); }

// form and mold write the same text. The mold options are not used.
std::int32_t form(Cell* value, NodeId out, Cell*, std::int32_t part) {
    return form_text(*value, out, part);
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions, Cell*, std::int32_t part, std::int32_t) {
    return form_text(*value, out, part);
}

// An unknown field raises invalid-path, naming the path when the step carries one and otherwise
// the value.
Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    const std::int32_t f = element_field(*element);
    if (f == 0) {
        const Cell path = step.path != nullptr ? *step.path : *value;
        runtime::raise_error(ErrorCategory::script, "invalid-path", &path, element);
    }
    // A get returns path_result, whose contents the next path get overwrites.
    if (new_value == nullptr) {
        get_field(*value, f, path_result);
        return &path_result;
    }
    // A set edits the date in place, reports the change to its owner when the step has one, and
    // returns the new value.
    set_field(*value, f, *new_value);
    if (step.owner) ownership::report_cell_change(step.parent, value);
    return new_value;
}

// Dates compare as instants: day difference and stored time together, so that
// one moment written in two zones is one value.
std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(TypeId::date)) return not_comparable;
    // same compares the packed word and both halves of the stored time. The same instant written
    // in two zones is therefore not the same.
    if (op == CompareOp::same)
        return value1->date_word() == value2->date_word() && value1->f64_low() == value2->f64_low() &&
                       value1->f64_high() == value2->f64_high() ? 0 : 1;
    const Value a = unpack(*value1);
    const Value b = unpack(*value2);
    // The stored time is UTC from the start of the local day, so the instant is n * 86400 + time.
    // The day difference is taken first to keep the numbers small.
    const double t1 = a.time + static_cast<double>(a.n - b.n) * seconds_per_day;
    const double t2 = b.time;
    const bool equal = float_::near_equal(t1, t2);
    // Equality tests return 0 or 1. Ordering returns -1, 0 or 1, and near-equal instants order as
    // equal too.
    if (is_equality(op)) return equal ? 0 : 1;
    if (equal) return 0;
    return t1 < t2 ? -1 : 1;
}

// An unknown index raises out-of-range. The date is copied before its cell is overwritten by the
// field value.
Cell* pick(Cell* value, Cell* index) {
    const std::int32_t f = element_field(*index);
    if (f == 0) runtime::raise_error(ErrorCategory::script, "out-of-range", index);
    const Cell date = *value;
    get_field(date, f, *value);
    return value;
}

}  // namespace

// --- Calendar -----------------------------------------------------------------------

std::int64_t day_number(std::int64_t year, std::int32_t month, std::int64_t day) {
    // January and February count as months 10 and 11 of the year before. (306m + 5) / 10 is the
    // number of days from 1 March to month m, for example 31 for April and 61 for May. Month must
    // be 1-12, while the day may run past the month's end.
    const std::int64_t m = (month + 9) % 12;  // March is 0
    const std::int64_t y = year - m / 10;
    return march_year_start(y) + (306 * m + 5) / 10 + (day - 1);
}

void from_day_number(std::int64_t n, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
    // Estimates the March-based year from the mean year of 365.2425 days. If the estimate starts
    // after n, r comes out negative and the year is stepped back once.
    auto y = static_cast<std::int64_t>(std::floor((10000.0 * static_cast<double>(n) + 14780.0) / 3652425.0));
    std::int64_t r = n - march_year_start(y);
    if (r < 0) {
        --y;
        r = n - march_year_start(y);
    }
    // Month index counted from March. For example, n = 730485 gives y = 2000 and r = 0, hence mi =
    // 0, which is 1-Mar-2000.
    const std::int64_t mi = (100 * r + 52) / 3060;
    month = static_cast<std::int32_t>((mi + 2) % 12 + 1);
    // Indices 10 and 11 (January and February) fall in the next calendar year.
    year = static_cast<std::int32_t>(y + (mi + 2) / 12);
    day = static_cast<std::int32_t>(r - (306 * mi + 5) / 10 + 1);
}

bool leap_year_q(std::int32_t year) {
    // Gregorian rule. The remainder tests hold for negative years too, so year -4 is a leap year.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Returns 0 for any month outside 1-12.
std::int32_t month_length(std::int32_t year, std::int32_t month) {
    static constexpr std::int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap_year_q(year)) return 29;
    return month >= 1 && month <= 12 ? days[month - 1] : 0;
}

// 1 is Monday and 7 is Sunday. Day 0 (1 March of year 0) gives 3, a Wednesday, like 1-Mar-2000,
// because the 400-year cycle repeats.
std::int32_t weekday_of(std::int64_t n) { return static_cast<std::int32_t>(floor_mod(n + 2, 7) + 1); }

// --- Services -------------------------------------------------------------------------

void make_at(Cell& cell, std::int32_t year, std::int32_t month, std::int32_t day,
             double local_seconds, std::int32_t zone_minutes, bool has_time) {
    // The zone is clamped to ±15:45 before packing. A date without time ignores local_seconds and
    // zone_minutes.
    Value v;
    v.n = day_number(year, month, day);
    v.has_time = has_time;
    if (has_time) {
        if (zone_minutes > max_zone_minutes) zone_minutes = max_zone_minutes;
        if (zone_minutes < -max_zone_minutes) zone_minutes = -max_zone_minutes;
        v.zone = zone_bits(zone_minutes);
        v.time = local_seconds - zone_seconds(v.zone);
    }
    normalise(v);
    cell.reset(TypeId::date);
    store(cell, v);
}

void make_at_from_parts(Cell& cell, std::int32_t year, std::int32_t month, std::int32_t day,
                        std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
                        std::int32_t nanoseconds) {
    // Builds a UTC time of day, with nanoseconds as the fraction of the second.
    const double t = hours * 3600.0 + minutes * 60.0 + seconds + nanoseconds * 1e-9;
    make_at(cell, year, month, day, t, 0, true);
}

// Validates a packed word and a stored time before taking them. It returns false, leaving the cell
// untouched, on a bad month or day, a local time outside [0, 86400), or a date without time that
// has a non-zero time or zone.
bool make_from_packed(Cell& cell, std::uint32_t word, double time) {
    Cell c{};
    c.reset(TypeId::date);
    c.set_date(0, 1, 1, false, 0);
    c.set_date_word(word);
    const std::int32_t m = c.date_month();
    const std::int32_t d = c.date_day();
    if (m < 1 || m > 12 || d < 1 || d > month_length(c.date_year(), m)) return false;
    if (c.date_has_time()) {
        const double local = time + zone_seconds(c.date_zone());
        if (!(local >= 0.0 && local < seconds_per_day)) return false;  // also NaN
    } else if (time != 0.0 || c.date_zone() != 0) {
        return false;
    }
    c.set_f64(time);
    cell = c;
    return true;
}

// Reads the wall clock and builds the date from the broken-down time and its UTC offset. The
// offset is 0 with utc.
void now(Cell& cell, bool utc, bool precise) {
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    std::tm parts{};
    long offset = 0;
    if (utc) {
        ::gmtime_r(&clock.tv_sec, &parts);
    } else {
        ::tzset();  // TZ may have changed since the last call (set-env)
        ::localtime_r(&clock.tv_sec, &parts);
        offset = parts.tm_gmtoff;
    }
    // A leap second of 60 is capped at 59.
    double local = parts.tm_hour * 3600.0 + parts.tm_min * 60.0 + std::min(parts.tm_sec, 59);
    // The nanoseconds are truncated to 100 ns steps.
    if (precise) local += static_cast<double>(clock.tv_nsec / 100) / 1e7;  // 100 ns steps
    make_at(cell, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, local,
            static_cast<std::int32_t>(offset / 60), true);
}

// year, month and day come straight from the packed fields. The others are read from the unpacked
// value and its local time.
void get_field(const Cell& date, std::int32_t f, Cell& out) {
    const Cell d = date;  // out may be date itself
    if (f == year || f == month || f == day) {
        out.reset(TypeId::integer);
        out.set_int(f == year ? d.date_year() : f == month ? d.date_month() : d.date_day());
        return;
    }
    const Value v = unpack(d);
    switch (f) {
    case date_only:
        out.reset(TypeId::date);
        out.set_date(d.date_year(), d.date_month(), d.date_day(), false, 0);
        out.set_f64(0.0);
        return;
    case zone:
    case timezone:
        // zone and timezone both give the offset as a time! value, and none for a date without
        // time.
        if (!v.has_time) return none::make_at(out);
        out.reset(TypeId::time);
        out.set_f64(zone_seconds(v.zone));
        return;
    case time:
        if (!v.has_time) return none::make_at(out);
        out.reset(TypeId::time);
        out.set_f64(local_time(v));
        return;
    case second:
        out.reset(TypeId::float_);
        // A float in [0, 60) of the local time. A date without time gives 0.0.
        out.set_f64(std::fmod(local_time(v), 60.0));
        return;
    default:
        break;
    }
    std::int64_t r = 0;
    switch (f) {
    // Hours are truncated from local time, so 23:59:59.9 gives 23.
    case hour: r = static_cast<std::int64_t>(local_time(v) / 3600.0); break;
    case minute: r = time::get_minutes(local_time(v)); break;
    case weekday: r = weekday_of(v.n); break;
    case yearday: r = v.n - jan_1(v.n) + 1; break;
    case week: r = week_of_year(v.n); break;
    default: r = iso_week(v.n); break;
    }
    out.reset(TypeId::integer);
    out.set_int(static_cast<std::int32_t>(r));
}

// Returns false and leaves out unchanged when the element names no field.
bool component(const Cell& value, const Cell& element, Cell& out) {
    const std::int32_t f = element_field(element);
    if (f == 0) return false;
    get_field(value, f, out);
    return true;
}

// Seconds from date2 to date1 as instants. For example, 2-Jan/0:00 minus 1-Jan/12:00, both UTC,
// gives 43200.
double difference(const Cell& date1, const Cell& date2) {
    const Value a = unpack(date1);
    const Value b = unpack(date2);
    return static_cast<double>(a.n - b.n) * seconds_per_day + (a.time - b.time);
}

std::int64_t to_unix_seconds(const Cell& date) {
    const Value v = unpack(date);
    // floor(x + 0.5) rounds halves up, so 0.5 gives 1 and -0.5 gives 0.
    return (v.n - day_number(1970, 1, 1)) * 86400 + static_cast<std::int64_t>(std::floor(v.time + 0.5));  // half up, also before midnight UTC
}

namespace {

// Raises not-related with the action's word and the date! datatype.
[[noreturn]] void not_related(const char* action) {
    Cell word{};
    word::make_kind_at(TypeId::word, action, word);
    const Cell type = datatype::of(TypeId::date);
    runtime::raise_error(ErrorCategory::script, "not-related", &word, &type);
}

// Moves the date in cell on by days (the time unchanged: nothing to
// carry); false, cell unchanged, when that leaves the years a date holds.
bool add_days(Cell& cell, std::int64_t days) {
    // The stored time counts from the local day's start, so moving n alone keeps the time of day.
    Value v = unpack(cell);
    v.n += days;
    if (!in_range(v.n)) return false;
    store(cell, v);
    return true;
}

// An integer moves the date by days. A time moves the stored time and may carry days. A date may
// only be subtracted, and that gives whole days.
Cell* math(Cell* value1, Cell* value2, bool minus) {
    if (value2->is(TypeId::integer)) {
        const std::int64_t days = value2->int_value();
        if (!add_days(*value1, minus ? -days : days)) type_limit();
        return value1;
    }
    Value v = unpack(*value1);
    switch (value2->type()) {
    case TypeId::time: {
        const double seconds = value2->f64();
        // A date without time starts at 0:00 UTC, so 1-Jan + 1:30 gives 1-Jan/1:30.
        if (!v.has_time) v.zone = 0;
        v.has_time = true;
        v.time += minus ? -seconds : seconds;
        break;
    }
    case TypeId::date: {
        if (!minus) not_related("add");
        Value diff;
        diff.n = v.n - day_number(value2->date_year(), value2->date_month(), value2->date_day());
        diff.time = v.time - value2->f64();
        diff.zone = v.zone;
        diff.has_time = true;
        // The time difference is carried into days with value1's zone offset included. For
        // example, 2-Jan/1:00 minus 1-Jan/23:00 at zone 0 gives 0 days.
        normalise(diff);
        value1->reset(TypeId::integer);
        value1->set_int(static_cast<std::int32_t>(diff.n));
        return value1;
    }
    default: {
        const Cell type = datatype::of(value2->type());
        // Raises invalid-type, naming the type of value2.
        runtime::raise_error(ErrorCategory::script, "invalid-type", &type);
    }
    }
    normalise(v);
    store(*value1, v);
    return value1;
}

// A number's maths with a date, the date first: only add.
Cell* number_route(Cell* left, Cell* right, float_::MathOp op) {
    static constexpr const char* names[] = {"add", "subtract", "multiply", "divide", "remainder",
                                            "or~", "and~", "xor~"};
    const auto i = static_cast<std::size_t>(op);
    // Any other operation raises not-related. The name comes from the table, or is add when op
    // lies past it.
    if (op != float_::MathOp::add) not_related(i < std::size(names) ? names[i] : "add");
    return math(left, right, false);
}

}  // namespace

Cell* add(Cell* value1, Cell* value2) { return math(value1, value2, false); }

// Handles date ± integer and integer + date. It returns false, leaving left unchanged, for any
// other pairing or when the result leaves the supported years.
bool math_exact(Cell* left, const Cell& right, float_::MathOp op) {
    const bool minus = op == float_::MathOp::subtract;
    if (left->is(TypeId::date) && right.is(TypeId::integer) && (minus || op == float_::MathOp::add))
        return add_days(*left, minus ? -std::int64_t{right.int_value()} : right.int_value());
    if (!left->is(TypeId::integer) || !right.is(TypeId::date) || op != float_::MathOp::add) return false;
    Cell date = right;  // float!'s route hands the date over first
    if (!add_days(date, left->int_value())) return false;
    *left = date;
    return true;
}

Cell* subtract(Cell* value1, Cell* value2) { return math(value1, value2, true); }

void init() {
    static constexpr registry::Registration r{
        TypeId::date, registry::table({
            {Action::make, make},
            {Action::random, random},
            {Action::to, to},
            {Action::form, form},
            {Action::mold, mold},
            {Action::eval_path, eval_path},
            {Action::compare, compare},
            {Action::add, add},
            {Action::subtract, subtract},
            {Action::pick, pick},  // ORDER ACTIONS
        })};
    registry::register_type(r);
    // Float maths with a date as the first operand is passed on to number_route.
    float_::set_math_route(TypeId::date, number_route);
}

}  // namespace kiv::date
