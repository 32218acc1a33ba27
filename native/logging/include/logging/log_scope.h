// The log-scope back end: the library's main file log. A caller only formats its line and appends it to the
// channel's in-memory queue; one writer thread per process moves the queued lines of every log-scope channel
// into that channel's numbered log set (name.0.ext the current file, name.1.ext, ... older ones) through a
// text writer or the chunked gzip writer (logging/log_writers.h), flushes them every 3 seconds while lines
// arrive and rotates the files. A record of level 5 or above is in the file (in a closed gzip member) before
// the caller's write returns.
//
//   Logging::LogScopeConfig config;           // compress 1: file 0 is a chain of gzip members
//   config.folder = "C:\\logs";
//   manager.TuneChannel("setup", config);     // C:\logs\setup.0.log.gz, setup.1.log.gz, ...
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "logging/backend.h"

namespace Logging {

// The answer of ReadLog and of the "log-file-N" properties while the channel has no writer.
inline constexpr std::uint32_t kNoWriter = 13;

class LogScopeBackend final : public BaseBackend<LogScopeConfig, kSerialise> {
 public:
  // The base of the two writers: it names the files of the set, renumbers them and cuts a batch of queued
  // lines at a size limit. Apart from ReadLog a writer is used by the writer thread only.
  class LogWriter {
   public:
    // The owner may be null (a writer used alone): no rotation callback, no restored or debug lines then.
    LogWriter(const std::string& directory, const LogScopeConfig& config, LogScopeBackend* backend);
    virtual ~LogWriter() = default;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    virtual std::uint32_t Open() = 0;
    // The queued lines back to back and the length of each, in order; lengths are consumed as written.
    virtual void Write(const char* data, std::size_t size, std::vector<std::uint64_t>& lengths) = 0;
    virtual void Flush() = 0;
    virtual std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) = 0;
    // At the process's end, on the ending thread (every other thread is gone, perhaps with the heap's or a
    // lock of this writer held, perhaps inside a pass over it): what the last pass left half-done is set right
    // without being trusted, and handed tells how many bytes of Write's data the writer holds since it was
    // made. Idle writers are recovered the same way. False when the writer cannot tell; lost then counts the
    // bytes it held that the file may lack.
    virtual bool RecoverEndedPass(std::uint64_t& handed, std::uint64_t& lost) = 0;
    // After RecoverEndedPass, on the ending thread: whole lines appended to file 0 with nothing allocated on
    // the heap and no lock taken; false when they cannot be.
    virtual bool WriteAtProcessEnd(const char* data, std::size_t size) = 0;
    // The bytes of Write's data taken into the file so far (a Write that throws has taken these of its
    // batch).
    std::uint64_t Handed() const { return handed_.load(); }
    // "prefix.index.extension", preceded by the folder when asked.
    virtual std::string GetFileName(std::uint32_t index, bool with_directory);
    // Shifts the set up by one: the last file goes, file 0 becomes file 1.
    virtual void Rotate();
    virtual void RenameFirst(const std::string& source, const std::string& target);

    // Closes gaps in the numbering below maxFiles.
    void CompactNumbers();
    // Moves the first existing file above start, and all above it, down to start; true when one moved.
    bool ShiftDown(std::uint32_t start);
    // The byte count of the leading lines that fit below the limit (the first always; with allow_one_over
    // also the one that reaches it), removed from the front of lengths.
    static std::uint64_t TakeChunk(std::vector<std::uint64_t>& lengths, std::uint64_t limit, bool allow_one_over);

   protected:
    // The local day of the month of a time in seconds since 1970, for the rotation texts.
    static int LocalDay(std::int64_t seconds);
    // Remembers the first calling thread; a call from another one fails the assertion.
    static void CheckWriterThread(DWORD& remembered, const char* expression, const char* unit, int line);

    // Made at Open: the path with which the ending thread reaches file 0 when no handle in use does.
    void PrepareProcessEnd();
    // At the process's end: file 0's system handle for the ending thread. The writer's own (current: its
    // descriptor's; opening: the one being opened, which names the temporary file while temporary is set) when
    // usable, and then true; else none, and file 0 is opened, or made, by the first write that needs it.
    bool FindEndHandle(HANDLE current, HANDLE opening, bool temporary);
    // The handle FindEndHandle chose or file 0 opened at its end; invalid when it cannot be.
    HANDLE EndHandle();
    // All bytes through EndHandle at its position; false when a write fails.
    bool WriteThroughEndHandle(const void* data, std::size_t size);

    const std::string& directory_;
    const LogScopeConfig& config_;
    LogScopeBackend* backend_;
    std::atomic<std::uint64_t> handed_{0};

   private:
    std::wstring endPath_;
    HANDLE endFile_ = INVALID_HANDLE_VALUE;  // left to the process
    bool endOpened_ = false;                 // EndHandle has chosen or opened one
  };

  explicit LogScopeBackend(const std::string& home_directory);
  ~LogScopeBackend() override;

  // The writer stops before the new configuration is copied in, so the writer thread never reads a
  // configuration that is being replaced.
  std::uint32_t SetConfig(const char* channel, const ChannelConfig& config) override;
  std::uint32_t Open(const char* channel) override;
  void Write(LogRecord& record) override;
  void RegisterProperties() override;
  void Close() override;
  // Waits until the queued lines are written and the writer flushed; at once without a registered writer.
  void Flush() override;
  std::uint32_t ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) override;
  std::uint32_t GetProperty(const char* name, std::string& text) override;

  // Appends one line to the queue (dropped while no writer takes lines).
  void Enqueue(const char* data, std::size_t length);
  // A copy of the text; length -1: up to its zero byte.
  void EnqueueText(const char* text, std::int64_t length = -1);
  // A level 1 line of its own into the log, only when the channel's flags hold OF_DEBUG.
  void DebugTrace(const char* format, ...);

  const std::string& Folder() const { return folder_; }
  const std::string& ChannelName() const { return channelName_; }
  std::uint32_t QueuedBytes();

  // At process termination, on the thread that ends the process (every other thread is gone): what each
  // channel on the writer thread holds is written into its file 0, the channel the thread was serving first,
  // waiting for nothing and allocating nothing; the writers and their files are left to the process.
  static void EndWithProcess();

 private:
  friend class WriterThread;

  // Stops the writer thread's use of this back end and destroys the writer; stopping stays set.
  void StopWriter();
  // One pass of the writer thread; false when the back end leaves the thread.
  bool Service(bool timed_out);
  // A flush is requested or a flush ticket is not yet served.
  bool WantsPass();
  void SignalFlushed();
  void WriteOut();
  // After a Write that threw: the batch's lines the writer did not take go back to the queue's front, ahead
  // of the lines queued since.
  void PutBackUnwritten(std::uint64_t base);
  void PeriodicFlush();
  void Finish();
  class WriterQueueHold;
  // At the process's end: the queue is whole, unless an ended thread was changing it.
  bool QueueWholeAtProcessEnd();
  // EndWithProcess for this back end: the rest of the batch being written and the queue written through the
  // writer's recovery; what cannot be (the writer cannot be recovered, an ended thread was changing the queue,
  // a write fails) is named by the loss line. Nothing allocated, no lock waited for.
  void FinishAtProcessEnd();
  // The loss line, made on the stack, on standard error and (in_file: the writer was recovered) at the end of
  // file 0 when it still takes it. Not on the debugger: the exception that carries a debugger string passes
  // the handlers of the frames below, which may allocate.
  void SayLostAtProcessEnd(std::uint64_t bytes, bool in_file) const;
  static std::uint32_t LimitProperty(Backend* backend, const char* name, void* value, bool get);
  static std::uint32_t QueuedProperty(Backend* backend, const char* name, void* value, bool get);
  static std::uint32_t CurrentFileProperty(Backend* backend, const char* name, void* value, bool get);

  std::string folder_;
  std::unique_ptr<LogWriter> writer_;
  std::atomic<std::uint32_t> lastFlush_{0};
  std::atomic<bool> stopping_{true};
  std::vector<char> queueData_;
  std::vector<std::uint64_t> queueLengths_;
  // The lines the writer thread took from the queue and is writing; set while batchActive_.
  std::vector<char> batchData_;
  std::vector<std::uint64_t> batchLengths_;
  std::atomic<bool> batchActive_{false};
  std::uint64_t batchBase_ = 0;  // the writer's Handed() when the batch was taken
  std::uint32_t largestQueue_ = 0;
  std::uint32_t reallocations_ = 0;
  std::atomic<std::uint32_t> readCount_{0};
  std::uint32_t statisticsTick_;
  std::string channelName_;
  Common::KernelHandle idle_;
  Common::KernelHandle flushed_;
  CRITICAL_SECTION queueLock_;
  // The writer thread at the queue lock: its id (set before it waits for the lock) and whether it is changing
  // the queue and the batch under it.
  std::atomic<DWORD> queueWriter_{0};
  std::atomic<bool> queueChanging_{false};
  std::atomic<bool> dataPending_{false};
  std::atomic<bool> flushRequest_{false};
  bool registered_ = false;
  // Flush requests handed out and the last one a finished pass covered.
  std::atomic<std::uint64_t> flushTickets_{0};
  std::atomic<std::uint64_t> flushedTicket_{0};
  std::atomic<bool> flushedSignalled_{false};
};

}  // namespace Logging
