// Blocking sections: code about to wait (for a task, the network, another thread) says so, so that a thread
// that also runs other work between its callers' (a network thread) has that work taken over meanwhile.
//
//   platform::BlockingSection waiting;
//   cv.wait(lock, [&] { return done; });
#pragma once

namespace platform {

// Told when the code its thread runs starts and stops waiting.
class BlockingObserver {
 public:
  virtual void Enter() = 0;
  virtual void Leave() = 0;

 protected:
  ~BlockingObserver() = default;
};

namespace blocking_detail {
inline thread_local BlockingObserver* observer = nullptr;
}  // namespace blocking_detail

// Sets the calling thread's observer (nullptr: none, the default).
inline void SetThreadBlockingObserver(BlockingObserver* o) {
  blocking_detail::observer = o;
}

// A scope in which the calling thread may wait; sections nested in it are not reported again.
class BlockingSection {
 public:
  BlockingSection() : observer_(blocking_detail::observer) {
    if (observer_ == nullptr) return;
    blocking_detail::observer = nullptr;
    observer_->Enter();
  }
  ~BlockingSection() {
    if (observer_ == nullptr) return;
    observer_->Leave();
    blocking_detail::observer = observer_;
  }
  BlockingSection(const BlockingSection&) = delete;
  BlockingSection& operator=(const BlockingSection&) = delete;

 private:
  BlockingObserver* observer_;
};

}  // namespace platform
