#include "inst_supp/msi_supp/custom_actions/locked_files/locked_files_actions.h"

#include <set>

#include "common/format.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/service_supp/windows_process.h"

namespace LockedFiles {
namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\locked_files\\locked_files_actions";

}  // namespace

std::wstring PrepareToDetectLockedFilesCommand::ReadProperty(const wchar_t* name, const wchar_t* key) {
  std::wstring value;
  if (!properties_->GetProperty(name, value)) {
    throw CustomActionFramework::MakeFrameworkError(
        COMMON_ERROR_SITE_AT(kUnit, "LockedFiles::PrepareToDetectLockedFilesCommand::Execute", __LINE__),
        CustomActionFramework::kGetPropertyErrorCode, name);
  }
  Trace(*tracer_, key) << L" = " << value;
  return value;
}

void PrepareToDetectLockedFilesCommand::Execute() {
  ScopeTrace scope(tracer_, L"LockedFiles::PrepareToDetectLockedFilesCommand::Execute");
  const std::wstring reinstall_mode = ReadProperty(L"REINSTALLMODE", L"reinstallMode");
  FileSet files_to_check;
  FileSet files_added;
  try {
    collector_->GetFilesOfActiveInstallation(reinstall_mode, files_to_check, files_added);
  } catch (const Common::Error& error) {
    files_to_check.clear();
    files_added.clear();
    Trace(*tracer_, L"Failed to get a list of the files of active installation");
    Trace(*tracer_, error);
  }
  if (ReadProperty(L"UPGRADE_MODE", L"upgradeMode") == L"1") {
    try {
      collector_->GetFilesOfUpgradableProducts(files_to_check, files_added);
    } catch (const Common::Error& error) {
      Trace(*tracer_, L"Failed to get a list of the files of upgraded products");
      Trace(*tracer_, error);
    }
  }
  input_->SetProperty(kFilesToCheckProperty, CustomActionFramework::JoinList(files_to_check, kFilesSeparator, L""));
}

void DetectLockedFilesCommand::Execute() {
  ScopeTrace scope(tracer_, L"LockedFiles::DetectLockedFilesCommand::Execute");
  const FileSet files = CustomActionFramework::SplitList(output_->GetProperty(kFilesToCheckProperty), kFilesSeparator);
  for (;;) {
    const std::vector<FileLock> locks = detector_->GetLockedFiles(files);
    if (locks.empty()) {
      Trace(*tracer_, L"Locked files are not found");
      return;
    }
    Trace(*tracer_, std::to_wstring(locks.size())) << L" locks of files are found:";
    for (const FileLock& lock : locks) {
      Trace(*tracer_, lock.image) << L"(" << lock.pid << L") locks file '" << lock.file << L"'";
    }
    if (!informer_->IsEnabled()) {
      Trace(*tracer_, L"Unattended mode. Terminate all processes that lock our files");
      TerminateProcesses(locks);
      return;
    }
    Trace(*tracer_, L"Offer a choice to an user");
    const std::int32_t answer = AskUser(locks);
    switch (answer) {
      case kAnswerRestart:
        Trace(*tracer_, L"User chose 'Restart'");
        explorer_->Restart();
        continue;
      case kAnswerRetry:
        Trace(*tracer_, L"User chose 'Retry'");
        continue;
      case kAnswerContinue:
        Trace(*tracer_, L"User chose 'Continue'");
        TerminateProcesses(locks);
        return;
      case kAnswerCancel:
        Trace(*tracer_, L"User chose 'Cancel'");
        throw CustomActionFramework::MakeFrameworkError(
            COMMON_ERROR_SITE_AT(kUnit, "LockedFiles::DetectLockedFilesCommand::Execute", __LINE__),
            CustomActionFramework::kUserCancelledErrorCode);
      default:
        Trace(*tracer_, L"Unexpected answer from user: ") << answer;
        return;
    }
  }
}

std::int32_t DetectLockedFilesCommand::AskUser(const std::vector<FileLock>& locks) {
  std::set<std::uint32_t> seen;
  std::wstring text;
  for (const FileLock& lock : locks) {
    if (seen.insert(lock.pid).second) {
      text += Common::Format(std::wstring(L"\n{0} ({1})"), {lock.image, std::to_wstring(lock.pid)});
    }
  }
  informer_->ReportFilesInUse(text);
  return informer_->GetLastResult();
}

void DetectLockedFilesCommand::TerminateProcesses(const std::vector<FileLock>& locks) {
  ScopeTrace scope(tracer_, L"LockedFiles::DetectLockedFilesCommand::TerminateProcesses");
  std::set<std::uint32_t> pids;
  for (const FileLock& lock : locks) pids.insert(lock.pid);
  Trace(*tracer_, L"processesCount") << L" = " << pids.size();
  for (const std::uint32_t pid : pids) {
    Trace(*tracer_, L"pid") << L" = " << pid << L", " << L"timeout" << L" = " << kTerminateTimeoutMs;
    try {
      if (!ServiceSupp::WindowsProcess(pid).Terminate(kTerminateTimeoutMs)) Trace(*tracer_, L"Timeout is over");
    } catch (const Common::Error& error) {
      Trace(*tracer_, L"Failed");
      Trace(*tracer_, error);
    }
  }
}

}  // namespace LockedFiles
