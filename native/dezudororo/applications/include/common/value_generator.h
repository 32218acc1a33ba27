// A value computed once on demand. The lazy generator calls its function at the first Get and keeps the
// result; a failure is kept instead and thrown again by every later Get, never retried.
//
//   AppBackup::LazyValueGenerator<int> answer([] { return 42; });
//   answer.Get();  // computes
//   answer.Get();  // the kept value
#pragma once

#include <functional>
#include <new>
#include <utility>

#include "common/error.h"

namespace AppBackup {

template <typename T>
class ValueGenerator {
 public:
  virtual ~ValueGenerator() = default;
  virtual T Get() = 0;

 protected:
  virtual T Generate() = 0;
};

template <typename T>
class LazyValueGeneratorBase : public ValueGenerator<T> {
 public:
  T Get() override {
    if (error_) throw error_;
    if (!generated_) {
      try {
        value_ = this->Generate();
      } catch (const Common::Error& error) {
        error_ = error;
        throw;
      } catch (const std::bad_alloc&) {
        error_ = Common::Error(&Common::NoMemoryErrorRecord.base);
        throw error_;
      }
      generated_ = true;
    }
    return value_;
  }

 private:
  bool generated_ = false;
  T value_{};
  Common::Error error_;
};

template <typename T>
class LazyValueGenerator final : public LazyValueGeneratorBase<T> {
 public:
  explicit LazyValueGenerator(std::function<T()> function) : function_(std::move(function)) {}

 protected:
  // An empty function throws std::bad_function_call.
  T Generate() override { return function_(); }

 private:
  std::function<T()> function_;
};

}  // namespace AppBackup
