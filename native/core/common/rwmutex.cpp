#include "common/rwmutex.h"

#include "common/assert.h"
#include "common/error.h"

namespace Common {
namespace {

constexpr std::uint32_t kSemaphoreCreateErrorCode = 20;
constexpr std::uint32_t kSemaphoreSignalErrorCode = 21;
constexpr std::uint32_t kSemaphoreWaitErrorCode = 22;

[[noreturn]] void ThrowSemaphoreError(const ErrorLocation& site, std::uint32_t code, DWORD windows_error) {
  Error error = MakeError(site, code);
  throw Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

Semaphore::Semaphore(LONG initial_count, LONG maximum_count)
    : handle_(CreateSemaphoreW(nullptr, initial_count, maximum_count, nullptr)) {
  if (handle_ == nullptr) ThrowSemaphoreError(COMMON_ERROR_SITE, kSemaphoreCreateErrorCode, GetLastError());
}

Semaphore::~Semaphore() = default;

void Semaphore::Signal(LONG count) {
  if (!ReleaseSemaphore(handle_.get(), count, nullptr))
    ThrowSemaphoreError(COMMON_ERROR_SITE, kSemaphoreSignalErrorCode, GetLastError());
}

void Semaphore::Wait() {
  const DWORD result = WaitForSingleObject(handle_.get(), INFINITE);
  if (result == WAIT_OBJECT_0) return;
  ThrowSemaphoreError(COMMON_ERROR_SITE, kSemaphoreWaitErrorCode,
                      result == WAIT_FAILED ? GetLastError() : result);
}

namespace {

constexpr unsigned kWriterSpins = 2000;

std::uint64_t SlotWord(DWORD owner, std::uint32_t depth) { return (std::uint64_t{owner} << 32) | depth; }

}  // namespace

RWMutex::RWMutex() : wait_(0) { InitializeCriticalSection(&section_); }

RWMutex::~RWMutex() {
  if (!(writer_id_ == 0 && recursion_count_ == 0 && wait_count_ == 0))
    AssertionFailed("WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0", __FILE__, __LINE__);
  DeleteCriticalSection(&section_);
}

RWMutex::Slot* RWMutex::FindSlot(DWORD id, bool claim) {
  const unsigned home = (id >> 2) % kSlots;  // thread ids are multiples of four
  for (unsigned i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[(home + i) % kSlots];
    if (OwnerOf(slot.word.load()) == id) return &slot;
  }
  if (!claim) return nullptr;
  for (unsigned i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[(home + i) % kSlots];
    std::uint64_t word = slot.word.load();
    if (DepthOf(word) == 0 && slot.word.compare_exchange_strong(word, SlotWord(id, 0))) return &slot;
  }
  return nullptr;
}

bool RWMutex::OthersRead(DWORD id) {
  for (Slot& slot : slots_) {
    const std::uint64_t word = slot.word.load();
    if (DepthOf(word) != 0 && OwnerOf(word) != id) return true;
  }
  return false;
}

// Counted before the test, under the section that WakeSleepers takes to hand out the count: a release
// either comes after the test (and signals this sleeper) or before it (and the test fails).
template <typename Blocked>
void RWMutex::SleepWhile(Blocked blocked) {
  EnterCriticalSection(&section_);
  ++wait_count_;
  if (!blocked()) {
    --wait_count_;
    LeaveCriticalSection(&section_);
    return;
  }
  LeaveCriticalSection(&section_);
  wait_.Wait();
}

void RWMutex::WakeSleepers() {
  if (wait_count_.load() == 0) return;
  EnterCriticalSection(&section_);
  const LONG count = wait_count_.exchange(0);
  try {
    if (count > 0) wait_.Signal(count);
  } catch (...) {
    LeaveCriticalSection(&section_);
    throw;
  }
  LeaveCriticalSection(&section_);
}

void RWMutex::LockRead() { LockRead(CurrentThreadId()); }

RWMutex::Slot* RWMutex::LockReadSlow(DWORD id, bool wait_for_writer) {
  COMMON_SAFE_ASSERT(id != 0);
  for (;;) {
    if (wait_for_writer) {
      SleepWhile([this, id] {
        const DWORD now = writer_id_.load();
        return now != 0 && now != id;
      });
    }
    Slot* slot = FindSlot(id, true);
    if (slot == nullptr) {
      Sleep(1);  // more threads hold reads than there are slots
      wait_for_writer = false;
      continue;
    }
    std::uint64_t word = slot->word.load();
    wait_for_writer = false;
    if (OwnerOf(word) != id) continue;  // taken over while idle
    const bool nested = DepthOf(word) != 0;
    if (!slot->word.compare_exchange_strong(word, word + 1)) continue;
    // A thread that holds a read already goes on: a writer waits for it, never it for a writer.
    const DWORD writer = writer_id_.load();
    if (writer == 0 || writer == id || nested) return slot;
    slot->word.fetch_sub(1);
    WakeSleepers();
    wait_for_writer = true;
  }
}

void RWMutex::LockWrite() {
  const DWORD id = CurrentThreadId();
  COMMON_SAFE_ASSERT(id != 0);
  if (writer_id_.load() == id) {
    ++recursion_count_;
    return;
  }
  for (;;) {
    DWORD free_id = 0;
    if (writer_id_.compare_exchange_strong(free_id, id)) {
      // New readers now keep off; those inside finish (or, taking their first hold, step back).
      for (unsigned spin = 0; spin < kWriterSpins; ++spin) {
        if (!OthersRead(id)) {
          recursion_count_ = 1;
          return;
        }
        if (spin % 64 == 63) {
          Sleep(0);
        } else {
          YieldProcessor();
        }
      }
      // Readers stay (one of them may be waiting to write on top of its reads): they go first.
      writer_id_.store(0);
      WakeSleepers();
    }
    SleepWhile([this, id] { return writer_id_.load() != 0 || OthersRead(id); });
  }
}

void RWMutex::UnlockRead() {
  const DWORD id = CurrentThreadId();
  UnlockRead(FindSlot(id, false), id);
}

void RWMutex::UnlockReadSlow(DWORD id) {
  COMMON_SAFE_ASSERT(id != 0);
  Slot* slot = FindSlot(id, false);
  const std::uint64_t word = slot != nullptr ? slot->word.load() : 0;
  if (slot == nullptr || OwnerOf(word) != id || DepthOf(word) == 0) {
    // Not a reader: nothing to give back.
    AssertionFailed("!\"no read hold of this thread\"", __FILE__, __LINE__);
    return;
  }
  UnlockRead(slot, id);
}

bool RWMutex::HeldForReading() {
  const DWORD id = CurrentThreadId();
  const Slot* slot = FindSlot(id, false);
  return slot != nullptr && DepthOf(slot->word.load()) != 0;
}

void RWMutex::UnlockWrite() {
  const DWORD id = CurrentThreadId();
  const DWORD writer = writer_id_.load();
  if (!(writer == 0 || writer == id)) {
    AssertionFailed("WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()", __FILE__, __LINE__);
    return;
  }
  if (writer == 0 || recursion_count_ <= 0) {
    AssertionFailed("!\"no write hold of this thread\"", __FILE__, __LINE__);
    return;
  }
  if (--recursion_count_ > 0) return;
  writer_id_.store(0);
  WakeSleepers();
}

int WaitForAny(const HANDLE* handles, DWORD count) {
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) return static_cast<int>(result - WAIT_OBJECT_0);
  return -1;
}

}  // namespace Common
