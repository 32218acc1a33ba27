// Restarting Windows Explorer so that it lets go of the files it holds: its windows are asked to end the
// session and quit, its processes are waited for (and terminated when they stay), and the shell is started
// again when no Explorer window is left on the calling desktop.
//
//   LockedFiles::FileExplorerImpl(tracer, processes).Restart();
//
// The window posts and the shell launch go through ShellCalls, which tests replace.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/process_manager.h"

namespace LockedFiles {

inline constexpr std::uint32_t kExplorerCloseWaitMs = 30000;
inline constexpr std::uint32_t kExplorerTerminateWaitMs = 3000;

// The user and shell calls of the restart; the real functions by default.
struct ShellCalls {
  BOOL(WINAPI* EnumWindows)(WNDENUMPROC callback, LPARAM context);
  DWORD(WINAPI* GetWindowThreadProcessId)(HWND window, LPDWORD pid);
  BOOL(WINAPI* PostMessageW)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  BOOL(WINAPI* PostThreadMessageW)(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam);
  HINSTANCE(WINAPI* ShellExecuteW)(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder,
                                   INT show);
  BOOL(WINAPI* ProcessIdToSessionId)(DWORD pid, DWORD* session);
};

// The table in use.
namespace detail {
extern ShellCalls g_shell_calls;
}  // namespace detail

class FileExplorer : Common::NonCopyable {
 public:
  virtual ~FileExplorer() = default;
  virtual void Restart() = 0;
};

class FileExplorerImpl final : public FileExplorer {
 public:
  FileExplorerImpl(CustomActionFramework::TracerPtr tracer, std::shared_ptr<ProcessManager> processes)
      : tracer_(std::move(tracer)), processes_(std::move(processes)) {}
  // Throws the process manager's 0x1FC0067 when a wait fails.
  void Restart() override;

 private:
  // The pids of the processes named "explorer.exe" (any case) in the session, each logged.
  std::vector<std::uint32_t> FindExplorers(DWORD session);

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<ProcessManager> processes_;
};

}  // namespace LockedFiles
