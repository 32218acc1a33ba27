// Scope holds of the library's raw locks: a critical section, and a slim reader-writer lock shared or
// exclusive. Every lock of the library is held through one of these, so that a throw (an allocation, a
// caller's formatter, a tracer) releases it on the way out.
//
//   { Logging::SectionHold hold(queueLock_); queue.push_back(line); }
//   if (Logging::SectionHold hold(lock, Logging::kTryOnly); hold.Held()) { ... }
#pragma once

#include <windows.h>

namespace Logging {

enum TryOnly { kTryOnly };

class SectionHold {
 public:
  explicit SectionHold(CRITICAL_SECTION& section) : section_(&section) { EnterCriticalSection(section_); }
  // Takes the section only when it is free (or already the caller's); Held tells.
  SectionHold(CRITICAL_SECTION& section, TryOnly)
      : section_(TryEnterCriticalSection(&section) ? &section : nullptr) {}
  ~SectionHold() {
    if (section_ != nullptr) LeaveCriticalSection(section_);
  }
  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;

  bool Held() const { return section_ != nullptr; }

 private:
  CRITICAL_SECTION* section_;
};

class SharedHold {
 public:
  explicit SharedHold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
  ~SharedHold() { ReleaseSRWLockShared(&lock_); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  SRWLOCK& lock_;
};

class ExclusiveHold {
 public:
  explicit ExclusiveHold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveHold() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace Logging
