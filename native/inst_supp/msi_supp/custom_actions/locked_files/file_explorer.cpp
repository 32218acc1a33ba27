#include "inst_supp/msi_supp/custom_actions/locked_files/file_explorer.h"

#include <shellapi.h>

#include <algorithm>

namespace LockedFiles {
namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr wchar_t kExplorerImage[] = L"explorer.exe";

// Posts one message to every top-level window of the process.
void PostToWindows(std::uint32_t pid, UINT message, WPARAM wparam, LPARAM lparam) {
  struct Post {
    std::uint32_t pid;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  } post{pid, message, wparam, lparam};
  detail::g_shell_calls.EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        const auto& post = *reinterpret_cast<const Post*>(context);
        DWORD owner = 0;
        detail::g_shell_calls.GetWindowThreadProcessId(window, &owner);
        if (owner == post.pid)
          detail::g_shell_calls.PostMessageW(window, post.message, post.wparam, post.lparam);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&post));
}

// Whether a top-level window of the calling desktop belongs to one of the processes.
bool HasWindow(const std::vector<std::uint32_t>& pids) {
  struct Search {
    const std::vector<std::uint32_t>* pids;
    bool found;
  } search{&pids, false};
  detail::g_shell_calls.EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        detail::g_shell_calls.GetWindowThreadProcessId(window, &owner);
        search.found = std::find(search.pids->begin(), search.pids->end(), owner) != search.pids->end();
        return search.found ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

ShellCalls detail::g_shell_calls = {::EnumWindows,   ::GetWindowThreadProcessId,
                                    ::PostMessageW,  ::PostThreadMessageW,
                                    ::ShellExecuteW, ::ProcessIdToSessionId};

std::vector<std::uint32_t> FileExplorerImpl::FindExplorers(DWORD own_session) {
  std::vector<std::uint32_t> pids;
  for (const ProcessEntry& process : processes_->GetProcesses(kExplorerImage)) {
    DWORD session = 0;
    if (!detail::g_shell_calls.ProcessIdToSessionId(process.pid, &session) || session != own_session) continue;
    Trace(*tracer_, L"pid") << L" = " << process.pid;
    pids.push_back(process.pid);
  }
  return pids;
}

void FileExplorerImpl::Restart() {
  ScopeTrace scope(tracer_, L"LockedFiles::FileExplorerImpl::Restart");
  DWORD own_session = 0;
  if (!detail::g_shell_calls.ProcessIdToSessionId(::GetCurrentProcessId(), &own_session)) {
    // Another user's shell is never closed: without the own session, none is.
    Trace(*tracer_, L"The session of this process is unknown: Windows Explorer is not restarted.");
    return;
  }
  const std::vector<std::uint32_t> pids = FindExplorers(own_session);
  Trace(*tracer_, L"Close all folders windows...");
  for (const std::uint32_t pid : pids) PostToWindows(pid, WM_ENDSESSION, 0, 1);
  Trace(*tracer_, L"Close task bar and exit from process of the main explorer...");
  for (const std::uint32_t pid : pids) PostToWindows(pid, WM_QUIT, 0, 0);
  Trace(*tracer_, L"Exit from process of the folders explorer...");
  for (const std::uint32_t pid : pids) {
    if (const std::uint32_t thread = processes_->GetProcessThreadId(pid); thread != 0) {
      detail::g_shell_calls.PostThreadMessageW(thread, WM_QUIT, 0, 0);
    }
  }
  Trace(*tracer_, L"Wait for processes to complete...");
  if (!processes_->Wait(pids, kExplorerCloseWaitMs)) {
    Trace(*tracer_, L"Not all processes are completed. Terminate the processes...");
    for (const std::uint32_t pid : pids) {
      const bool result = processes_->Terminate(pid);
      Trace(*tracer_, L"pid") << L" = " << pid << L", " << L"result" << L" = " << result;
    }
    Trace(*tracer_, L"Wait for processes to complete...");
    processes_->Wait(pids, kExplorerTerminateWaitMs);
  }
  Trace(*tracer_, L"Find explorers running in current session...");
  if (!HasWindow(FindExplorers(own_session))) {
    Trace(*tracer_, L"There are no any explorers running in current session. Launch explorer...");
    detail::g_shell_calls.ShellExecuteW(nullptr, L"open", L"explorer", nullptr, nullptr, SW_SHOWNORMAL);
  }
}

}  // namespace LockedFiles
