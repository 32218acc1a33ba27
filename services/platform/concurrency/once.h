// A run-once guard whose result every caller gets: the first call runs the function, later and concurrent
// calls wait until it has finished and receive the same result.
//
//   platform::Once<Config> config;
//   const platform::Result<Config>& c = config.Do([&] { return Load(path); });
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "platform/error.h"

namespace platform {

template <class T = void>
class Once {
 public:
  // Runs fn() -> Result<T> on the first call only; a failure is kept like a success and never retried.
  template <class F>
  const Result<T>& Do(F&& fn) {
    std::call_once(flag_, [&] { result_.emplace(std::invoke(std::forward<F>(fn))); });
    return *result_;
  }

 private:
  std::once_flag flag_;
  std::optional<Result<T>> result_;
};

}  // namespace platform
