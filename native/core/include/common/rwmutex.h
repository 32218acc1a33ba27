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
    DWORD id;
    asm("movl %%gs:0x48, %0" : "=r"(id));  // the block's ClientId.UniqueThread
    return id;
#else
    return GetCurrentThreadId();
#endif
  }
  // The hold of the thread with id, and the slot that holds it: first in the thread's home slot, where it
  // mostly is, and when no writer is in; else as LockReadSlow finds it.
  Slot* LockRead(DWORD id) {
    Slot& home = slots_[(id >> 2) % kSlots];  // thread ids are multiples of four
    std::uint64_t word = home.word.load();
    if (OwnerOf(word) == id && home.word.compare_exchange_strong(word, word + 1)) {
      const DWORD writer = writer_id_.load();
      if (writer == 0 || writer == id || DepthOf(word) != 0) return &home;
      home.word.fetch_sub(1);  // a writer is in: this first hold waits for it
      WakeSleepers();
      return LockReadSlow(id, true);
    }
    return LockReadSlow(id, false);
  }
  Slot* LockReadSlow(DWORD id, bool wait_for_writer);
  // The release, from the slot that took the hold when it still holds the thread's reads. Only the holder
  // changes a slot that holds reads (a claim takes an idle one), so the release needs no loop.
  void UnlockRead(Slot* slot, DWORD id) {
    const std::uint64_t word = slot != nullptr ? slot->word.load() : 0;
    if (slot == nullptr || OwnerOf(word) != id || DepthOf(word) == 0) return UnlockReadSlow(id);
    if (DepthOf(slot->word.fetch_sub(1)) == 1 && wait_count_.load() != 0) WakeSleepers();
  }
  void UnlockReadSlow(DWORD id);
  static DWORD OwnerOf(std::uint64_t word) { return static_cast<DWORD>(word >> 32); }
  static std::uint32_t DepthOf(std::uint64_t word) { return static_cast<std::uint32_t>(word & 0xFFFFFFFFu); }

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
