// The locked-files actions. PrepareToDetectLockedFiles (immediate) collects the files the installation
// replaces or removes and the upgraded products' key files, and hands them to DetectLockedFiles (deferred)
// as "FILES_TO_CHECK" in the family's CustomActionData. DetectLockedFiles finds the processes that have one
// of them loaded and either ends them (unattended) or asks the user through the installer: restart
// Explorer and look again (1), look again (4), end the processes (11) or cancel (2).
//
//   LockedFiles::DetectLockedFilesCommand(tracer, informer, output, detector, explorer).Execute();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/file_explorer.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/files_collector.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/process_manager.h"

namespace LockedFiles {

inline constexpr wchar_t kFilesToCheckProperty[] = L"FILES_TO_CHECK";
inline constexpr wchar_t kFilesSeparator[] = L";";
inline constexpr std::uint32_t kTerminateTimeoutMs = 20000;

// The answers to the files-in-use question.
inline constexpr std::int32_t kAnswerRestart = 1;    // IDOK
inline constexpr std::int32_t kAnswerCancel = 2;     // IDCANCEL
inline constexpr std::int32_t kAnswerRetry = 4;      // IDRETRY
inline constexpr std::int32_t kAnswerContinue = 11;  // IDCONTINUE

class PrepareToDetectLockedFilesCommand final : public CustomActionFramework::Command {
 public:
  PrepareToDetectLockedFilesCommand(CustomActionFramework::TracerPtr tracer,
                                    std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
                                    std::shared_ptr<CustomActionFramework::CADataInput> input,
                                    std::shared_ptr<FilesCollector> collector)
      : tracer_(std::move(tracer)), properties_(std::move(properties)), input_(std::move(input)),
        collector_(std::move(collector)) {}
  // Throws 0x450005 when REINSTALLMODE or UPGRADE_MODE cannot be read; collection errors are only logged.
  void Execute() override;

 private:
  std::wstring ReadProperty(const wchar_t* name, const wchar_t* key);

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<FilesCollector> collector_;
};

class DetectLockedFilesCommand final : public CustomActionFramework::Command {
 public:
  DetectLockedFilesCommand(CustomActionFramework::TracerPtr tracer,
                           std::shared_ptr<CustomActionFramework::Informer> informer,
                           std::shared_ptr<CustomActionFramework::CADataOutput> output,
                           std::shared_ptr<LocksDetector> detector, std::shared_ptr<FileExplorer> explorer)
      : tracer_(std::move(tracer)), informer_(std::move(informer)), output_(std::move(output)),
        detector_(std::move(detector)), explorer_(std::move(explorer)) {}
  // Throws 0x450005 without "FILES_TO_CHECK" and the user-cancel 0x450007 on the answer 2.
  void Execute() override;

 private:
  std::int32_t AskUser(const std::vector<FileLock>& locks);
  void TerminateProcesses(const std::vector<FileLock>& locks);

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::Informer> informer_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  std::shared_ptr<LocksDetector> detector_;
  std::shared_ptr<FileExplorer> explorer_;
};

}  // namespace LockedFiles
