// A counting semaphore and the recursive reader-writer lock that guards the logging channels.
//
// Common::RWMutex lets a writer take read holds and write holds again, and lets the only reader take the
// write hold on top of its read holds; sleepers all wake at each release and test their condition again:
//
//   Common::RWMutex lock;
//   { Common::RWMutex::ReadHolder read(&lock); { Common::RWMutex::WriteHolder write(&lock); } }
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/sync.h"
#include "common/unique_handle.h"

namespace Common {

// Failures raise error 20 (creation), 21 (Signal) or 22 (Wait) with the Windows error attached.
class Semaphore : NonCopyable {
 public:
  explicit Semaphore(LONG initial_count, LONG maximum_count = 0x7FFFFFFF);
  ~Semaphore();
  void Signal(LONG count = 1);
  void Wait();
  HANDLE Handle() const { return handle_.get(); }

 private:
  KernelHandle handle_;
};

class RWMutex : NonCopyable {
 public:
  RWMutex();
  ~RWMutex();  // asserts that nobody holds or waits
  void LockRead();
  void LockWrite();
  void UnlockRead();
  void UnlockWrite();

  class ReadHolder : NonCopyable {
   public:
    explicit ReadHolder(RWMutex* lock) : lock_(lock) {
      if (lock_ != nullptr) lock_->LockRead();
    }
    ~ReadHolder() { Release(); }
    void Release() {
      if (lock_ != nullptr) lock_->UnlockRead();
      lock_ = nullptr;
    }

   private:
    RWMutex* lock_;
  };

  class WriteHolder : NonCopyable {
   public:
    explicit WriteHolder(RWMutex* lock) : lock_(lock) {
      if (lock_ != nullptr) lock_->LockWrite();
    }
    ~WriteHolder() { Release(); }
    void Release() {
      if (lock_ != nullptr) lock_->UnlockWrite();
      lock_ = nullptr;
    }

   private:
    RWMutex* lock_;
  };

 private:
  struct Node {
    Node* next;
    DWORD thread_id;
  };
  // Releases every sleeper to test its condition again, then leaves the critical section.
  void WakeSleepersAndLeave();

  std::int32_t recursion_count_ = 0;
  std::int32_t reader_count_ = 0;
  std::int32_t wait_count_ = 0;
  volatile std::uint64_t writer_id_ = 0;
  Node* readers_ = nullptr;
  Node* free_ = nullptr;
  Semaphore wait_;
  CRITICAL_SECTION section_;
};

// The index of the first signalled handle, waiting without limit; -1 when the wait fails or ends otherwise.
int WaitForAny(const HANDLE* handles, DWORD count);

}  // namespace Common
