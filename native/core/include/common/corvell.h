// Routines run on the process's pool of worker threads, through the pool library corvell.dll (bound by name
// once per process). A missing library or entry means the pool gives no handle.
//
//   auto thread = Common::Corvell::CreateThread(Work, &job, 2);  // error 7 without a pool thread
//   thread->Wait();
#pragma once

#include <windows.h>

#include <memory>

#include "common/sync.h"

namespace Common {

class ThreadAccessorImpl : public ThreadAccessor, NonCopyable {
 public:
  explicit ThreadAccessorImpl(HANDLE pool_thread) : handle_(pool_thread) {}
  ~ThreadAccessorImpl() override;  // closes the pool handle

  bool Wait(DWORD milliseconds) override;
  DWORD Wait() override;
  // Not available for pool threads: reported, nothing done.
  bool Terminate() override;
  void SetPriority(int level) override;
  DWORD GetId() override;
  int GetPriority() override;
  DWORD GetExitCode() override;

 private:
  HANDLE handle_;
};

namespace Corvell {
using Routine = DWORD(WINAPI*)(void* argument);
// Raises error 7 when the pool gives no handle.
std::unique_ptr<ThreadAccessorImpl> CreateThread(Routine routine, void* argument, int priority);
}  // namespace Corvell

}  // namespace Common
