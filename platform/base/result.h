#pragma once

// Failure is a value: every fallible call answers Result<T, E>, where E is the module's own
// error type (an enum class of causes plus an optional detail for the log).
#include <tl/expected.hpp>

namespace tev {

template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
[[nodiscard]] constexpr tl::unexpected<E> fail(E error) {
  return tl::unexpected<E>(std::move(error));
}

}  // namespace tev
