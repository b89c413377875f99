#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.h"

namespace TevAudio {

// The module's error value. `code` is a snake_case word naming the kind of failure
// ("dir_error", "write_failed", "internal", ...); callers switch on it, and event messages
// carry the text form "<code>: <message>".
struct TevError {
  std::string code;
  std::string message;

  [[nodiscard]] std::string text() const { return code + ": " + message; }
  friend bool operator==(const TevError&, const TevError&) = default;
};

template <class T>
using TevResult = tev::Result<T, TevError>;

[[nodiscard]] inline tl::unexpected<TevError> tevFail(std::string code, std::string message) {
  return tev::fail(TevError{std::move(code), std::move(message)});
}

// "OSStatus <n> '<four chars>'" when all four bytes are printable ASCII, else "OSStatus <n>".
// Kept for status codes that pack four characters; the Linux sound server's codes are plain
// numbers and get the short form.
[[nodiscard]] std::string osStatusText(int32_t status);

// Makes sure `dir` is a directory. Creates it (and missing parents) with mode 0700 when absent;
// with EnforceMode::on an existing directory is set to 0700 too. Something else at the path is
// "dir_error" "<path> exists and is not a directory"; a creation failure is "dir_error"
// "cannot create <path>: <reason>". A failing chmod is ignored.
enum class EnforceMode { off, on };
[[nodiscard]] TevResult<void> ensureDirectory(const std::filesystem::path& dir, EnforceMode mode);

// True when `dir` is a directory this process may write into and search.
[[nodiscard]] bool isDirectory(const std::filesystem::path& dir);

// Text of a caught exception: "<type>: <what>" ("(no reason)" for an empty what()), or
// "unknown C++ exception" when the object is not a std::exception.
[[nodiscard]] std::string describeException(std::exception_ptr error);

// Runs one call that may throw (a library call, an allocation) and turns an escaped exception
// into TevError "cpp_exception" "<step>: <description>". Errors the body returns pass through
// unchanged. `body` returns TevResult<T>.
template <class Body>
[[nodiscard]] auto catchingExceptions(std::string_view step, Body&& body) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return tevFail("cpp_exception",
                   std::string(step) + ": " + describeException(std::current_exception()));
  }
}

}  // namespace TevAudio
