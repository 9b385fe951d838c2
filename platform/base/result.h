#pragma once

// Errors are values. g++ 12 has no std::expected in C++20, so tl::expected stands in; these
// few lines are the only place that knows.

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace platform {

enum class ErrorCode {
    InvalidInput,
    NotFound,
    Io,
    Unavailable,
    Refused,
    Internal,
};

struct Error {
    ErrorCode code = ErrorCode::Internal;
    std::string message;
};

template <class T> using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(ErrorCode code, std::string message) {
    return tl::unexpected<Error>(Error{code, std::move(message)});
}

} // namespace platform
