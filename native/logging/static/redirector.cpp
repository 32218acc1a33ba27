#include "common/assert.h"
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
  EnterCriticalSection(&lock_);
  Backend* backend = RedirectorBackend;
  if (backend != nullptr) ++TraceRedirectorUsage;
  LeaveCriticalSection(&lock_);
  return backend;
}

void TraceRedirector::Release() {
  EnterCriticalSection(&lock_);
  Backend* finished = nullptr;
  if (RedirectorBackend != nullptr) {
    if (--TraceRedirectorUsage < 0) Common::AssertionFailed("TraceRedirectorUsage >= 0", kUnit, 70);
    if (TraceRedirectorUsage <= 0) {
      TraceRedirectorUsage = 0;
      finished = RedirectorBackend;
      RedirectorBackend = nullptr;
    }
  }
  LeaveCriticalSection(&lock_);
  delete finished;  // outside the lock: a back end that traces while closing cannot deadlock on it
}

bool TraceRedirector::Install(std::unique_ptr<Backend> backend) {
  if (!backend) return false;
  EnterCriticalSection(&lock_);
  const bool free = RedirectorBackend == nullptr;
  if (free) {
    RedirectorBackend = backend.release();
    TraceRedirectorUsage = 1;
  }
  LeaveCriticalSection(&lock_);
  return free;
}

void LoggingManager::WriteToRedirector(LogRecord& record) {
  if (ShuttingDown()) return;
  Backend* backend = redirector_.Acquire();
  if (backend == nullptr) return;
  record.forwarded = true;
  backend->Write(record);
  redirector_.Release();
}

}  // namespace Logging
