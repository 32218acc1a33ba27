// The file-folder back end: one file per record identifier (channel#identifier) in a folder, or one fixed
// file, with a cleaner thread that keeps the folder's matching files within an age and a count.
//
//   Logging::FileFolderBackend backend(home);
//   backend.SetConfig("jobs", Logging::FileFolderConfig("logs", "job_", "log", 10, 168, 0xFFFFFFFF,
//                                                       1800000, ""));
//   // a record for "jobs#17" goes to <home>\logs\job_17.log
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/unique_handle.h"
#include "logging/file_io.h"

namespace Logging {

// Hands each file (not directory) matching folder\prefix*.extension to the visitor with its full path, name
// and last-write time as local 100-ns units; a false answer ends the search. Null prefix or extension: none.
using FileVisitor = bool (*)(void* context, const std::string& path, const std::string& name,
                             std::int64_t local_write_time, DWORD attributes);
void EnumerateFiles(const std::string& folder, const char* prefix, const char* extension, FileVisitor visitor,
                    void* context);

class FileFolderBackend final : public BaseBackend<FileFolderConfig, kSerialise>, public FileIo {
 public:
  explicit FileFolderBackend(const std::string& home_directory);
  ~FileFolderBackend() override;
  void Write(LogRecord& record) override;
  void RegisterProperties() override;
  // The cleaner stops before the new configuration is copied in: its scan reads the folder, prefix and limits.
  std::uint32_t SetConfig(const char* channel, const ChannelConfig& config) override;
  std::uint32_t Open(const char* channel) override;
  void Close() override;
  std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) override {
    return FileIo::ReadLog(lines, text, file_index);
  }
  std::uint32_t MakeSubChannelName(const char* channel, const char* identifier, std::string& name) override;
  std::string GetFileName(std::uint32_t index) override;

  // One pass of the cleaner: files older than maxAge hours, then the oldest beyond maxFiles.
  void Scan();
  const std::string& ResolvedFolder() const { return resolved_; }
  std::uint32_t Count() const { return count_; }

 private:
  static void CleanerMain(void* self);
  void StopCleaner();
  static std::uint32_t Activity(Backend* backend, const char* name, void* value, bool get);
  static std::uint32_t Active(Backend* backend, const char* name, void* value, bool get);
  static std::uint32_t FileName(Backend* backend, const char* name, void* value, bool get);

  WorkerThread* cleaner_ = nullptr;
  Common::KernelHandle stop_;
  std::uint32_t count_ = 0;
  std::atomic<std::int64_t> activity_{0};
  std::string resolved_;
  bool refusedReported_ = false;
};

}  // namespace Logging
