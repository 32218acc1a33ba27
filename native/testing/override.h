// Test helper: a seam replaced for one scope. Override<T> sets a variable (a function pointer, a table of
// calls, an instance pointer) to a test's value and puts the earlier value back in its destructor, also when
// the test fails half-way. SetOverride<T> does the same for a seam behind a setter that returns the value it
// replaced. testing/layer_scope.h does the same for the core's NT call layer.
//
//   native_testing::Override pause(Common::detail::g_pause, [](DWORD) {});
//   native_testing::SetOverride capture(Common::SetAssertEventHandler, Capture);
#pragma once

#include <utility>

namespace native_testing {

template <typename T>
class Override {
 public:
  template <typename U>
  Override(T& slot, U&& value) : slot_(slot), saved_(std::exchange(slot, std::forward<U>(value))) {}
  // Keeps the value only, for a test that changes parts of it (entries of a table).
  explicit Override(T& slot) : slot_(slot), saved_(slot) {}
  ~Override() { slot_ = std::move(saved_); }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

  // The value the scope replaced.
  const T& saved() const { return saved_; }

 private:
  T& slot_;
  T saved_;
};

template <typename T, typename U>
Override(T&, U&&) -> Override<T>;
template <typename T>
Override(T&) -> Override<T>;

template <typename T>
class SetOverride {
 public:
  template <typename U>
  SetOverride(T (*set)(T), U&& value) : set_(set), saved_(set(std::forward<U>(value))) {}
  ~SetOverride() { set_(saved_); }
  SetOverride(const SetOverride&) = delete;
  SetOverride& operator=(const SetOverride&) = delete;

  // The value the scope replaced.
  const T& saved() const { return saved_; }

 private:
  T (*set_)(T);
  T saved_;
};

template <typename T, typename U>
SetOverride(T (*)(T), U&&) -> SetOverride<T>;

}  // namespace native_testing
