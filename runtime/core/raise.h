// Raising language errors from runtime code. An error is named by its
// category and its id word ("no-memory", "out-of-range"); the catalogue gives
// its number and message. The error leaves through one path and never returns.
#pragma once

#include "runtime/core/cell.h"

#include <cxxabi.h>
#include <type_traits>
#include <typeinfo>

namespace kiv {

// ORDER ERROR-CATEGORIES: the category's index times 100 is its code base.
enum class ErrorCategory : std::uint8_t {
    throw_ = 0, note, syntax, script, math, access, reserved1, reserved2, user, internal,
};

// What travels while the error unwinds: the error! value, and the category,
// id word and argument cells it was raised with. error has no type when no
// error! could be built (no catalogue yet, or memory exhausted while building).
// Nothing to destroy: the frames that raise it need no clean-up of it, and an
// unwind stops at no landing pad of theirs to resume from (each costs a walk
// of the frames again).
struct LanguageError {
    ErrorCategory category;
    const char* id;             // a static spelling ("" for an error raised as a value)
    Cell args[3];
    int arg_count;
    Cell error{};               // the error! value
};
static_assert(std::is_trivially_destructible_v<LanguageError>);

// A LanguageError whose receiver takes it as a pending exit: a try whose
// frame, and every frame above it, polls. The evaluator's block entries
// catch it and let it go on as they let a break go on, so the unwinder walks
// only the frames up to the nearest entry; any other catch site takes it as
// the LanguageError it is.
struct PendingError : LanguageError {};

namespace runtime {

// An error made ready to leave: its exception object (a LanguageError, or a
// PendingError when its route says so) and that object's type.
struct Raised {
    void* object;
    std::type_info* type;
};
// The error (category, id) with up to three arguments: its error! value built
// from the catalogue, routed, and put in an exception object. raise_error's.
Raised raised_error(ErrorCategory category, const char* id, const Cell* arg1, const Cell* arg2,
                    const Cell* arg3);
// The same for an error! value that already exists.
Raised raised_error_value(const Cell& error);

// Raises the error (category, id) with up to three arguments: builds its
// error! value from the catalogue and throws it. The throw is made from the
// raiser's own frame: every frame between it and its catch site costs the
// unwinder a walk, twice.
[[noreturn, gnu::always_inline]] inline void raise_error(ErrorCategory category, const char* id,
                                                        const Cell* arg1 = nullptr, const Cell* arg2 = nullptr,
                                                        const Cell* arg3 = nullptr) {
    const Raised r = raised_error(category, id, arg1, arg2, arg3);
    abi::__cxa_throw(r.object, r.type, nullptr);  // trivially destructible: no destructor to give
}
// Throws an error! value that already exists (`do` of an error, cause-error).
[[noreturn, gnu::always_inline]] inline void raise_error_value(const Cell& error) {
    const Raised r = raised_error_value(error);
    abi::__cxa_throw(r.object, r.type, nullptr);
}

// The evaluator's end of the raise path (stack::route_error): annotates the
// error and unwinds the stacks to its receiver; the raise then throws e, as
// a PendingError when the route returns true. Until the stacks exist it is
// null and errors are thrown to C++ callers as they are.
using ErrorRoute = bool (*)(LanguageError& e);
void set_error_route(ErrorRoute route);

// How error! values are made: the error! module installs its builder once the
// catalogue is loaded. Until then errors leave without a value. The core
// knows error! only through this record.
struct ErrorBuilder {
    // Builds the error! value of (category, id) with its arguments into out.
    void (*build)(Cell& out, ErrorCategory category, const char* id,
                  const Cell* arg1, const Cell* arg2, const Cell* arg3);
    // The category index of an error! value, or -1 when it names none.
    std::int32_t (*category_of)(const Cell& error);
};
void set_error_builder(const ErrorBuilder* builder);

// The error! cell of the last error raised, kept alive for the catch site
// (marked by the collector until the next raise).
const Cell& last_error();

}  // namespace runtime
}  // namespace kiv
