#include <cstring>
#include <new>

#include "common/assert.h"
#include "logging/backend.h"
#include "logging/manager.h"

namespace Logging {

struct WorkerThread {
  char signature[8];
  void (*function)(void*);
  void* argument;
  DWORD id;
  HANDLE handle;
  HMODULE module;  // the thread's own reference on the module that holds this code
};

namespace {

constexpr char kWorkerSignature[8] = {'W', 'i', 'n', 'T', 'h', 'r', 'e', 'a'};

// The thread keeps the module loaded while it runs and lets it go as its very last step, outside the module's
// code: an unload by FreeLibrary thus never has a worker to wait for, and the last reference may be the
// worker's own.
DWORD WINAPI RunWorker(void* parameter) {
  auto* thread = static_cast<WorkerThread*>(parameter);
  const HMODULE module = thread->module;
  CallGuarded("worker thread", [thread] { thread->function(thread->argument); });
  FreeLibraryAndExitThread(module, 0);
}

bool CheckThreadHandle(const WorkerThread* thread) {
  return thread != nullptr && std::memcmp(thread->signature, kWorkerSignature, sizeof kWorkerSignature) == 0;
}

}  // namespace

HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunWorker), &module))
    return nullptr;
  return module;
}

// The record first: the module's reference is taken only once nothing can fail before the thread owns it.
WorkerThread* CreateWorkerThread(void (*function)(void*), void* argument) {
  auto* thread = new (std::nothrow) WorkerThread{{}, function, argument, 0, nullptr, nullptr};
  if (thread == nullptr) return nullptr;
  const HMODULE module = ReferenceOwnModule();
  if (module == nullptr) {
    delete thread;
    return nullptr;
  }
  thread->module = module;
  std::memcpy(thread->signature, kWorkerSignature, sizeof kWorkerSignature);
  thread->handle = ::CreateThread(nullptr, 0, RunWorker, thread, 0, &thread->id);
  if (thread->handle == nullptr) {
    FreeLibrary(module);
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
