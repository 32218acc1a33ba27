#include "platform/context.h"
#include "platform/concurrency/blocking.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Never destroyed: threads that outlive main (network, timers) may still cancel contexts at exit.
const Error& ErrCanceled = *new Error(Error::New("context canceled"));
const Error& ErrDeadlineExceeded = *new Error(Error::New("context deadline exceeded"));

namespace context_detail {

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  // Why the context is done (null while it is not): one of the two errors of the package, which live as
  // long as the process and are not copied (copies of one error from every thread contend for its count),
  // or another kept in own_err.
  const Error* err = nullptr;
  std::optional<Error> own_err;
  std::optional<Context::Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  std::uint64_t timer_id = 0;
  // The contexts derived from this one that are not done yet, linked through their own fields (under mu):
  // deriving a context costs no allocation beyond its own state.
  CancelState* first_child = nullptr;
  // The context this one derives from, kept alive while this one lives; the links below are under its mu.
  std::shared_ptr<CancelState> parent;
  CancelState* prev_sibling = nullptr;
  CancelState* next_sibling = nullptr;
  bool linked = false;

  void Cancel(const Error& why);
  // Adds child to the children (under mu).
  void LinkLocked(CancelState* child);
  // Takes this one out of its parent's children.
  void Unlink();
  ~CancelState();
};

// One thread for every deadline of the process.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives as long as the process
    return *timer;
  }

  std::uint64_t Add(Context::Clock::time_point when, std::weak_ptr<CancelState> state) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_id_++;
    entries_.emplace(std::make_pair(when, id), std::move(state));
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    // The thread wakes by itself at wake_ and looks again then: only a sooner deadline needs it now.
    if (when < wake_) cv_.notify_one();
    return id;
  }

  void Remove(Context::Clock::time_point when, std::uint64_t id) {
    std::lock_guard lock(mu_);
    entries_.erase(std::make_pair(when, id));
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        wake_ = Context::Clock::time_point::max();
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      // A copy: Remove may erase the entry while this thread waits, and the wait reads the time on waking.
      const Context::Clock::time_point when = first->first.first;
      if (Context::Clock::now() < when) {
        wake_ = when;
        cv_.wait_until(lock, when);
        continue;
      }
      auto state = first->second.lock();
      entries_.erase(first);
      lock.unlock();
      if (state) state->Cancel(ErrDeadlineExceeded);
      state.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Context::Clock::time_point, std::uint64_t>, std::weak_ptr<CancelState>> entries_;
  std::uint64_t next_id_ = 1;
  // When the thread wakes next without being notified.
  Context::Clock::time_point wake_ = Context::Clock::time_point::max();
  std::thread thread_;
};

void CancelState::Cancel(const Error& why) {
  std::map<std::uint64_t, std::function<void()>> run;
  std::vector<std::shared_ptr<CancelState>> children;
  std::uint64_t timer = 0;
  {
    std::lock_guard lock(mu);
    if (err) return;
    if (&why == &ErrCanceled || &why == &ErrDeadlineExceeded) {
      err = &why;
    } else {
      own_err = why;
      err = &*own_err;
    }
    run.swap(callbacks);
    timer = std::exchange(timer_id, 0);
    for (CancelState* c = std::exchange(first_child, nullptr); c != nullptr;) {
      CancelState* next = std::exchange(c->next_sibling, nullptr);
      c->prev_sibling = nullptr;
      c->linked = false;
      // A child being destroyed waits for mu to unlink itself: it finds itself unlinked and is skipped.
      if (auto alive = c->weak_from_this().lock()) children.push_back(std::move(alive));
      c = next;
    }
  }
  cv.notify_all();
  for (auto& [id, fn] : run) fn();
  for (auto& c : children) c->Cancel(why);
  Unlink();
  if (timer != 0) DeadlineTimer::Get().Remove(*deadline, timer);
}

void CancelState::LinkLocked(CancelState* child) {
  child->next_sibling = first_child;
  if (first_child != nullptr) first_child->prev_sibling = child;
  first_child = child;
  child->linked = true;
}

void CancelState::Unlink() {
  if (!parent) return;
  std::lock_guard lock(parent->mu);
  if (!linked) return;
  if (prev_sibling != nullptr) {
    prev_sibling->next_sibling = next_sibling;
  } else {
    parent->first_child = next_sibling;
  }
  if (next_sibling != nullptr) next_sibling->prev_sibling = prev_sibling;
  prev_sibling = next_sibling = nullptr;
  linked = false;
}

CancelState::~CancelState() {
  Unlink();
  if (timer_id != 0 && deadline) DeadlineTimer::Get().Remove(*deadline, timer_id);
}

}  // namespace context_detail

using context_detail::CancelState;

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool DoneRegistration::Reset() {
  auto state = state_.lock();
  state_.reset();
  if (!state || id_ == 0) return false;
  std::lock_guard lock(state->mu);
  return state->callbacks.erase(std::exchange(id_, 0)) > 0;
}

Context Context::Background() {
  return Context();
}

bool Context::Done() const {
  if (!cancel_) return false;
  std::lock_guard lock(cancel_->mu);
  return cancel_->err != nullptr;
}

std::optional<Error> Context::Err() const {
  if (!cancel_) return std::nullopt;
  std::lock_guard lock(cancel_->mu);
  if (cancel_->err == nullptr) return std::nullopt;
  return *cancel_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!cancel_) return std::nullopt;
  return cancel_->deadline;  // set once at construction
}

void Context::Wait() const {
  BlockingSection waiting;
  if (!cancel_) {
    // Background is never done; waiting on it waits forever.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(cancel_->mu);
  cancel_->cv.wait(lock, [&] { return cancel_->err != nullptr; });
}

bool Context::WaitFor(Duration d) const {
  BlockingSection waiting;
  if (!cancel_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(cancel_->mu);
  return cancel_->cv.wait_for(lock, d, [&] { return cancel_->err != nullptr; });
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  if (!cancel_) return {};
  {
    std::lock_guard lock(cancel_->mu);
    if (!cancel_->err) {
      const std::uint64_t id = cancel_->next_id++;
      cancel_->callbacks.emplace(id, std::move(fn));
      return DoneRegistration(cancel_, id);
    }
  }
  fn();
  return {};
}

const void* Context::FindValue(const void* key) const {
  for (const auto* node = values_.get(); node != nullptr; node = node->parent.get()) {
    if (node->key == key) return node->value;
  }
  return nullptr;
}

void CancelFunc::operator()() const {
  if (state_) state_->Cancel(ErrCanceled);
}

namespace {

std::shared_ptr<CancelState> NewChild(const std::shared_ptr<CancelState>& parent,
                                      std::optional<Context::Clock::time_point> deadline) {
  auto child = std::make_shared<CancelState>();
  child->deadline = deadline;
  if (parent) {
    if (parent->deadline && (!child->deadline || *parent->deadline < *child->deadline)) {
      child->deadline = parent->deadline;
    }
    std::optional<Error> parent_err;
    {
      std::lock_guard lock(parent->mu);
      if (parent->err) {
        parent_err = *parent->err;
      } else {
        child->parent = parent;
        parent->LinkLocked(child.get());
      }
    }
    if (parent_err) child->Cancel(*parent_err);
  }
  return child;
}

}  // namespace

std::pair<Context, CancelFunc> ContextAccess::Derive(const Context& parent,
                                                     std::optional<Context::Clock::time_point> deadline) {
  Context ctx = parent;
  ctx.cancel_ = NewChild(parent.cancel_, deadline);
  auto& state = *ctx.cancel_;
  if (state.deadline && !state.err) {
    if (Context::Clock::now() >= *state.deadline) {
      state.Cancel(ErrDeadlineExceeded);
    } else if (!parent.cancel_ || parent.cancel_->deadline != state.deadline) {
      std::lock_guard lock(state.mu);
      state.timer_id = context_detail::DeadlineTimer::Get().Add(*state.deadline, ctx.cancel_);
    }
  }
  return {ctx, CancelFunc(ctx.cancel_)};
}

Context ContextAccess::Detach(const Context& parent) {
  Context ctx = parent;
  ctx.cancel_.reset();
  return ctx;
}

Context ContextAccess::DropValues(const Context& parent) {
  Context ctx = parent;
  ctx.values_.reset();
  return ctx;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return ContextAccess::Derive(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return ContextAccess::Derive(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return ContextAccess::Derive(parent, Context::Clock::now() + timeout);
}

Context WithoutCancel(const Context& parent) {
  return ContextAccess::Detach(parent);
}

Context WithoutValues(const Context& parent) {
  return ContextAccess::DropValues(parent);
}

}  // namespace platform
