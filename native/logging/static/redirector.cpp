/*
 * Lends one shared back end to threads that write log records and deletes it when its last use
 * ends. Install stores it with a count of one, Acquire adds a use and Release gives one back.
 * WriteToRedirector holds a use around its write, so the back end outlives the call.
 */
#include "common/assert.h"
#include "logging/locks.h"
#include "logging/manager.h"

namespace Logging {

namespace {
constexpr const char* kUnit = "logging/static/redirector";
}  // namespace

TraceRedirector::TraceRedirector() { InitializeCriticalSection(&lock_); }

TraceRedirector::~TraceRedirector() {
  if (TraceRedirectorUsage != 0) Common::AssertionFailed("TraceRedirectorUsage == 0", kUnit, 22);
  if (RedirectorBackend != nullptr) Common::AssertionFailed("RedirectorBackend == 0", kUnit, 23);
  DeleteCriticalSection(&lock_);
}

Backend* TraceRedirector::Acquire() {
  const SectionHold hold(lock_);
  // Counting under the same lock as the pointer check keeps another thread's Release from deleting
  // the back end in between.
  if (RedirectorBackend != nullptr) ++TraceRedirectorUsage;
  return RedirectorBackend;
}

void TraceRedirector::Release() {
  Backend* finished = nullptr;
  {
    const SectionHold hold(lock_);
    if (RedirectorBackend != nullptr) {
      if (--TraceRedirectorUsage < 0) Common::AssertionFailed("TraceRedirectorUsage >= 0", kUnit, 70);
      if (TraceRedirectorUsage <= 0) {
        TraceRedirectorUsage = 0;
        finished = RedirectorBackend;
        RedirectorBackend = nullptr;
      }
    }
  }
  delete finished;  // outside the lock: a back end that traces while closing cannot deadlock on it
}

bool TraceRedirector::Install(std::unique_ptr<Backend> backend) {
  if (!backend) return false;
  const SectionHold hold(lock_);
  if (RedirectorBackend != nullptr) return false;
  RedirectorBackend = backend.release();
  // Installing counts as a use itself, to be given back by a Release that has no Acquire before
  // it.
  TraceRedirectorUsage = 1;
  return true;
}

void LoggingManager::WriteToRedirector(LogRecord& record) {
  if (ShuttingDown()) return;
  Backend* backend = redirector_.Acquire();
  if (backend == nullptr) return;
  // The use ends also when the write throws.
  struct Use {
    TraceRedirector& redirector;
    ~Use() { redirector.Release(); }
  } use{redirector_};
  // Set before the write so that the back end already sees the record as forwarded.
  record.forwarded = true;
  backend->Write(record);
}

}  // namespace Logging
