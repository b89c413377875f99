#pragma once

#include <asio/awaitable.hpp>

namespace tev::runtime {

// A coroutine task of the run time. Write tasks as functions taking their inputs by value; a
// lambda coroutine's captures die with the lambda object, before the task ends.
//
// g++ 12 destroys a capturing lambda written inside a co_await expression twice (a captured
// shared_ptr or executor is released twice). Bind such an awaitable to a local first:
//   auto wait = runtime.spawn_blocking([state] { ... });
//   auto result = co_await std::move(wait);
template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace tev::runtime
