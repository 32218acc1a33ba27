// The file back end (one file with one ".bak" backup) and the shared-file back end (opened per record).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/text.h"
#include "logging/file_io.h"
#include "logging/log_clock.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace Logging {

namespace {

constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
constexpr const char* kLogFilePrefix = "log-file-";

// The configured name expanded and placed in the home directory; index 1 the backup, above it nothing.
std::string LogFileName(const std::string& configured, const std::string& home, std::uint32_t index) {
  if (index > 1) return std::string();
  std::string name =
      PlaceInFolder(home, ExpandFileNameTemplate(configured.c_str(), kAllPlaceholders, nullptr, nullptr));
  // Added after expansion and placement, so the backup lies beside its file: "app.log" gives
  // "app.log.bak".
  if (index == 1) name += ".bak";
  return name;
}

// "log-file-N": 0 the file, 1 the backup, above 1 code 8; false for other names.
bool LogFileProperty(FileIo& io, const char* name, std::string& text, std::uint32_t& code) {
  if (name == nullptr || std::strncmp(name, kLogFilePrefix, std::strlen(kLogFilePrefix)) != 0) return false;
  std::uint32_t index = 0;
  // A suffix that ParseNumber refuses, as in "log-file-x", is left to the ordinary property
  // lookup, while "log-file-2" is answered here with an error code and text untouched.
  if (!ParseNumber(name + std::strlen(kLogFilePrefix), index)) return false;
  if (index > 1) {
    code = LOGGING_RC_NO_SUCH_PROPERTY;
    return true;
  }
  text = io.GetFileName(index);
  code = LOGGING_RC_NOERROR;
  return true;
}

// Deletes the backup and renames the file to it; false when the file could not be renamed.
bool MoveToBackup(const std::string& file, const std::string& backup, const char* owner) {
  const Common::WideString wide_backup = Common::Utf8ToWide(backup.c_str());
  // The backup has to go first, because _wrename does not replace an existing file. A missing
  // backup is normal at the first rotation; another failure is only reported, and the rename below
  // decides the result.
  if (_wremove(wide_backup.c_str()) != 0 && errno != ENOENT)
    ReportPanic("%s: unable to remove %s. error %i", owner, backup.c_str(), errno);
  // A source file that no longer exists counts as moved, so FileBackend::Rotate then opens a new
  // one.
  if (_wrename(Common::Utf8ToWide(file.c_str()).c_str(), wide_backup.c_str()) != 0 && errno != ENOENT) {
    ReportPanic("%s: unable to rename %s to %s. error %i", owner, file.c_str(), backup.c_str(), errno);
    return false;
  }
  return true;
}

std::uint32_t FileActive(Backend* backend, const char*, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  *static_cast<bool*>(value) = static_cast<FileBackend*>(backend)->IsOpen();
  return LOGGING_RC_NOERROR;
}

}  // namespace

// ---- File

FileBackend::FileBackend(const std::string& home_directory) : FileIo(HomeOrProgramFolder(home_directory)) {}

FileBackend::~FileBackend() { FileIo::Close(); }

void FileBackend::RegisterProperties() {
  // The entries hold addresses of this object's own fields and are valid only as long as it lives.
  // The last entry's 2 matches the two indexes that LogFileName accepts, 0 and 1.
  descriptors_ = {
      {"append", false, kBoolProperty, &config_.append, nullptr, 0},
      {"active", true, kBoolProperty, nullptr, FileActive, 0},
      {"oneday", true, kBoolProperty, &config_.oneday, nullptr, 0},
      {"maxSize", false, kDwordProperty, &config_.maxSize, nullptr, 0},
      {"file", true, kStringProperty, &config_.file, nullptr, 0},
      {"homeDir", true, kStringProperty, &homeDirectory_, nullptr, 0},
      {"number-of-logs", true, kDwordProperty, nullptr, nullptr, 2},
  };
}

std::string FileBackend::GetFileName(std::uint32_t index) { return LogFileName(config_.file, homeDirectory_, index); }

std::uint32_t FileBackend::GetProperty(const char* name, std::string& text) {
  std::uint32_t code = 0;
  if (LogFileProperty(*this, name, text, code)) return code;
  return Backend::GetProperty(name, text);
}

std::uint32_t FileBackend::Open(const char* channel) {
  FileIo::Close();
  // The default name is stored in config_, so GetFileName and the "file" property see it too:
  // channel "net" gives "net.log", a null channel ".log".
  if (config_.file.empty()) config_.file = std::string(channel != nullptr ? channel : "") + ".log";
  // The result is not passed on: a file that does not open here is tried again by the next Write
  // that finds it closed.
  if (config_.enabled) FileIo::Open(config_.append, 0);
  return LOGGING_RC_NOERROR;
}

void FileBackend::Write(LogRecord& record) {
  if (!IsOpen() && !FileIo::Open(config_.append, 0)) return;
  std::vector<char> line;
  const std::size_t length = record.BuildFullLine(EffectiveFlags(), Prefix(), line);
  if (length != 0) FileIo::Write(line.data(), length);
  // Both tests come after the write, so a record is not split between files and the last one may
  // pass the limit: with maxSize 1000, a 20-byte line added at 990 ends at 1010 and causes the
  // rotation.
  const bool by_size = config_.maxSize != kNoLimit &&
                       static_cast<std::uint32_t>(static_cast<std::int32_t>(EndPosition())) > config_.maxSize;
  // The first record of a new day still goes to the old file and is moved away with it.
  const bool by_day = config_.oneday && DifferentLocalDate(openTime_, LogClockNow());
  if (by_size || by_day) Rotate();
}

// A failed rename keeps the live log: it is reopened for appending, never emptied.
void FileBackend::Rotate() {
  // Closed before the rename, since Windows refuses to rename a file that is held open without
  // delete sharing.
  FileIo::Close();
  const bool moved = MoveToBackup(GetFileName(0), GetFileName(1), "FileBackend");
  FileIo::Open(!moved, 0);
}

// ---- Shared file

SharedFileBackend::SharedFileBackend(const std::string& home_directory)
    : FileIo(HomeOrProgramFolder(home_directory)) {}

void SharedFileBackend::RegisterProperties() {
  descriptors_ = {
      {"maxSize", false, kDwordProperty, &config_.maxSize, nullptr, 0},
      {"timeout", false, kDwordProperty, &config_.timeout, nullptr, 0},
      {"file", true, kStringProperty, &config_.file, nullptr, 0},
      {"homeDir", true, kStringProperty, &homeDirectory_, nullptr, 0},
      {"oneday", true, kBoolProperty, &config_.oneday, nullptr, 0},
      {"number-of-logs", true, kDwordProperty, nullptr, nullptr, 2},
  };
}

std::string SharedFileBackend::GetFileName(std::uint32_t index) {
  return LogFileName(config_.file, homeDirectory_, index);
}

std::uint32_t SharedFileBackend::GetProperty(const char* name, std::string& text) {
  std::uint32_t code = 0;
  if (LogFileProperty(*this, name, text, code)) return code;
  return Backend::GetProperty(name, text);
}

// Opens nothing: it only settles the file name, as each Write opens and closes the file itself.
std::uint32_t SharedFileBackend::Open(const char* channel) {
  if (config_.file.empty()) config_.file = std::string(channel != nullptr ? channel : "") + ".log";
  return LOGGING_RC_NOERROR;
}

// The shared file stays in use when it cannot be renamed.
void SharedFileBackend::Write(LogRecord& record) {
  std::vector<char> line;
  const std::size_t length = record.BuildFullLine(EffectiveFlags(), Prefix(), line);
  // The file's time matters only to a daily file: read it only then (every record opens the file).
  if (length == 0 || !FileIo::Open(true, config_.timeout, nullptr, config_.oneday)) return;
  FileIo::Write(line.data(), length);
  // The size has to be read before Close; without a limit the query is saved and the 0 is never
  // compared.
  const std::int64_t size = config_.maxSize != kNoLimit ? EndPosition() : 0;
  FileIo::Close();
  const bool by_day = config_.oneday && DifferentLocalDate(openTime_, LogClockNow());
  const bool by_size = config_.maxSize != kNoLimit && size > static_cast<std::int64_t>(config_.maxSize);
  // The file is closed by now, so it can be renamed. Nothing is reopened here: the next Write
  // opens the file by name, whether or not the move succeeded.
  if (by_day || by_size) MoveToBackup(GetFileName(0), GetFileName(1), "SharedFileBackend");
}

}  // namespace Logging
