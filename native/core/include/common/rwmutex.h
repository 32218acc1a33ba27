// A counting semaphore and the recursive reader-writer lock that guards the logging channels.
//
// Common::RWMutex lets a writer take read holds and write holds again, and lets the only reader take the
// write hold on top of its read holds. A read hold touches only the calling thread's own slot (readers share
// no cache line they write), so readers never wait for one another; a writer waits until no other thread
// holds a read, and sleepers all wake at each release and test their condition again:
//
//   Common::RWMutex lock;
//   { Common::RWMutex::ReadHolder read(&lock); { Common::RWMutex::WriteHolder write(&lock); } }
#pragma once

#include <windows.h>

#include <atomic>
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
  struct Slot;

 public:
  RWMutex();
  ~RWMutex();  // asserts that nobody holds or waits
  void LockRead();
  void LockWrite();
  void UnlockRead();
  void UnlockWrite();
  // The calling thread holds a read.
  bool HeldForReading();

  // Keeps the thread's id and the slot its hold was taken in, so that the release needs neither asked again
  // (the slot is looked for only when a gap in the scope gave the hold back and took it elsewhere).
  class ReadHolder : NonCopyable {
   public:
    explicit ReadHolder(RWMutex* lock) : lock_(lock) {
      if (lock_ != nullptr) slot_ = lock_->LockRead(id_ = CurrentThreadId());
    }
    ~ReadHolder() { Release(); }
    void Release() {
      if (lock_ != nullptr) lock_->UnlockRead(slot_, id_);
      lock_ = nullptr;
    }

   private:
    RWMutex* lock_;
    DWORD id_ = 0;
    Slot* slot_ = nullptr;
  };

  // Gives back one read hold of the calling thread for its scope and takes it again at its end, a throw
  // included.
  class ReadGap : NonCopyable {
   public:
    explicit ReadGap(RWMutex& lock) : lock_(lock) { lock_.UnlockRead(); }
    ~ReadGap() { lock_.LockRead(); }

   private:
    RWMutex& lock_;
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
  // A thread's read holds: its id in the high half, its depth in the low half, changed only as one word.
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> word{0};
  };
  static constexpr unsigned kSlots = 64;

  // The calling thread's id as GetCurrentThreadId gives it, read from the thread's block without the call.
  static DWORD CurrentThreadId() {
#if defined(__x86_64__)
    return static_cast<DWORD>(__readgsdword(0x48));  // the block's ClientId.UniqueThread
#else
    return GetCurrentThreadId();
#endif
  }
  // The hold of the thread with id, and the slot that holds it; its release, from that slot when it still
  // holds the thread's reads.
  Slot* LockRead(DWORD id);
  void UnlockRead(Slot* slot, DWORD id);

  // The calling thread's slot, found from its home position; with claim, a free one (or one an idle thread
  // left) taken when it has none. Null when it has none (every slot busy when claiming).
  Slot* FindSlot(DWORD id, bool claim);
  // Another thread holds a read.
  bool OthersRead(DWORD id);
  // Sleeps until a release when blocked() still holds once this thread is counted as a sleeper.
  template <typename Blocked>
  void SleepWhile(Blocked blocked);
  // Releases every sleeper to test its condition again.
  void WakeSleepers();

  Slot slots_[kSlots];
  std::atomic<DWORD> writer_id_{0};
  std::int32_t recursion_count_ = 0;  // the writer's own
  std::atomic<std::int32_t> wait_count_{0};
  Semaphore wait_;
  CRITICAL_SECTION section_;
};

// The index of the first signalled handle, waiting without limit; -1 when the wait fails or ends otherwise.
int WaitForAny(const HANDLE* handles, DWORD count);

}  // namespace Common
