// A process the custom actions wait for and, when it does not end, terminate. ServiceSupp::WindowsProcess
// (windows_process.h) is the implementation; callers hold it as std::shared_ptr<ServiceSupp::Process>.
//
//   if (!process->WaitForExit(30000)) process->Terminate(10000);
#pragma once

#include <cstdint>

namespace ServiceSupp {

class Process {
 public:
  virtual ~Process() = default;
  // True once the process has ended (at once for no process), false while it still runs after the time-out.
  virtual bool WaitForExit(std::uint32_t timeout_ms) = 0;
  // Ends the process with exit code 0; true when it has ended within the time-out. Throws a Common::Error
  // when it cannot be opened or ended.
  virtual bool Terminate(std::uint32_t timeout_ms) = 0;
};

}  // namespace ServiceSupp
