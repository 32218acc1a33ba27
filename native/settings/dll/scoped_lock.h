// Holds a Common::Mutex for a scope; Release and Acquire let a caller step out of it for a while.
#pragma once

#include "common/sync.h"

namespace Settings {

class ScopedLock : Common::NonCopyable {
 public:
  explicit ScopedLock(Common::Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~ScopedLock() {
    if (held_) mutex_.Unlock();
  }
  void Release() {
    mutex_.Unlock();
    held_ = false;
  }
  void Acquire() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Common::Mutex& mutex_;
  bool held_ = true;
};

}  // namespace Settings
