// Contexts: cancellation, an optional deadline and typed values, passed first wherever work can be abandoned.
//
// A context is a cheap handle; copies share state. Cancelling a context cancels every context derived from
// it; a deadline cancels it with ErrDeadlineExceeded when it passes. Values are looked up by typed keys:
//
//   inline const platform::ContextKey<RequestInfo> kRequestInfo{"request-info"};
//   auto ctx2 = platform::WithValue(ctx, kRequestInfo, info);
//   if (const RequestInfo* info = ctx2.Value(kRequestInfo)) ...
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/duration.h"
#include "platform/error.h"

namespace platform {

// "context canceled" and "context deadline exceeded".
extern const Error& ErrCanceled;
extern const Error& ErrDeadlineExceeded;

template <class T>
struct ContextKey {
  const char* name;
};

namespace context_detail {
struct CancelState;
struct ValueNode;
}  // namespace context_detail

// Unregisters a done-callback when it goes out of scope (or at Reset).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(std::weak_ptr<context_detail::CancelState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  DoneRegistration(DoneRegistration&& other) noexcept { *this = std::move(other); }
  DoneRegistration& operator=(DoneRegistration&& other) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration() { Reset(); }
  // Unregisters; returns true when the callback had not run yet (and now never will).
  bool Reset();

 private:
  std::weak_ptr<context_detail::CancelState> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never cancelled, no deadline, no values.
  static Context Background();

  bool Done() const;
  // Whether the context can ever be done (Background and WithoutCancel contexts cannot).
  bool CanEnd() const { return cancel_ != nullptr; }
  // ErrCanceled or ErrDeadlineExceeded once done, else nothing.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done.
  void Wait() const;
  // Blocks until the context is done or the time has passed; returns Done().
  bool WaitFor(Duration d) const;

  // Runs fn once when the context is done (at once, on this thread, when it already is). fn runs on the
  // thread that cancels and must not block.
  DoneRegistration OnDone(std::function<void()> fn) const;

  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

 private:
  friend struct ContextAccess;
  const void* FindValue(const void* key) const;

  std::shared_ptr<context_detail::CancelState> cancel_;
  std::shared_ptr<const context_detail::ValueNode> values_;
};

// Cancels its context (with ErrCanceled) when called; later calls do nothing. Copies share the context.
class CancelFunc {
 public:
  CancelFunc() = default;
  explicit CancelFunc(std::shared_ptr<context_detail::CancelState> state) : state_(std::move(state)) {}
  void operator()() const;

 private:
  std::shared_ptr<context_detail::CancelState> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
// The parent's values without its cancellation or deadline: for work that must finish on its own.
Context WithoutCancel(const Context& parent);
// The parent's cancellation and deadline without its values.
Context WithoutValues(const Context& parent);

namespace context_detail {
struct ValueNode {
  std::shared_ptr<const ValueNode> parent;
  const void* key;
  const void* value;  // the held value of the node below
};

// A node and its value in one allocation.
template <class T>
struct ValueNodeOf final : ValueNode {
  ValueNodeOf(std::shared_ptr<const ValueNode> parent, const void* key, T v)
      : ValueNode{std::move(parent), key, nullptr}, held(std::move(v)) {
    value = &held;
  }
  T held;
};
}  // namespace context_detail

struct ContextAccess {
  template <class T>
  static Context WithValueNode(const Context& parent, const void* key, T value) {
    Context ctx = parent;
    ctx.values_ = std::make_shared<const context_detail::ValueNodeOf<T>>(parent.values_, key, std::move(value));
    return ctx;
  }
  static std::pair<Context, CancelFunc> Derive(const Context& parent,
                                               std::optional<Context::Clock::time_point> deadline);
  static Context Detach(const Context& parent);
  static Context DropValues(const Context& parent);
};

template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return ContextAccess::WithValueNode(parent, &key, std::move(value));
}

}  // namespace platform
