#include <cstring>

#include "common/assert.h"
#include "logging/backend.h"

namespace Logging {

struct WorkerThread {
  char signature[8];
  void (*function)(void*);
  void* argument;
  DWORD id;
  HANDLE handle;
};

namespace {

constexpr char kWorkerSignature[8] = {'W', 'i', 'n', 'T', 'h', 'r', 'e', 'a'};

DWORD WINAPI RunWorker(void* parameter) {
  auto* thread = static_cast<WorkerThread*>(parameter);
  thread->function(thread->argument);
  return 0;
}

bool CheckThreadHandle(const WorkerThread* thread) {
  return thread != nullptr && std::memcmp(thread->signature, kWorkerSignature, sizeof kWorkerSignature) == 0;
}

}  // namespace

WorkerThread* CreateWorkerThread(void (*function)(void*), void* argument) {
  auto* thread = new WorkerThread{{}, function, argument, 0, nullptr};
  std::memcpy(thread->signature, kWorkerSignature, sizeof kWorkerSignature);
  thread->handle = ::CreateThread(nullptr, 0, RunWorker, thread, 0, &thread->id);
  if (thread->handle == nullptr) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinWorkerThread(WorkerThread* thread) {
  if (!CheckThreadHandle(thread)) {
    Common::AssertionFailed("CheckThreadHandle(thread)", "logging/common/thread_win", 88);
    return;
  }
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

}  // namespace Logging
