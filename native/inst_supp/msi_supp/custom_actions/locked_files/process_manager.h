// The processes that hold files: a file counts as locked when a running process has it loaded as a module.
// The process manager enumerates processes (Toolhelp snapshots of processes, modules and threads), raises
// the debug privilege, waits for processes and terminates them; the lock detector walks every process's
// modules against a set of lower-cased full paths.
//
//   auto processes = std::make_shared<LockedFiles::ProcessManagerImpl>(tracer);
//   LockedFiles::LocksDetectorImpl detector(tracer, processes);
//   for (const LockedFiles::FileLock& lock : detector.GetLockedFiles(files)) ...;  // pid, image, file
//
// Only Wait throws; every other problem is logged and gives a shorter result.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace LockedFiles {

inline constexpr std::uint32_t kWaitErrorCode = 0x1FC0067;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::wstring image;  // the executable's file name from the process snapshot
};

struct FileLock {
  std::uint32_t pid = 0;
  std::wstring image;
  std::wstring file;  // the module's full path as the module snapshot gives it, its case kept
};

class ProcessManager : Common::NonCopyable {
 public:
  virtual ~ProcessManager() = default;
  virtual void EnablePrivileges() = 0;
  // Every process with an empty pattern; else those whose lower-cased executable name is the pattern.
  virtual std::vector<ProcessEntry> GetProcesses(const std::wstring& pattern) = 0;
  virtual std::vector<std::wstring> GetProcessModules(std::uint32_t pid) = 0;
  // The process's first thread in the snapshot, 0 when none.
  virtual std::uint32_t GetProcessThreadId(std::uint32_t pid) = 0;
  // True when every process that could be opened has ended, false on time-out; throws 0x1FC0067 when the wait
  // fails (more than 64 processes among them).
  virtual bool Wait(const std::vector<std::uint32_t>& pids, std::uint32_t timeout_ms) = 0;
  // Whether the termination was requested; no wait.
  virtual bool Terminate(std::uint32_t pid) = 0;
};

class ProcessManagerImpl final : public ProcessManager {
 public:
  explicit ProcessManagerImpl(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)) {}
  void EnablePrivileges() override;
  std::vector<ProcessEntry> GetProcesses(const std::wstring& pattern) override;
  std::vector<std::wstring> GetProcessModules(std::uint32_t pid) override;
  std::uint32_t GetProcessThreadId(std::uint32_t pid) override;
  bool Wait(const std::vector<std::uint32_t>& pids, std::uint32_t timeout_ms) override;
  bool Terminate(std::uint32_t pid) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
};

class LocksDetector : Common::NonCopyable {
 public:
  virtual ~LocksDetector() = default;
  // The locks of the files (lower-cased full paths) in discovery order; never throws for enumeration problems.
  virtual std::vector<FileLock> GetLockedFiles(const std::set<std::wstring>& files) = 0;
};

class LocksDetectorImpl final : public LocksDetector {
 public:
  LocksDetectorImpl(CustomActionFramework::TracerPtr tracer, std::shared_ptr<ProcessManager> processes)
      : tracer_(std::move(tracer)), processes_(std::move(processes)) {}
  std::vector<FileLock> GetLockedFiles(const std::set<std::wstring>& files) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<ProcessManager> processes_;
};

namespace detail {
// The snapshot call of the process manager; replaceable by tests (a module snapshot that fails with
// ERROR_BAD_LENGTH is taken again).
struct SnapshotCalls {
  HANDLE(WINAPI* create_snapshot)(DWORD flags, DWORD pid);
};
extern SnapshotCalls g_snapshot_calls;
}  // namespace detail

}  // namespace LockedFiles
