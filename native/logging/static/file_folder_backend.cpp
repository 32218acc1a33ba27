/*
 * Writes log records into a folder and keeps that folder within limits of age and file count. With
 * a configured file name the records go to one file that stays open; without one, each record goes
 * to a file named after its sub-channel, opened and closed for that record. Open resolves the
 * folder and starts a worker thread if a limit is set; the thread scans periodically and deletes
 * old or surplus files. The thread reads the configuration and the resolved folder without a lock,
 * so Open, SetConfig and Close stop and join it before they go on.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/unique_handle.h"
#include "logging/file_folder.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace Logging {

namespace {

constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
// 3600 seconds of 10,000,000 ticks each; Scan divides by it, so maxAge is in whole hours.
constexpr std::int64_t kHundredNanosecondsPerHour = 36000000000LL;

std::int64_t ToInt(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Local time, because EnumerateFiles hands out last-write times converted in the same way; mixing
// in UTC would shift each age by the zone's offset.
std::int64_t LocalNow() {
  FILETIME now, local;
  GetSystemTimeAsFileTime(&now);
  FileTimeToLocalFileTime(&now, &local);
  return ToInt(local);
}

// An identifier that would leave the folder or break the name.
bool IsRefusedIdentifier(const std::string& identifier) {
  if (identifier.find("..") != std::string::npos) return true;
  // Read as unsigned, so that the bytes of non-ASCII UTF-8 characters are above 127 and not
  // negative, which would refuse them as control characters.
  for (unsigned char c : identifier) {
    if (c < 32 || c == '\\' || c == '/' || c == ':') return true;
  }
  return false;
}

}  // namespace

void EnumerateFiles(const std::string& folder, const char* prefix, const char* extension, FileVisitor visitor,
                    void* context) {
  std::string base = folder;
  if (base.empty() || base.back() != '\\') base += '\\';
  // Folder "C:\logs", prefix "app" and extension "log" give "C:\logs\app*.log"; a null prefix or
  // extension leaves its part out.
  std::string pattern = base + (prefix != nullptr ? prefix : "") + "*";
  if (extension != nullptr) pattern += std::string(".") + extension;
  WIN32_FIND_DATAW found;
  const Common::FindHandle search(FindFirstFileW(Common::Utf8ToWide(pattern.c_str()).c_str(), &found));
  if (!search) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name;
    Common::EncodeUtf8(name, reinterpret_cast<const Common::WideChar*>(found.cFileName));
    FILETIME local;
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
    if (!visitor(context, base + name, name, ToInt(local), found.dwFileAttributes)) break;
  } while (FindNextFileW(search.get(), &found));
}

// The stop event is manual-reset: it stays set after Scan has polled it, so the wait in
// CleanerMain sees it as well. An auto-reset event would be used up by the first of the two.
FileFolderBackend::FileFolderBackend(const std::string& home_directory)
    : FileIo(HomeOrProgramFolder(home_directory)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

FileFolderBackend::~FileFolderBackend() {
  Close();
}

// True only for the single configured file: a per-identifier file is open just during its Write
// and does not count.
std::uint32_t FileFolderBackend::Active(Backend* backend, const char*, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  auto* self = static_cast<FileFolderBackend*>(backend);
  *static_cast<bool*>(value) = !self->config_.file.empty() && self->IsOpen();
  return LOGGING_RC_NOERROR;
}

std::uint32_t FileFolderBackend::FileName(Backend* backend, const char*, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  *static_cast<std::string*>(value) = static_cast<FileFolderBackend*>(backend)->GetFileName(0);
  return LOGGING_RC_NOERROR;
}

std::uint32_t FileFolderBackend::Activity(Backend* backend, const char*, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  // The time at which the cleaner last began a scan, not that of the last record.
  const __time64_t seconds = static_cast<FileFolderBackend*>(backend)->activity_;
  char text[64] = {};
  if (_ctime64_s(text, sizeof text, &seconds) != 0) text[0] = 0;
  std::string shown(text);
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();
  *static_cast<std::string*>(value) = shown;
  return LOGGING_RC_NOERROR;
}

void FileFolderBackend::RegisterProperties() {
  descriptors_ = {
      {"active", true, kBoolProperty, nullptr, Active, 0},
      {"file", true, kStringProperty, nullptr, FileName, 0},
      {"maxSize", false, kDwordProperty, &config_.maxSize, nullptr, 0},
      {"maxFiles", false, kDwordProperty, &config_.maxFiles, nullptr, 0},
      {"maxAge", false, kDwordProperty, &config_.maxAge, nullptr, 0},
      {"scanPeriod", false, kDwordProperty, &config_.scanPeriod, nullptr, 0},
      {"folder", true, kStringProperty, &config_.folder, nullptr, 0},
      {"prefix", true, kStringProperty, &config_.prefix, nullptr, 0},
      {"extension", true, kStringProperty, &config_.extension, nullptr, 0},
      {"homeDir", true, kStringProperty, &resolved_, nullptr, 0},
      {"count", true, kDwordProperty, &count_, nullptr, 0},
      {"activity", true, kStringProperty, nullptr, Activity, 0},
  };
}

std::string FileFolderBackend::GetFileName(std::uint32_t index) {
  if (index != 0) return std::string();
  return resolved_ + ExpandFileNameTemplate(config_.file.c_str(), kAllPlaceholders, nullptr, nullptr);
}

std::uint32_t FileFolderBackend::MakeSubChannelName(const char* channel, const char* identifier,
                                                    std::string& name) {
  name = std::string(channel != nullptr ? channel : "") + "#" + (identifier != nullptr ? identifier : "");
  return LOGGING_RC_NOERROR;
}

// Returns only when the thread has ended, and does nothing when there is none. The event stays set
// until the next Open resets it.
void FileFolderBackend::StopCleaner() {
  if (cleaner_ == nullptr) return;
  SetEvent(stop_.get());
  JoinWorkerThread(cleaner_);
  cleaner_ = nullptr;
}

void FileFolderBackend::Close() {
  StopCleaner();
  FileIo::Close();
}

std::uint32_t FileFolderBackend::SetConfig(const char* channel, const ChannelConfig& config) {
  // The cleaner must not read config_ while it is replaced. It is not restarted here; that takes a
  // call of Open.
  StopCleaner();
  return BaseBackend::SetConfig(channel, config);
}

std::uint32_t FileFolderBackend::Open(const char*) {
  StopCleaner();
  FileIo::Close();
  // Only after the join: reset earlier, the event could be missed by the old thread, and the join
  // would not return.
  ResetEvent(stop_.get());
  refusedReported_ = false;
  const std::string expanded = ExpandFileNameTemplate(config_.folder.c_str(), kAllPlaceholders, nullptr, nullptr);
  resolved_ = PlaceInFolder(homeDirectory_, expanded);
  if (!resolved_.empty() && resolved_.back() != '\\') resolved_ += '\\';
  if (!config_.enabled) return LOGGING_RC_NOERROR;
  if (config_.folder.empty()) return LOGGING_RC_INVALID_PARAM;
  if (!MakeLogFolder(resolved_)) return LOGGING_RC_INVALID_PARAM;
  // Started last among the folder steps, since the thread uses resolved_ and config_ at once.
  if (config_.maxFiles != kNoLimit || config_.maxAge != kNoLimit) cleaner_ = CreateWorkerThread(CleanerMain, this);
  if (!config_.file.empty()) FileIo::Open(false, 0);
  return LOGGING_RC_NOERROR;
}

void FileFolderBackend::Write(LogRecord& record) {
  std::vector<char> line;
  if (!config_.file.empty()) {
    if (!IsOpen() && !FileIo::Open(false, 0)) return;
    const std::size_t length = record.BuildFullLine(EffectiveFlags(), Prefix(), line);
    if (length != 0) FileIo::Write(line.data(), length);
    return;
  }
  const std::string identifier = record.GetSubChannelName();
  if (identifier.empty()) return;
  if (IsRefusedIdentifier(identifier)) {
    if (!refusedReported_) ReportPanic("FileFolderBackend(%s): refused identifier", config_.folder.c_str());
    refusedReported_ = true;
    return;
  }
  std::string path = resolved_ + config_.prefix + identifier;
  if (!config_.extension.empty()) path += "." + config_.extension;
  bool append = true;
  // A file that has reached the limit is started over, without a backup: with maxSize 1000, one of
  // 999 bytes is appended to and one of 1000 is emptied. A file that does not exist yet leaves
  // append true.
  if (config_.maxSize != kNoLimit) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(Common::Utf8ToWide(path.c_str()).c_str(), GetFileExInfoStandard, &data)) {
      const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      append = size < config_.maxSize;
    }
  }
  if (!FileIo::Open(append, 0, path.c_str())) return;
  const std::size_t length = record.BuildFullLine(EffectiveFlags(), Prefix(), line);
  if (length != 0) FileIo::Write(line.data(), length);
  FileIo::Close();
}

void FileFolderBackend::CleanerMain(void* argument) {
  auto* self = static_cast<FileFolderBackend*>(argument);
  std::uint32_t last_scan = 0;
  for (;;) {
    const std::uint32_t now = TickCount();
    // The tick count wraps to 0; the period then begins anew, where the unsigned difference would
    // otherwise depend on the wrap.
    if (now < last_scan) last_scan = now;
    if (now - last_scan >= self->config_.scanPeriod) {
      self->activity_ = static_cast<std::int64_t>(std::time(nullptr));
      // A scan that throws (no memory for its list) is reported; the next period scans again.
      CallGuarded("FileFolderBackend: scan", [self] { self->Scan(); });
      last_scan = TickCount();
    }
    // Wakes every 30 seconds to test the period, so a scan can come up to that much late, but a
    // stop ends the wait at once. A failed wait ends the thread too.
    if (WaitForSingleObject(self->stop_.get(), 30000) != WAIT_TIMEOUT) return;
  }
}

namespace {
// Carried through the visitor's context pointer, as the lambda in Scan captures nothing. In kept
// the time comes first, so sorting puts the oldest file in front and orders equal times by name.
struct ScanState {
  FileFolderBackend* backend;
  HANDLE stop;
  std::int64_t now;
  std::uint32_t maxAge;
  bool byCount;
  const std::string* folder;
  std::vector<std::pair<std::int64_t, std::string>> kept;
};
}  // namespace

// Directories and reparse points are never deleted; a last-write time in the future counts as age 0.
void FileFolderBackend::Scan() {
  ScanState state{
      this, stop_.get(), LocalNow(), config_.maxAge, config_.maxFiles != kNoLimit, &config_.folder, {}};
  // Empty settings become null, or an empty extension would add a lone "." to the pattern.
  EnumerateFiles(resolved_, config_.prefix.empty() ? nullptr : config_.prefix.c_str(),
                 config_.extension.empty() ? nullptr : config_.extension.c_str(),
                 [](void* context, const std::string& path, const std::string& name, std::int64_t written,
                    DWORD attributes) {
                   auto& scan = *static_cast<ScanState*>(context);
                   // Polled for each file, so that StopCleaner need not wait for the listing of a
                   // large folder.
                   if (WaitForSingleObject(scan.stop, 0) == WAIT_OBJECT_0) return false;
                   if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
                   // Whole hours, rounded down: with maxAge 24, a file written 24 hours 59 minutes
                   // ago has age 24 and stays, and at 25 hours it is deleted.
                   const std::int64_t age = written > scan.now ? 0 : (scan.now - written) / kHundredNanosecondsPerHour;
                   if (scan.maxAge != kNoLimit && age > static_cast<std::int64_t>(scan.maxAge)) {
                     DeleteFileW(Common::Utf8ToWide(path.c_str()).c_str());
                     TraceSelfRedirected("FileFolderBackend(%s): remove %s (old)", scan.folder->c_str(), path.c_str());
                   } else if (scan.byCount) {
                     scan.kept.emplace_back(written, name);
                     scan.backend->count_ = static_cast<std::uint32_t>(scan.kept.size());
                   }
                   return true;
                 },
                 &state);
  if (!state.byCount || state.kept.size() <= config_.maxFiles) return;
  std::sort(state.kept.begin(), state.kept.end());
  // The return above keeps this subtraction from wrapping. With 12 files kept and maxFiles 10, the
  // two oldest are deleted.
  const std::size_t excess = state.kept.size() - config_.maxFiles;
  for (std::size_t i = 0; i < excess; ++i) {
    const std::string path = resolved_ + state.kept[i].second;
    TraceSelfRedirected("FileFolderBackend(%s): remove %s (too many files)", config_.folder.c_str(), path.c_str());
    if (!DeleteFileW(Common::Utf8ToWide(path.c_str()).c_str())) {
      TraceSelfRedirected("unable to delete %s. Error %i", path.c_str(), static_cast<int>(GetLastError()));
    } else {
      // Lowered only for a file really deleted; one that could not be is still counted and comes
      // up again in the next scan.
      --count_;
    }
  }
}

}  // namespace Logging
