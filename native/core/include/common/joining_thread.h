// A thread whose owner waits for its end: destroying the holder waits for the thread, unless the holder is
// destroyed on that thread itself, and then deletes the thread object.
//
//   Common::JoiningThread worker(std::make_unique<Common::Thread>(&Work, this));
//   ...  // leaving the scope waits for Work to return
#pragma once

#include <windows.h>

#include <memory>

#include "common/noncopyable.h"
#include "common/sync.h"

namespace Common {

class JoiningThread : NonCopyable {
 public:
  explicit JoiningThread(std::unique_ptr<Thread> thread) : thread_(std::move(thread)) {}
  ~JoiningThread() {
    if (thread_ != nullptr && thread_->GetId() != GetCurrentThreadId()) thread_->Wait();
  }

  Thread& Get() { return *thread_; }

 private:
  std::unique_ptr<Thread> thread_;
};

}  // namespace Common
