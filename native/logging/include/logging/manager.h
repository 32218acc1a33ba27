// The logging manager: the one process-wide owner of the channels. It creates, re-tunes, links, redirects
// and removes channels, keeps the default channel and the per-name statistics, and routes every record on the
// caller's thread to its channel, the copy channel, redirections and links, writing each channel at most once
// per record. The library reports its own work on "logging-trace" and its failures on "panic".
//
//   Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
//   manager.TuneChannel("main", Logging::ConsoleConfig());
//   manager.LinkChannel("debugger", "main");
//   Logging::TraceSelfInfo("ready %d", 1);
//
// Names: null or empty is the default channel; NoChannel() is no channel at all; "re:<ECMAScript>" selects
// every channel whose whole name matches. Results are the LOGGING_RC_ codes of logging/names.h.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/rwmutex.h"
#include "common/sync.h"
#include "logging/backend.h"
#include "logging/channel_config.h"
#include "logging/log_record.h"
#include "logging/name_cache.h"

namespace Logging {

// The none marker: the pointer with all bits set.
inline const char* NoChannel() { return reinterpret_cast<const char*>(~std::uintptr_t{0}); }
inline bool IsNoChannel(const char* name) { return reinterpret_cast<std::uintptr_t>(name) == ~std::uintptr_t{0}; }

inline constexpr const char* kSelfTraceChannel = "logging-trace";
inline constexpr const char* kPanicChannel = "panic";
inline constexpr std::uint32_t PANIC_LOGIC_STUB_SIGN = 0x62736C70;  // "plsb" in memory order

// A back end that knows channels living elsewhere (the gate's viewer): the configuration of such a channel,
// valid while the caller holds the back end's lock, or null.
class RemoteChannelSource {
 public:
  virtual const ChannelConfig* FindServerConfig(const std::string& channel) = 0;

 protected:
  ~RemoteChannelSource() = default;
};

// The reference-counted object through which failure reports reach the panic channel's back end. Its first
// member has the tracer's shape, so it can stand wherever a tracer is expected; the channel argument is
// ignored.
struct PanicLogicStub {
  _log_tracer entries;
  std::uint32_t Signature;
  volatile LONG RefCount;
  std::shared_ptr<Backend> backend;
};
PanicLogicStub* BuildPanicStub(const std::shared_ptr<Backend>& backend);

// The optional back end that receives the library's own trace records outside the dispatch. It lives while
// uses are counted; the end of the last use destroys it.
class TraceRedirector {
 public:
  TraceRedirector();
  ~TraceRedirector();
  TraceRedirector(const TraceRedirector&) = delete;
  TraceRedirector& operator=(const TraceRedirector&) = delete;

  // The back end with one more use counted, or null.
  Backend* Acquire();
  void Release();
  // Takes the back end with its installer's own use counted; false (the back end destroyed) when one is
  // installed already. The installer's Release ends that use.
  bool Install(std::unique_ptr<Backend> backend);

 private:
  CRITICAL_SECTION lock_;
  LONG TraceRedirectorUsage = 0;
  Backend* RedirectorBackend = nullptr;
};

// The registered trace points, read by the channel commands.
struct TracePoint {
  TracePoint* next;
  const char* name;  // the function's
  const char* file;
  std::int32_t line;
  std::uint32_t id;
  std::int32_t hits;
  std::uint8_t enabled;
};

class PredefinedChannels {
 public:
  virtual ~PredefinedChannels() = default;
  virtual bool ChannelExists(const char* name, bool strict) = 0;

 protected:
  std::string defaultChannel_ = "debugger";
};

class LoggingManager : public PredefinedChannels {
 public:
  // The process's manager; tests may build their own.
  static LoggingManager& Instance();

  LoggingManager();
  ~LoggingManager() override;
  LoggingManager(const LoggingManager&) = delete;
  LoggingManager& operator=(const LoggingManager&) = delete;

  // ---- Channels
  bool ChannelExists(const char* name, bool strict) override;
  // A name answered before has its name registered already and its settings kept until the next change (a
  // pattern is never kept, so the kept answers are asked first); a channel the gate's viewer answers for is
  // looked up every time.
  bool CheckLevel(const char* name, std::int32_t level) {
    if (!IsNoChannel(name)) {
      if (const std::uint64_t kept = levels_.Find(name); kept != NameCache::kMissing) {
        const bool enabled = (kept >> 32) != 0;
        const auto threshold = static_cast<std::int32_t>(static_cast<std::uint32_t>(kept));
        return enabled && (level == 0 || level >= threshold);
      }
    }
    return CheckLevelByName(name, level);
  }
  std::uint32_t TuneChannel(const char* name, const ChannelConfig& config);
  std::uint32_t TuneChannelFromDescription(const char* name, const _log_channel_config* record);
  std::uint32_t RemoveChannel(const char* name);
  std::uint32_t LinkChannel(const char* from, const char* to);
  std::uint32_t UnlinkChannel(const char* from, const char* to);
  std::uint32_t RedirectChannel(const char* from, const char* to);
  std::uint32_t SetLevel(const char* name, std::int32_t level);
  std::uint32_t SetProperty(const char* name, const char* property, const char* value);
  std::uint32_t SetDefaultChannel(const char* name);
  std::uint32_t GetChannelConfigCopy(const char* name, std::unique_ptr<ChannelConfig>& copy);
  std::uint32_t GetDWordProperty(const char* name, const char* property, std::uint32_t& value);
  std::uint32_t GetProperty(const char* name, const char* property, std::string& value);
  std::vector<std::string> GetPropertyName(const char* name, bool generic);
  std::vector<std::string> GetLinks(const char* name);
  std::string GetRedirect(const char* name);
  bool GetUsageCount(const char* name, std::uint64_t& count);
  std::vector<std::string> ListChannels();
  std::string GetDefaultChannel();
  TracePoint* GetTracePoints() const { return tracePoints_; }
  void RemoveAllChannels();

  // ---- Dispatch
  void DispatchFormatted(const char* channel, std::int32_t level, const _log_line_tag* tag, const char* format,
                         va_list* arguments, bool to_redirector);
  void DispatchBuffer(const char* channel, std::int32_t level, const char* text, std::uint64_t length);
  void DispatchRecord(const char* channel, LogRecord& record) {
    if (IsNoChannel(channel) || IsNoChannel(record.channel)) return;
    if (!DispatchByRoute(record)) DispatchByName(record);
  }
  void RegisterChannelName(const std::string& name);
  std::map<std::string, std::int32_t> GetStatistics();
  _log_tracer* Tracer() { return &tracer_.table; }

  // ---- Self-diagnostics
  void TraceSelfV(std::int32_t level, const char* format, va_list arguments, bool to_redirector);
  void TraceSelfInfo(const char* format, ...);
  void ReportPanicV(const char* format, va_list arguments);
  void WriteToRedirector(LogRecord& record);
  void InstallPanicHook(const std::shared_ptr<Backend>& backend);
  TraceRedirector& Redirector() { return redirector_; }
  // The stub with one more reference (the caller releases it), or null.
  PanicLogicStub* AcquirePanicHook();
  // Set first by the destructor: from then on self-trace, panic reports and redirector writes are dropped.
  void BeginShutdown() { shuttingDown_ = true; }
  bool ShuttingDown() const { return shuttingDown_; }
  // At process termination: the destructor then neither closes nor frees the channels, whose back ends would
  // wait for threads the system has ended.
  void AbandonChannelsAtEnd() { abandonChannels_ = true; }

  // ---- Settings of the library's initialisation
  // The configuration step: what the first qualifying record runs, under the exclusive lock, with the pending
  // mode, the configuration folder and file name.
  using ConfigurationStep = void (*)(LoggingManager& manager, std::uint32_t mode, const std::string& folder,
                                     const std::string& file);
  void SetConfigurationStep(ConfigurationStep step) { configurationStep_ = step; }
  void SetPendingConfiguration(std::uint32_t mode, const std::string& folder, const std::string& file);
  void SetCopyChannel(const std::string& name);
  void SetLogFolder(const std::string& folder);
  const std::string& LogFolder() const { return logFolder_; }
  std::uint16_t MinGatePort() const { return minPort_; }
  std::uint16_t MaxGatePort() const { return maxPort_; }
  const std::string& FatalErrorLogPath() const { return fatalErrorLogPath_; }

 private:
  using Table = std::map<std::string, std::shared_ptr<Backend>>;
  struct TracerEntries {
    _log_tracer table;
    LoggingManager* manager;
  };
  // A configuration found for a name, with the gate back end whose lock is held while it is read: until
  // Release, or the end of the holder's scope.
  struct FoundConfig {
    FoundConfig() = default;
    FoundConfig(FoundConfig&& other) noexcept : config(other.config), locked(other.locked) { other.locked = nullptr; }
    FoundConfig& operator=(FoundConfig&&) = delete;
    ~FoundConfig() { Release(); }
    const ChannelConfig* config = nullptr;
    Backend* locked = nullptr;
    void Release();
  };

  // The channel names a record has reached, the first few kept without an allocation.
  class Reached {
   public:
    bool Contains(const std::string& name) const;
    void Add(const std::string& name);

   private:
    static constexpr std::size_t kInline = 4;
    std::string inline_[kInline];
    std::size_t count_ = 0;
    std::vector<std::string> more_;
  };

  // The write hold of the channels, counted while held; the caches are emptied before it ends.
  class ChangeHold {
   public:
    explicit ChangeHold(LoggingManager& manager) : manager_(manager), write_(&manager.channelsLock_) {
      manager.changes_.fetch_add(1, std::memory_order_relaxed);
      if (!manager.retired_.empty() && !manager.channelsLock_.HeldForReading()) manager.retired_.clear();
    }
    ~ChangeHold() {
      manager_.InvalidateCaches();
      manager_.changes_.fetch_sub(1, std::memory_order_relaxed);
    }
    ChangeHold(const ChangeHold&) = delete;
    ChangeHold& operator=(const ChangeHold&) = delete;

   private:
    LoggingManager& manager_;
    Common::RWMutex::WriteHolder write_;
  };

  std::string ResolveName(const char* name) const;
  std::vector<std::string> ResolveChannels(const char* name);
  // Under the read lock: fn(channel, backend) for each channel that name selects, stopping at the first code that
  // is not LOGGING_RC_NOERROR; a name selecting none, or a channel gone meanwhile, is traced under `what`.
  template <class Fn>
  std::uint32_t ForEachSelected(const char* name, const char* what, Fn fn);
  // Every channel name the pattern text (after "re:") matches as a whole, in table order; on a
  // regular-expression error the names matched before it.
  std::vector<std::string> MatchChannels(const std::string& pattern);
  bool IsPatternName(const char* name) const;
  std::shared_ptr<Backend> Find(const std::string& name) const;
  // Takes the channel out of the table (the write hold held).
  void Erase(Table::iterator found);
  void KeepRoutedCount(Backend& backend);
  // A property read of a named channel: the checks, then read(back end) under the shared lock.
  template <typename Read>
  std::uint32_t ReadProperty(const char* operation, const char* name, const char* property, Read read);
  bool EnsurePredefinedChannel(const std::string& name);
  void EnsurePredefinedShared(const std::string& name);
  void EnsureDefaultChannel();
  std::uint32_t CreateChannel(const std::string& name, const ChannelConfig& config);
  bool CheckNoLoop(const std::string& start);
  bool Visit(const std::string& name, std::vector<std::string>& visited);
  FoundConfig FindChannelConfig(const std::string& name);

  // CheckLevel for a name without a kept answer.
  bool CheckLevelByName(const char* name, std::int32_t level);
  void InvalidateCaches() {
    levels_.Invalidate();
    routes_.Invalidate();
  }
  void RunPendingStep();
  // The dispatch of a record whose name has a kept route: false (nothing done) when it has none.
  bool DispatchByRoute(LogRecord& record);
  // The dispatch by the record's name, through the table, the copy channel, redirections and links.
  void DispatchByName(LogRecord& record);
  void FollowLinksAfterWrite(LogRecord& record, Backend& backend);
  // Under the read hold: the route to keep for a record that reached name alone, or NameCache::kMissing.
  std::uint64_t RouteOf(const std::string& name);
  void WriteToChannel(const std::string& name, LogRecord& record, Reached& visited);
  void WriteToBackend(LogRecord& record, Backend& backend, Reached& visited);
  void WriteToLinks(LogRecord& record, Backend& backend, Reached& visited);
  // The back end's write under its serialising lock, counted by count (its usage count, or the route's).
  void WriteLocked(LogRecord& record, Backend& backend, StripedCount<std::uint64_t>& count);
  void CountDispatch(const std::string& name);
  // A preallocated record when the level is critical and the entry's is free, else the stack one.
  LogRecord& TakeRecord(int entry, std::int32_t level, LogRecord& stack_record, bool& taken);
  // One record of a tracer entry: taken, filled (channel and level set first), dispatched and given back.
  template <typename Fill>
  void DispatchEntry(int entry, const char* channel, std::int32_t level, Fill fill);
  void ReleaseRecord(int entry, LogRecord& record, bool taken);

  static void TracerAddRef(_log_tracer* self);
  static std::uint32_t TracerRelease(_log_tracer* self);
  static void TracerLog(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                        std::uint16_t code, const Common::WideChar* text);
  static void TracerLogEx(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                          std::uint16_t code, const Common::WideChar* text, const void* fields,
                          std::uint32_t field_count);
  static void TracerLogRecord(_log_tracer* self, const char* channel, std::int32_t level,
                              const void* error_record);

  TraceRedirector redirector_;
  Table channels_;
  mutable Common::RWMutex channelsLock_;
  // The level cache of CheckLevel and the route cache of the dispatch, emptied by every change of the channels or
  // of their settings. CheckLevel's answers: enabled << 32 | level of each name's channel.
  NameCache levels_;
  // Each name's route when it is one channel without redirection or links and no copy channel takes the record:
  // its back end (with the second bit set when the name holds no '#'), or its statistics count with the low bit
  // set when no channel has the name.
  NameCache routes_;
  // Change holds under way: with a read hold, only the holder's own thread can see it above 0, in the middle of
  // a change (its self-trace), when the kept routes may name back ends it has just removed.
  std::atomic<int> changes_{0};
  // Back ends removed by a thread inside a dispatch (a tracer that changes the channels): a Write of theirs
  // may be on its stack, so they live until a change made outside any dispatch.
  std::vector<std::shared_ptr<Backend>> retired_;
  std::atomic<std::uint32_t> pendingMode_{0};
  TracerEntries tracer_;
  PanicLogicStub* panicHook_ = nullptr;
  Common::RecursiveMutex panicLock_{};
  std::string configFolder_;
  std::string configFile_;
  std::string copyChannel_;
  std::string logFolder_;
  std::uint16_t minPort_ = 24100;
  std::uint16_t maxPort_ = 24300;
  std::string fatalErrorLogPath_;
  // Counts of existing names grow under the shared hold; new names take it exclusively. Nothing else is
  // locked while it is held.
  SRWLOCK statisticsLock_ = SRWLOCK_INIT;
  // Each count on cache lines of its own, apart from the keys that lookups read.
  std::map<std::string, StripedCount<std::int32_t>> statistics_;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> abandonChannels_{false};
  TracePoint* tracePoints_ = nullptr;

  ConfigurationStep configurationStep_ = nullptr;
  // Compiled patterns by their text, kept for later calls; an entry without expression holds the error text.
  struct CompiledPattern;
  std::map<std::string, std::shared_ptr<const CompiledPattern>> patterns_;
  Common::RecursiveMutex patternsLock_{};
  // The five building entries' records and busy flags: formatted, buffer, Log, LogEx, LogRecord.
  static constexpr int kEntries = 5;
  std::unique_ptr<LogRecord[]> records_;
  std::atomic<LONG> busy_[kEntries] = {};
};

// The library's self-diagnostics, through the process's manager.
void TraceSelf(std::int32_t level, const char* format, ...);
void TraceSelfInfo(const char* format, ...);
void TraceSelfRedirected(const char* format, ...);
void ReportPanic(const char* format, ...);

// Inside a catch handler: reports the exception in flight as "<where>: exception caught: <text>" through the
// panic channel. Never throws.
void ReportCaught(const char* where) noexcept;

// fn() for an entry that C code calls: an exception is reported and answered with failed (nothing for a
// void fn).
template <typename Result, typename Fn>
Result CallGuarded(const char* where, Result failed, Fn fn) noexcept {
  try {
    return fn();
  } catch (...) {
    ReportCaught(where);
    return failed;
  }
}
template <typename Fn>
void CallGuarded(const char* where, Fn fn) noexcept {
  try {
    fn();
  } catch (...) {
    ReportCaught(where);
  }
}

}  // namespace Logging
