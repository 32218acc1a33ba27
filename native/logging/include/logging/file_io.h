// The log file handle and the file and shared-file back ends. FileIo opens its file deny-write and not
// inherited, refusing links planted in place of the file or its folder; a record that cannot be written is
// reported on "panic" and dropped.
//
//   Logging::FileBackend backend(home);          // relative names live in home
//   backend.SetConfig("main", Logging::FileConfig("app.log", true, false, 1 << 20));
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "logging/backend.h"

namespace Logging {

class FileIo {
 public:
  explicit FileIo(std::string home_directory);
  virtual ~FileIo();
  FileIo(const FileIo&) = delete;
  FileIo& operator=(const FileIo&) = delete;

  // Index 0 the current file, 1 its backup.
  virtual std::string GetFileName(std::uint32_t index) = 0;

  // Retries every millisecond until the time-out (0: one attempt); a null path is GetFileName(0). With
  // open_time, OpenTime() is then the file's last write time before this opening. With opening: as for
  // OpenLogFile.
  bool Open(bool append, std::uint32_t timeout, const char* path = nullptr, bool open_time = true,
            std::atomic<HANDLE>* opening = nullptr);
  void Write(const char* data, std::size_t length);
  // The last lines + 1 lines of the file (0 or at least its line count: all of it; a line over 4,095 bytes counts as several); 10 when it cannot be read.
  std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index);
  void Close();
  bool IsOpen() const { return file_ != -1; }
  std::int64_t OpenTime() const { return openTime_; }
  // The position of the file's end.
  std::int64_t EndPosition();
  const std::string& HomeDirectory() const { return homeDirectory_; }

  static int DuplicateDescriptor(int descriptor, const char* name);
  static std::int64_t ModificationTime(int descriptor);

 protected:
  int file_ = -1;
  std::int64_t openTime_ = 0;
  std::string homeDirectory_;
};

// Replaces a linked folder of the path by a real one and deletes a linked file; false when that fails.
bool CheckLogPath(const std::string& path);
// The system calls of CheckLogPath, for tests of links that the test system cannot make. Null: the system's.
struct LogPathSystem {
  DWORD (*get_attributes)(const wchar_t* path);
  BOOL (*remove_directory)(const wchar_t* path);
  BOOL (*delete_file)(const wchar_t* path);
  BOOL (*create_directory)(const wchar_t* path);
};
void SetLogPathSystemForTest(const LogPathSystem* system);
// A run-time descriptor opened deny-write and not inherited (_O_ flags, permission _S_IREAD|_S_IWRITE), or -1
// with errno set; an opened reparse point is closed and refused with 13. With opening, the system handle is
// kept there from its opening on (a thread ended before the descriptor is made leaves it there). extra_access
// is added to the access the flags give (DELETE, for a file renamed through its handle).
int OpenLogFile(const char* path, int flags, int permission, std::atomic<HANDLE>* opening = nullptr,
                DWORD extra_access = 0);
// Second character ':', or first '/' or '\\'.
bool IsAbsolutePath(const std::string& name);
// The folder given, or the program's folder when it is empty.
std::string HomeOrProgramFolder(const std::string& home);
// A relative name placed in the folder (a '\\' between them unless the folder ends with one).
std::string PlaceInFolder(const std::string& folder, const std::string& name);
// Makes the folder of a channel's files with the folders above it that are missing (either separator); false,
// with a panic line naming the folder, when it is no folder afterwards.
bool MakeLogFolder(const std::string& folder);
// Whether two times (seconds since 1970) fall on different local dates.
bool DifferentLocalDate(std::int64_t first, std::int64_t second);

class FileBackend final : public BaseBackend<FileConfig, kSerialise>, public FileIo {
 public:
  explicit FileBackend(const std::string& home_directory);
  ~FileBackend() override;
  void Write(LogRecord& record) override;
  void RegisterProperties() override;
  std::uint32_t Open(const char* channel) override;
  void Close() override { FileIo::Close(); }
  std::uint32_t GetProperty(const char* name, std::string& text) override;
  std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) override {
    return FileIo::ReadLog(lines, text, file_index);
  }
  std::string GetFileName(std::uint32_t index) override;

 private:
  void Rotate();
};

class SharedFileBackend final : public BaseBackend<SharedFileConfig, kSerialise>, public FileIo {
 public:
  explicit SharedFileBackend(const std::string& home_directory);
  void Write(LogRecord& record) override;
  void RegisterProperties() override;
  std::uint32_t Open(const char* channel) override;
  void Close() override { FileIo::Close(); }
  std::uint32_t GetProperty(const char* name, std::string& text) override;
  std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) override {
    return FileIo::ReadLog(lines, text, file_index);
  }
  std::string GetFileName(std::uint32_t index) override;
};

}  // namespace Logging
