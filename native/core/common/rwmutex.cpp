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

RWMutex::RWMutex() : wait_(0) { InitializeCriticalSection(&section_); }

RWMutex::~RWMutex() {
  if (!(writer_id_ == 0 && recursion_count_ == 0 && wait_count_ == 0))
    AssertionFailed("WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0", __FILE__, __LINE__);
  for (Node* list : {readers_, free_}) {
    while (list != nullptr) {
      Node* next = list->next;
      delete list;
      list = next;
    }
  }
  DeleteCriticalSection(&section_);
}

void RWMutex::WakeSleepersAndLeave() {
  const LONG count = wait_count_;
  wait_count_ = 0;
  try {
    if (count > 0) wait_.Signal(count);
  } catch (...) {
    LeaveCriticalSection(&section_);
    throw;
  }
  LeaveCriticalSection(&section_);
}

void RWMutex::LockRead() {
  const DWORD id = GetCurrentThreadId();
  COMMON_SAFE_ASSERT(id != 0);
  for (;;) {
    EnterCriticalSection(&section_);
    if (writer_id_ == 0 || writer_id_ == id) break;
    ++wait_count_;
    LeaveCriticalSection(&section_);
    wait_.Wait();
  }
  ++reader_count_;
  Node* node = free_;
  if (node != nullptr) {
    free_ = node->next;
  } else {
    try {
      node = new Node;
    } catch (...) {
      --reader_count_;
      LeaveCriticalSection(&section_);
      throw;
    }
  }
  node->thread_id = id;
  node->next = readers_;
  readers_ = node;
  LeaveCriticalSection(&section_);
}

void RWMutex::LockWrite() {
  const DWORD id = GetCurrentThreadId();
  COMMON_SAFE_ASSERT(id != 0);
  for (;;) {
    EnterCriticalSection(&section_);
    if (writer_id_ == id) {
      ++recursion_count_;
      LeaveCriticalSection(&section_);
      return;
    }
    if (writer_id_ == 0) {
      Node* other = readers_;
      while (other != nullptr && other->thread_id == id) other = other->next;
      if (other == nullptr || reader_count_ == 0) {
        if (other != nullptr) {
          // Stale nodes only: recycle the whole list.
          Node* last = readers_;
          while (last->next != nullptr) last = last->next;
          last->next = free_;
          free_ = readers_;
          readers_ = nullptr;
        }
        writer_id_ = id;
        recursion_count_ = 1;
        LeaveCriticalSection(&section_);
        return;
      }
    }
    ++wait_count_;
    LeaveCriticalSection(&section_);
    wait_.Wait();
  }
}

void RWMutex::UnlockRead() {
  const DWORD id = GetCurrentThreadId();
  COMMON_SAFE_ASSERT(id != 0);
  if (!(writer_id_ == 0 || writer_id_ == id)) AssertionFailed("WrOwnerId == 0 || WrOwnerId == id", __FILE__, __LINE__);
  EnterCriticalSection(&section_);
  Node** link = &readers_;
  while (*link != nullptr && (*link)->thread_id != id) link = &(*link)->next;
  if (*link == nullptr) {
    // Not a reader: nothing to give back.
    AssertionFailed("!\"no read hold of this thread\"", __FILE__, __LINE__);
    LeaveCriticalSection(&section_);
    return;
  }
  Node* node = *link;
  *link = node->next;
  node->next = free_;
  free_ = node;
  --reader_count_;
  WakeSleepersAndLeave();
}

void RWMutex::UnlockWrite() {
  const DWORD id = GetCurrentThreadId();
  if (!(writer_id_ == 0 || writer_id_ == id)) {
    AssertionFailed("WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()", __FILE__, __LINE__);
    return;
  }
  if (writer_id_ == 0 || recursion_count_ <= 0) {
    AssertionFailed("!\"no write hold of this thread\"", __FILE__, __LINE__);
    return;
  }
  if (--recursion_count_ > 0) return;
  EnterCriticalSection(&section_);
  writer_id_ = 0;
  WakeSleepersAndLeave();
}

int WaitForAny(const HANDLE* handles, DWORD count) {
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) return static_cast<int>(result - WAIT_OBJECT_0);
  return -1;
}

}  // namespace Common
