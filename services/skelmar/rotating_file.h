// A log file that is rotated when it would grow past a size limit.
//
// The file is opened (or created, with missing folders) on the first write and appended to. When a write
// would take it past the limit, it is renamed to "<name without extension>-<YYYY-MM-DDTHH-MM-SS.mmm><ext>"
// in the same folder (UTC unless local_time) and a new file is started. After each rotation a background
// thread removes rotated files beyond the newest max_backups and those older than max_age (by the time in
// their names), and with compress gzips the rest (".gz" appended). A write after Close reopens the file.
//
// Writes and closes from many threads take their turns in the order they come. One caller at a time does
// the file work for every call waiting at that moment, putting the lines that fit into the current file in
// one system call; each call returns when its own data is in the file (or has failed).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/duration.h"
#include "platform/io.h"
#include "skelmar/line_writer.h"

namespace skelmar {

struct RotatingFileOptions {
  // Empty: DefaultLogFilename().
  std::filesystem::path filename;
  // Bytes a file may reach; 0 means 100 megabytes.
  std::int64_t max_bytes = 0;
  // Rotated files kept; 0 means all.
  int max_backups = 0;
  // Age at which rotated files are removed; 0 means no limit.
  platform::Duration max_age{};
  bool local_time = false;
  bool compress = false;
};

// "<program file name>-skelmar.log" in the system's temporary folder.
std::filesystem::path DefaultLogFilename();

class RotatingFileWriter final : public LineWriter {
 public:
  explicit RotatingFileWriter(RotatingFileOptions options);
  // Finishes the pending removal and compression before it returns.
  ~RotatingFileWriter() override;
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  // Writes all of data to the current file, rotating first when data would take it past the limit; data
  // longer than the limit fails and is not written.
  platform::Result<std::size_t> Write(std::string_view data) override;
  // Closes the current file; the next write opens it again.
  platform::Result<void> Close() override;

  const std::filesystem::path& Filename() const { return filename_; }

 private:
  struct Request;
  // Queues request and returns when it is done, by whichever caller has the turn at the file work; takes
  // the turn itself when it is free.
  platform::Result<void> Submit(Request& request);
  // The queued requests, oldest first, linked through next.
  Request* TakeQueue();
  // With the turn: the file work for the requests from first on, in order; then gives the turn up.
  void Lead(Request* first);
  void Run(Request* first);
  // Writes run, whose data fits into the current file; returns how many requests it finished (all, or up
  // to a failed write).
  std::size_t WriteRun(Request* const* run, std::size_t count);
  platform::Result<void> OpenExistingOrNew(std::size_t incoming);
  platform::Result<void> OpenNew();
  platform::Result<void> Rotate();
  platform::Result<void> CloseFile();
  void RequestMill();
  void MillLoop();
  void Mill();

  const RotatingFileOptions options_;
  const std::filesystem::path filename_;
  const std::int64_t max_bytes_;

  std::atomic<Request*> queue_{nullptr};  // newest first
  std::atomic<bool> turn_taken_{false};   // a caller has the turn; it alone uses the file state below
  // Callers that have waited long for their request sleep here until it is done or the turn is free.
  std::mutex sleep_mu_;
  std::condition_variable sleep_cv_;
  std::atomic<int> sleepers_{0};
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::optional<std::chrono::system_clock::time_point> last_rotation_;  // the time in the newest rotated name

  std::mutex mill_mu_;
  std::condition_variable mill_cv_;
  bool mill_pending_ = false;
  bool stopping_ = false;
  std::thread mill_thread_;
};

}  // namespace skelmar
