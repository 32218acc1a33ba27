// Common pieces of the installer layer: one job on its own thread that always reports how it ended, the
// return-code error kind (a step naming the result its action should give back), and path and list helpers.
//
//   auto execution = DezudororoInstaller::AsyncExecution::Create(std::move(job), &handler, L"script");
//   execution->Run();  // OnCompleted(L"script", error) follows on the job's thread
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/joining_thread.h"

namespace DezudororoInstaller {

// Internal failures of the installer layer: "An internal error.".
inline constexpr std::uint32_t kInternalErrorCode = 0x00624E20;
Common::Error MakeInternalError(const Common::ErrorLocation& location) noexcept;

class AsyncJob {
 public:
  virtual ~AsyncJob() = default;
  // For the caller's own use; the execution never calls it.
  virtual void Prepare() {}
  virtual void Execute() = 0;
};

class AsyncCompletionHandler {
 public:
  virtual ~AsyncCompletionHandler() = default;
  // A null error: the job ended normally.
  virtual void OnCompleted(const std::wstring& name, const Common::Error& error) = 0;
};

// Held by shared references. The handler (not owned, may be null) must outlive the execution; destroying the
// execution waits for its thread unless the destroying thread is that thread.
class AsyncExecution : public std::enable_shared_from_this<AsyncExecution> {
 public:
  AsyncExecution(std::unique_ptr<AsyncJob> job, AsyncCompletionHandler* handler, std::wstring name);
  ~AsyncExecution();
  AsyncExecution(const AsyncExecution&) = delete;
  AsyncExecution& operator=(const AsyncExecution&) = delete;

  static std::shared_ptr<AsyncExecution> Create(std::unique_ptr<AsyncJob> job, AsyncCompletionHandler* handler,
                                                std::wstring name);

  // Starts the job on a new thread; an earlier run's thread is waited for first. Raises the thread's error.
  void Run();
  // The thread body: runs the job and reports its end. Never throws; 0.
  static DWORD Routine(void* execution);

 private:
  std::unique_ptr<AsyncJob> job_;
  AsyncCompletionHandler* handler_;
  std::wstring name_;
  std::unique_ptr<Common::JoiningThread> holder_;
};

// One record whose code is the result an action should return; code 0 gives success.
Common::Error MakeReturnCodeError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const Common::WideChar* text);
// A record with the numeric field "TraceLevel" in front of cause (the code stays the cause's).
Common::Error MakeTraceLevelError(const Common::ErrorLocation& location, std::uint32_t level,
                                  const Common::Error& cause);
// True for a return-code head, or one behind a single trace-level record.
bool IsReturnCodeError(const Common::Error& error);

// a + "\" + b when both are non-empty and a ends with no separator; otherwise a + b.
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// All but the last part, at "/" and "\", joined with "\"; empty for fewer than two parts.
std::wstring GetParentPath(const std::wstring& path);
// decoration + element + decoration for each element, separated by separator; empty for an empty range.
std::wstring JoinRange(std::vector<std::wstring>::const_iterator first,
                       std::vector<std::wstring>::const_iterator last, const std::wstring& separator,
                       const std::wstring& decoration);
std::wstring& AssignChar(std::wstring& text, wchar_t character);

}  // namespace DezudororoInstaller
