// The two writers of a log-scope channel's numbered set. TxtWriter writes plain text, and with compress 2
// has each rotated file compressed into gzip by a background thread. GzWriter writes the current file itself
// as a chain of independent gzip members of at most 64 KiB of text each, so the file is readable by any gzip
// reader at every moment; when it reopens a file it checks the last members, cuts off what is damaged and logs
// again, between two marker lines, the text it could recover.
//
//   Logging::GzWriter writer(folder, config, &backend);
//   writer.Open();                            // folder\prefix.0.log.gz checked or created
//   writer.Write(data, size, lengths);        // whole lines, a new member every 64 KiB of text
//   writer.Flush();                           // the open member closed, a new one begun
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/file_io.h"
#include "logging/log_scope.h"

struct gzFile_s;

namespace Logging {

class TxtWriter final : public LogScopeBackend::LogWriter {
 public:
  TxtWriter(const std::string& directory, const LogScopeConfig& config, LogScopeBackend* backend);
  ~TxtWriter() override;

  std::uint32_t Open() override;
  void Write(const char* data, std::size_t size, std::vector<std::uint64_t>& lengths) override;
  void Flush() override {}
  std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) override;
  // A piece that a write had under way is cut off again; the lines go on at the end of file 0 (no rotation, so
  // no wait for the compressor thread either).
  bool RecoverEndedPass(std::uint64_t& handed, std::uint64_t& lost) override;
  bool WriteAtProcessEnd(const char* data, std::size_t size) override;
  // Rotated files end in ".gz" when they are compressed (compress 2).
  std::string GetFileName(std::uint32_t index, bool with_directory) override;
  void RenameFirst(const std::string& source, const std::string& target) override;
  // With compress 2 the previous rotated file is compressed first: renamed on before its compression it
  // would keep plain text under its ".gz" name.
  void Rotate() override;

  // The position of the file's end; -1 when it cannot be read.
  std::int64_t CurrentSize();

 private:
  class File final : public FileIo {
   public:
    explicit File(TxtWriter& owner) : FileIo(std::string()), owner_(owner) {}
    std::string GetFileName(std::uint32_t index) override { return owner_.GetFileName(index, true); }
    int Descriptor() const { return file_; }
    void SetOpenTime(std::int64_t seconds) { openTime_ = seconds; }

   private:
    TxtWriter& owner_;
  };

  // Writes all bytes at the file position at (its end), repeating after partial writes, and counts them as
  // handed; false after a reported failure. A thread ending in between leaves the piece marked.
  bool WriteBytes(const char* data, std::uint64_t size, std::int64_t at);
  bool RotateByDay();
  bool RotateBySize(std::uint64_t& current, std::uint64_t limit);
  bool OpenCurrent(bool append);

  File file_;
  DWORD threadId_ = 0;
  CRITICAL_SECTION lock_;
  // The piece WriteBytes has under way: where it begins and the count handed before it.
  std::atomic<bool> writing_{false};
  std::atomic<std::int64_t> pieceStart_{0};
  std::atomic<std::uint64_t> handedBefore_{0};
  std::atomic<HANDLE> opening_{nullptr};  // file 0's handle while the file opens
};

// Queues a rotated file for compression into the temporary name, then renamed over the file; one compressor
// thread runs while pairs are queued. The file is deleted only once its compressed copy is complete.
void QueueCompression(const std::string& file, const std::string& temporary);
// No pair queued and no compression running.
bool CompressionIdle();
void WaitForCompression();

class GzWriter final : public LogScopeBackend::LogWriter {
 public:
  static constexpr std::uint32_t CHUNK_SIZE = 65536;

  GzWriter(const std::string& directory, const LogScopeConfig& config, LogScopeBackend* backend);
  ~GzWriter() override;

  std::uint32_t Open() override;
  void Write(const char* data, std::size_t size, std::vector<std::uint64_t>& lengths) override;
  void Flush() override { EndChunk(); }
  std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) override;
  // The open member given up unclosed and its text written again from where it began, with what Open made
  // for the process's end.
  bool RecoverEndedPass(std::uint64_t& handed, std::uint64_t& lost) override;
  bool WriteAtProcessEnd(const char* data, std::size_t size) override;
  std::string GetFileName(std::uint32_t index, bool with_directory) override;
  void Rotate() override;

  // Closes the open member unless it is empty; rotates by day or size; begins the next member.
  void EndChunk();
  // Opens file 0: an existing one is checked, a missing one created. 0 on success.
  std::uint32_t OpenFile();
  void CloseFile();
  bool IsOpen() const { return file_ != -1; }
  bool HasOpenMember() const { return member_ != nullptr; }
  std::int64_t ChunkStart() const { return chunkStart_; }

 private:
  // gz_io: the file and its members.
  std::uint32_t BeginChunk(std::int64_t position);
  void CloseStream();
  std::int32_t FileSize();
  std::uint32_t Truncate(std::int64_t size);
  std::uint32_t RestartAt(std::int64_t position);
  // gz_integrity: the check of an existing file's last members.
  std::uint32_t Verify();
  // The text of the member at the file position, at most the window's size; 0 after a read error.
  std::size_t InflateMember(std::int64_t offset, std::vector<char>& text);
  // A tail that cannot be checked: the file is rotated out unchanged and a new file 0 begins.
  std::uint32_t RotateOutUnchecked(const std::string& recovered);
  // Under the writer's lock: the file moved up the set or aside and file 0 opened; 0 when it is.
  std::uint32_t MoveUncheckedAside();
  std::string MoveAside();
  // A new member at the cut (-1: the end), with the recovered text queued for it.
  std::uint32_t RestartAfterCut(std::int64_t position, const std::string& recovered);
  void QueueRestored(const std::string& recovered);
  // Counts a piece of Write's data as handed and keeps it with the open member's text, before the stream gets
  // it; a thread ending between the steps leaves the state from before them readable.
  void KeepForMember(const char* data, std::size_t size);

  int file_ = -1;
  std::int64_t fileTime_ = 0;
  gzFile_s* member_ = nullptr;
  std::int64_t chunkStart_ = 0;  // 64-bit: a restart past 4 GiB must not cut the file short
  std::string fileName_;
  DWORD threadId_ = 0;
  CRITICAL_SECTION lock_;
  // The text given to the open member since it began (member_ may hold it in its buffers only), and the
  // state from before a KeepForMember that is under way.
  std::string memberText_;
  std::atomic<bool> memberOpen_{false};
  std::atomic<bool> keeping_{false};
  std::atomic<std::size_t> textBefore_{0};
  std::atomic<std::uint64_t> handedBefore_{0};
  // The deflate state, output buffer and path with which the ending thread writes at the process's end, made
  // at Open: the ended thread may have held the heap or the runtime's locks then.
  struct EndState;
  std::unique_ptr<EndState> end_;
  std::atomic<HANDLE> opening_{nullptr};  // file 0's handle while OpenFile makes its descriptor
  std::atomic<bool> creating_{false};     // opening_ names the temporary file of a new file 0, or did
  // The name of a new file 0, with the folder, until it holds a member.
  static constexpr const char* kTemporary = ".tmp";
  // A whole gzip member of no text.
  static constexpr unsigned char kEmptyMember[20] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace Logging
