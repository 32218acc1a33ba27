// The write path: building records, routing them to channels, copy channel, redirections and links, once
// per channel and record.
#include <cstring>

#include "common/assert.h"
#include "logging/locks.h"
#include "logging/manager.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/manager";
enum Entry { kFormattedEntry, kBufferEntry, kLogEntry, kLogExEntry, kLogRecordEntry };

// The low bits of a kept route: a name's count rather than a back end, and a name that is its own base name.
constexpr std::uint64_t kCountRoute = 1;
constexpr std::uint64_t kUntaggedRoute = 2;
static_assert(alignof(Backend) > kUntaggedRoute && alignof(StripedCount<std::int32_t>) > kCountRoute);

// Runs its function when the scope ends, also when it ends by an exception.
template <typename Fn>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Fn fn) : fn_(fn) {}
  ~AtScopeEnd() { fn_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Fn fn_;
};

}  // namespace

bool LoggingManager::Reached::Contains(const std::string& name) const {
  for (std::size_t i = 0; i < count_ && i < kInline; ++i) {
    if (inline_[i] == name) return true;
  }
  for (const std::string& seen : more_) {
    if (seen == name) return true;
  }
  return false;
}

void LoggingManager::Reached::Add(const std::string& name) {
  if (count_ < kInline) {
    inline_[count_] = name;
  } else {
    more_.push_back(name);
  }
  ++count_;
}

LogRecord& LoggingManager::TakeRecord(int entry, std::int32_t level, LogRecord& stack_record, bool& taken) {
  taken = level >= CRITICAL_ERROR && busy_[entry].exchange(1) == 0;
  return taken ? records_[entry] : stack_record;
}

// The stack record is cleared by its destructor; a kept one is made new for the next record of its entry (its
// time stamp, thread id and forwarding were that record's own).
void LoggingManager::ReleaseRecord(int entry, LogRecord& record, bool taken) {
  if (!taken) return;
  record.Reset();
  busy_[entry].store(0, std::memory_order_release);
}

void LoggingManager::DispatchFormatted(const char* channel, std::int32_t level, const _log_line_tag* tag,
                                       const char* format, va_list* arguments, bool to_redirector) {
  LogRecord stack_record;
  bool taken = false;
  LogRecord& record = TakeRecord(kFormattedEntry, level, stack_record, taken);
  const AtScopeEnd release([&] { ReleaseRecord(kFormattedEntry, record, taken); });
  record.channel = channel;
  record.level = level;
  record.lineTag = tag;
  record.format = format;
  record.arguments = arguments;
  if (to_redirector) {
    WriteToRedirector(record);
  } else {
    DispatchRecord(channel, record);
  }
}

void LoggingManager::DispatchBuffer(const char* channel, std::int32_t level, const char* text,
                                    std::uint64_t length) {
  LogRecord stack_record;
  bool taken = false;
  LogRecord& record = TakeRecord(kBufferEntry, level, stack_record, taken);
  const AtScopeEnd release([&] { ReleaseRecord(kBufferEntry, record, taken); });
  record.channel = channel;
  record.level = level;
  record.readyText = text;
  record.readyLength = length;
  DispatchRecord(channel, record);
}

void LoggingManager::TracerAddRef(_log_tracer*) {}

std::uint32_t LoggingManager::TracerRelease(_log_tracer*) { return 1; }

template <typename Fill>
void LoggingManager::DispatchEntry(int entry, const char* channel, std::int32_t level, Fill fill) {
  LogRecord stack_record;
  bool taken = false;
  LogRecord& record = TakeRecord(entry, level, stack_record, taken);
  const AtScopeEnd release([&] { ReleaseRecord(entry, record, taken); });
  record.channel = channel;
  record.level = level;
  fill(record);
  DispatchRecord(channel, record);
}

void LoggingManager::TracerLog(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                               std::uint16_t code, const Common::WideChar* text) {
  CallGuarded("Log", [&] {
    reinterpret_cast<TracerEntries*>(self)->manager->DispatchEntry(kLogEntry, channel, level, [&](LogRecord& record) {
      record.module = module;
      record.code = code;
      record.wideText = text;
    });
  });
}

void LoggingManager::TracerLogEx(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                                 std::uint16_t code, const Common::WideChar* text, const void* fields,
                                 std::uint32_t field_count) {
  CallGuarded("LogEx", [&] {
    reinterpret_cast<TracerEntries*>(self)->manager->DispatchEntry(
        kLogExEntry, channel, level, [&](LogRecord& record) {
          record.module = module;
          record.code = code;
          record.wideText = text;
          record.fields = fields;
          record.fieldCount = field_count;
        });
  });
}

void LoggingManager::TracerLogRecord(_log_tracer* self, const char* channel, std::int32_t level,
                                     const void* error_record) {
  CallGuarded("LogRecord", [&] {
    reinterpret_cast<TracerEntries*>(self)->manager->DispatchEntry(
        kLogRecordEntry, channel, level, [&](LogRecord& record) { record.SetErrorRecord(error_record); });
  });
}

void LoggingManager::RunPendingStep() {
  if (pendingMode_.load(std::memory_order_acquire) == 0) return;
  const ChangeHold write(*this);
  const std::uint32_t mode = pendingMode_.exchange(0);
  if (mode != 0 && configurationStep_ != nullptr) configurationStep_(*this, mode, configFolder_, configFile_);
}

// A name's kept route skips the name's resolution, the table and the reached set: the record goes straight to
// the route's count and back end.
bool LoggingManager::DispatchByRoute(LogRecord& record) {
  if (pendingMode_.load(std::memory_order_acquire) != 0) return false;
  Common::RWMutex::ReadHolder read(&channelsLock_);
  if (changes_.load(std::memory_order_relaxed) != 0) return false;
  const std::uint64_t route = routes_.Find(record.channel);
  if (route == NameCache::kMissing) return false;
  if ((route & kCountRoute) != 0) {
    reinterpret_cast<StripedCount<std::int32_t>*>(static_cast<std::uintptr_t>(route & ~kCountRoute))->Add();
    return true;
  }
  if ((route & kUntaggedRoute) != 0) record.SetUntagged();
  Backend& backend = *reinterpret_cast<Backend*>(static_cast<std::uintptr_t>(route & ~kUntaggedRoute));
  bool counted = false;  // by the route's count, which stands for the name's too
  try {
    if (!backend.IsFiltered(record)) {
      counted = true;
      WriteLocked(record, backend, backend.routedCount);
    }
  } catch (...) {
    ReportCaught("WriteToBackend");
  }
  if (!counted) backend.dispatchCount->Add();
  if (!backend.Links().empty()) FollowLinksAfterWrite(record, backend);
  return true;
}

// Links that a tracer added during the write: followed as for a record routed by name.
void LoggingManager::FollowLinksAfterWrite(LogRecord& record, Backend& backend) {
  Reached visited;
  for (const auto& entry : channels_) {
    if (entry.second.get() == &backend) visited.Add(entry.first);
  }
  WriteToLinks(record, backend, visited);
}

std::uint64_t LoggingManager::RouteOf(const std::string& name) {
  const auto found = channels_.find(name);
  if (found == channels_.end()) {
    const SharedHold read(statisticsLock_);
    const auto count = statistics_.find(name);
    return count != statistics_.end() ? reinterpret_cast<std::uintptr_t>(&count->second) | kCountRoute
                                      : NameCache::kMissing;
  }
  const Backend& backend = *found->second;
  if (backend.dispatchCount == nullptr || !backend.RedirectTarget().empty() || !backend.Links().empty())
    return NameCache::kMissing;
  return reinterpret_cast<std::uintptr_t>(&backend);
}

void LoggingManager::DispatchByName(LogRecord& record) {
  const std::uint64_t generation = routes_.Generation();
  const char* base = record.GetChannelBaseName();
  const bool to_default = base == nullptr || *base == 0;
  if (to_default || std::strcmp(base, kSelfTraceChannel) != 0) RunPendingStep();
  Common::RWMutex::ReadHolder read(&channelsLock_);
  std::string resolved = to_default ? defaultChannel_ : std::string(base);
  EnsurePredefinedShared(resolved);
  if (to_default) resolved = defaultChannel_;  // the default may have changed during the upgrade
  Reached visited;
  const bool tagged = base != nullptr && base != record.channel;  // a tagged name's base is a copy
  const bool copied = !copyChannel_.empty() && !tagged && resolved != kSelfTraceChannel;
  if (copied) WriteToChannel(copyChannel_, record, visited);
  if (resolved.compare(0, 3, "re:") == 0) {
    for (const std::string& name : MatchChannels(resolved.substr(3))) WriteToChannel(name, record, visited);
    return;
  }
  WriteToChannel(resolved, record, visited);
  if (copied) return;
  std::uint64_t route = RouteOf(resolved);
  if (route != NameCache::kMissing && (route & kCountRoute) == 0 && !tagged) route |= kUntaggedRoute;
  routes_.Store(generation, record.channel, route);
}

void LoggingManager::WriteToChannel(const std::string& name, LogRecord& record, Reached& visited) {
  if (visited.Contains(name)) return;
  visited.Add(name);
  // The table keeps the back end for the read hold (one removed from within a dispatch is kept longer).
  const auto found = channels_.find(name);
  Backend* backend = found != channels_.end() ? found->second.get() : nullptr;
  if (backend != nullptr && backend->dispatchCount != nullptr) {
    backend->dispatchCount->Add();
  } else {
    CountDispatch(name);
  }
  if (backend != nullptr) WriteToBackend(record, *backend, visited);
}

void LoggingManager::WriteToBackend(LogRecord& record, Backend& backend, Reached& visited) {
  // Redirection and links are copied before use (a tracer may change them during the write), when there are any.
  if (!backend.RedirectTarget().empty()) {
    const std::string redirect = backend.RedirectTarget();
    WriteToChannel(redirect, record, visited);
    return;
  }
  // A write that throws loses the record for this channel only: its links still get it.
  try {
    if (!backend.IsFiltered(record)) WriteLocked(record, backend, backend.usageCount);
  } catch (...) {
    ReportCaught("WriteToBackend");
  }
  WriteToLinks(record, backend, visited);
}

void LoggingManager::WriteToLinks(LogRecord& record, Backend& backend, Reached& visited) {
  if (backend.Links().empty()) return;
  const std::vector<std::string> links = backend.Links();
  for (const std::string& link : links) {
    if (channels_.count(link) == 0) {
      Common::AssertionFailed("it != Channels.end() || !\"logging: Invalid link\"", kUnit, __LINE__);
      continue;
    }
    WriteToChannel(link, record, visited);
  }
}

// The count counts the record before Write, so a record lost to a throwing Write stays counted.
void LoggingManager::WriteLocked(LogRecord& record, Backend& backend, StripedCount<std::uint64_t>& count) {
  const Backend::SerialGuard hold(backend);
  count.Add();
  backend.Write(record);
}

void LoggingManager::CountDispatch(const std::string& name) {
  {
    const SharedHold read(statisticsLock_);
    auto found = statistics_.find(name);
    if (found != statistics_.end()) {
      found->second.Add();
      return;
    }
  }
  const ExclusiveHold write(statisticsLock_);
  statistics_[name].Add();
}

void LoggingManager::RegisterChannelName(const std::string& name) {
  {
    const SharedHold read(statisticsLock_);
    if (statistics_.count(name) != 0) return;
  }
  const ExclusiveHold write(statisticsLock_);
  statistics_.try_emplace(name);
}

std::map<std::string, std::int32_t> LoggingManager::GetStatistics() {
  std::map<std::string, std::int32_t> copy;
  Common::RWMutex::ReadHolder read(&channelsLock_);
  {
    const SharedHold counts(statisticsLock_);
    for (const auto& entry : statistics_) copy.emplace(entry.first, entry.second.Load());
  }
  // A channel's routed records count for its name too (a removed channel's were added to the name's count).
  for (const auto& entry : channels_) {
    const Backend& backend = *entry.second;
    if (const auto found = copy.find(entry.first); found != copy.end()) {
      found->second = static_cast<std::int32_t>(static_cast<std::uint32_t>(found->second) +
                                                static_cast<std::uint32_t>(backend.routedCount.Load()));
    } else if (backend.UsageCount() != 0) {
      copy.emplace(entry.first, 0);
    }
  }
  return copy;
}

}  // namespace Logging
