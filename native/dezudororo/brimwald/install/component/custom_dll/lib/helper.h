// The helper-program runner of the component install actions: starts a program (usually a helper packed in
// the archive appended to the library) and learns its outcome over a named pipe, on which the helper sends
// one serialized Common::Error. A message from the helper wins over its exit code; the exit code decides only
// when none came. Only the process the runner started is heard: other clients of the pipe are dropped unread.
//
//   DWORD exit_code = 0;
//   Common::Error result = CustomAction::ExecuteHelper(tracer, L"script_executor.exe", L"/run x", "pipe-1",
//                                                      60000, exit_code);
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/sync.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "network/pipe.h"

namespace CustomAction {

inline constexpr std::uint32_t kHelperTimedOutErrorCode = 0xDC0001;
inline constexpr std::uint32_t kHelperExtractErrorCode = 0xDC0002;
inline constexpr std::uint32_t kHelperWaitErrorCode = 0xDC0024;
inline constexpr std::uint32_t kHelperLaunchErrorCode = 0xDC0025;
inline constexpr std::uint32_t kHelperNoResultErrorCode = 0xDC0048;

// What a helper reported: nothing yet (missing), or its result (empty for success).
struct HelperResult {
  bool missing = true;
  Common::Error result;
};

// Closes the process handle that ShellExecuteEx filled in, when set.
class HandleHolder {
 public:
  explicit HandleHolder(HANDLE& handle) : handle_(handle) {}
  virtual ~HandleHolder();
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;

 private:
  HANDLE& handle_;
};

template <typename Result>
class PipeListener;

// The handler of the runner's pipe: takes in the first message of the started process.
template <>
class PipeListener<Common::Error> final : public Network::PipeHandler {
 public:
  PipeListener();
  // Stops the listener and waits for a connection being taken in.
  ~PipeListener() override;

  // Creates and starts the listener (a name in use throws 0x30002); false when none came back.
  bool Listen(const std::string& pipe_name);
  // The process whose message counts; 0 when none was started. Connections wait until it is known.
  void SetExpectedProcess(DWORD process_id);

  void OnConnection(std::unique_ptr<Network::Pipe> pipe) override;
  void OnError(const Common::Error& error) override;
  // Ends the listening and the taking in of a connection (the helper's end is closed by now).
  void WaitForCompletion();
  // WaitForCompletion, then the helper's result; returns the listener's error.
  Common::Error TakeResult(HelperResult& result);

 private:
  std::unique_ptr<Network::PipeListener> listener_;
  Common::Mutex error_lock_;
  Common::Error listener_error_;
  Common::Mutex result_lock_;
  bool result_missing_ = true;
  Common::Error result_;
  Common::Mutex connection_lock_;
  std::unique_ptr<Network::Pipe> connection_;
  Common::Event done_{true, false};
  Common::Event process_known_{true, false};
  DWORD expected_process_ = 0;
};

// Extracts the helper from the module's archive into a fresh temporary folder (removed afterwards) and runs
// it with ExecuteExternalProgram.
Common::Error ExecuteHelper(Tracer& tracer, const std::wstring& helper, const std::wstring& arguments,
                            const std::string& pipe_name, DWORD timeout_ms, DWORD& exit_code);
Common::Error ExecuteHelper(Tracer& tracer, const std::wstring& helper, const std::wstring& arguments,
                            const std::string& pipe_name, DWORD timeout_ms);
// Starts the program hidden and waits at most timeout_ms for it; on time-out it is ended with exit code 1.
// hide_arguments shows "******" in the log in place of the arguments.
Common::Error ExecuteExternalProgram(Tracer& tracer, const std::wstring& program, const std::wstring& arguments,
                                     const std::string& pipe_name, DWORD timeout_ms, DWORD& exit_code,
                                     bool hide_arguments);

}  // namespace CustomAction

// Waits for the process; its exit code, and the listener's result once it has ended.
Common::Error GetHelperResult(CustomAction::Tracer& tracer, CustomAction::PipeListener<Common::Error>& listener,
                              HANDLE process, CustomAction::HelperResult& result, DWORD timeout_ms,
                              DWORD& exit_code);
