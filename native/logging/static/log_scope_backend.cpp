// The log-scope back end and the process's one writer thread that moves every channel's queue into its files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "common/assert.h"
#include "logging/locks.h"
#include "logging/log_writers.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/log_scope_backend";
constexpr std::size_t kQueueStep = 65536;
constexpr std::size_t kImmediatePass = 0x800000;
constexpr std::uint32_t kStatisticsPeriod = 600000;
constexpr std::uint32_t kFlushPeriod = 3000;
constexpr DWORD kWakePeriod = 100;
constexpr const char* kLogFilePrefix = "log-file-";

// Set on the writer thread: a level 5 record that its own reports write (the self-trace may be a log-scope
// channel) is written by its next pass instead of waiting for the thread that waits.
thread_local bool t_writerThread = false;

// Every live log-scope back end, for the prefix check.
struct LiveSet {
  LiveSet() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::set<LogScopeBackend*> backends;
};

LiveSet& Live() {
  static LiveSet* set = new LiveSet;  // lives to the process end, past static destructors
  return *set;
}

// The lengths of the lines of a byte range, cut after each line feed (the last line may have none).
std::vector<std::uint64_t> LinesOf(const char* data, std::size_t size) {
  std::vector<std::uint64_t> lengths;
  for (std::size_t at = 0; at < size;) {
    const auto* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
    const std::size_t next = end != nullptr ? static_cast<std::size_t>(end - data) + 1 : size;
    lengths.push_back(next - at);
    at = next;
  }
  return lengths;
}

}  // namespace

// The writer thread: started by the first registration, ended once the last back end has left it.
class WriterThread {
 public:
  // False when the thread is needed and cannot start.
  static bool Register(LogScopeBackend* backend);
  static void Wake();
  static void StopIfIdle();
  // The registered back ends finished on the calling thread; the thread itself is not waited for.
  static void EndWithProcess();

 private:
  struct State {
    std::vector<LogScopeBackend*> backends;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
    WorkerThread* thread = nullptr;
    volatile LONG stop = 0;
    std::atomic<LogScopeBackend*> serving{nullptr};  // the back end a pass is at
  };
  static void Main(void* state);
  static CRITICAL_SECTION& Mutex();
  static State* current_;
};

WriterThread::State* WriterThread::current_ = nullptr;

CRITICAL_SECTION& WriterThread::Mutex() {
  static CRITICAL_SECTION* mutex = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    return made;
  }();
  return *mutex;
}

bool WriterThread::Register(LogScopeBackend* backend) {
  {
    const SectionHold hold(Mutex());
    if (current_ == nullptr) {
      auto made = std::make_unique<State>();
      made->backends.reserve(4);  // a started thread never waits for a list that could not grow
      made->thread = CreateWorkerThread(Main, made.get());
      if (made->thread != nullptr) current_ = made.release();
    }
    if (current_ != nullptr) {
      current_->backends.push_back(backend);
      return true;
    }
  }
  // Outside the mutex: the panic channel may itself be a log-scope channel.
  ReportPanic("LogScopeBackend: unable to start the writer thread");
  return false;
}

void WriterThread::Wake() {
  const SectionHold hold(Mutex());
  if (current_ != nullptr) WakeConditionVariable(&current_->wake);
}

void WriterThread::StopIfIdle() {
  State* detached = nullptr;
  {
    const SectionHold hold(Mutex());
    if (current_ != nullptr && current_->backends.empty()) {
      detached = current_;
      current_ = nullptr;
    }
  }
  if (detached == nullptr) return;
  InterlockedExchange(&detached->stop, 1);
  WakeConditionVariable(&detached->wake);
  if (detached->thread != nullptr) JoinWorkerThread(detached->thread);
  delete detached;
}

void WriterThread::EndWithProcess() {
  // Every other thread has ended, the writer thread perhaps inside a pass with the mutex held (and perhaps the
  // heap's lock): the back end it was serving first, as a back end finished before it could end the process
  // while the served one's lines wait; then the others, each through the same road, which allocates nothing.
  const SectionHold hold(Mutex(), kTryOnly);
  if (current_ == nullptr) return;
  LogScopeBackend* const served = current_->serving.load();
  if (served != nullptr) CallGuarded("LogScopeBackend: end with the process", [served] { served->FinishAtProcessEnd(); });
  for (LogScopeBackend* backend : current_->backends) {
    if (backend != served)
      CallGuarded("LogScopeBackend: end with the process", [backend] { backend->FinishAtProcessEnd(); });
  }
  current_ = nullptr;  // the state, its list and the thread's handle go with the process
}

// A pass that throws for one back end (an allocation, a rotation callback) is reported and the thread goes
// on serving; a back end that leaves is finished whatever its last pass did, so that Close never waits for
// ever.
void WriterThread::Main(void* argument) {
  auto* state = static_cast<State*>(argument);
  t_writerThread = true;
  CRITICAL_SECTION& mutex = Mutex();
  while (InterlockedCompareExchange(&state->stop, 0, 0) == 0) {
    const SectionHold hold(mutex);
    // A wake-up signalled during the last pass is not lost: a pending request skips the wait.
    const bool requested = std::any_of(state->backends.begin(), state->backends.end(),
                                       [](LogScopeBackend* backend) { return backend->WantsPass(); });
    const bool timed_out = !requested && !SleepConditionVariableCS(&state->wake, &mutex, kWakePeriod) &&
                           GetLastError() == ERROR_TIMEOUT;
    for (auto it = state->backends.begin(); it != state->backends.end();) {
      LogScopeBackend* backend = *it;
      state->serving = backend;
      bool keep = true;
      try {
        keep = backend->Service(timed_out);
      } catch (...) {
        ReportCaught("LogScopeBackend: writer pass");
        keep = !backend->stopping_;
      }
      if (!keep) backend->Finish();
      state->serving = nullptr;
      if (keep) {
        ++it;
      } else {
        it = state->backends.erase(it);
      }
    }
  }
}

// ---- Back end

LogScopeBackend::LogScopeBackend(const std::string& home_directory)
    : folder_(HomeOrProgramFolder(home_directory)),
      statisticsTick_(TickCount()),
      idle_(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      flushed_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!folder_.empty() && folder_.back() != '\\') folder_ += '\\';
  InitializeCriticalSection(&queueLock_);
  LiveSet& live = Live();
  const SectionHold hold(live.lock);
  live.backends.insert(this);
}

LogScopeBackend::~LogScopeBackend() {
  StopWriter();
  {
    LiveSet& live = Live();
    const SectionHold hold(live.lock);
    live.backends.erase(this);
  }
  DeleteCriticalSection(&queueLock_);
}

std::uint32_t LogScopeBackend::QueuedProperty(Backend* backend, const char*, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  *static_cast<std::uint32_t*>(value) = static_cast<LogScopeBackend*>(backend)->QueuedBytes();
  return LOGGING_RC_NOERROR;
}

std::uint32_t LogScopeBackend::CurrentFileProperty(Backend* backend, const char*, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  auto* self = static_cast<LogScopeBackend*>(backend);
  *static_cast<std::string*>(value) = self->writer_ ? self->writer_->GetFileName(0, true) : std::string();
  return LOGGING_RC_NOERROR;
}

// maxSize and maxFiles live: 0 is refused as Open refuses it (a set of no files, files of no bytes).
std::uint32_t LogScopeBackend::LimitProperty(Backend* backend, const char* name, void* value, bool get) {
  auto* self = static_cast<LogScopeBackend*>(backend);
  std::uint32_t& limit = std::strcmp(name, "maxSize") == 0 ? self->config_.maxSize : self->config_.MaxFiles;
  auto* number = static_cast<std::uint32_t*>(value);
  if (get) {
    *number = limit;
    return LOGGING_RC_NOERROR;
  }
  if (*number == 0) return LOGGING_RC_INVALID_PARAM;
  limit = *number;
  return LOGGING_RC_NOERROR;
}

void LogScopeBackend::RegisterProperties() {
  descriptors_ = {
      {"folder", true, kStringProperty, &config_.folder, nullptr, 0},
      {"prefix", true, kStringProperty, &config_.prefix, nullptr, 0},
      {"extension", true, kStringProperty, &config_.extension, nullptr, 0},
      {"maxSize", false, kDwordProperty, nullptr, LimitProperty, 0},
      {"maxFiles", false, kDwordProperty, nullptr, LimitProperty, 0},
      {"number-of-logs", false, kDwordProperty, nullptr, LimitProperty, 0},
      {"compress", true, kDwordProperty, &config_.compress, nullptr, 0},
      {"oneday", true, kBoolProperty, &config_.oneday, nullptr, 0},
      {"homeDir", true, kStringProperty, &folder_, nullptr, 0},
      {"currentFile", true, kStringProperty, nullptr, CurrentFileProperty, 0},
      {"maxBuffer", true, kDwordProperty, &largestQueue_, nullptr, 0},
      {"numRelocations", true, kDwordProperty, &reallocations_, nullptr, 0},
      {"queued", true, kDwordProperty, nullptr, QueuedProperty, 0},
      {"readLog", true, kDwordProperty, &readCount_, nullptr, 0},
  };
}

std::uint32_t LogScopeBackend::GetProperty(const char* name, std::string& text) {
  const std::size_t prefix = std::strlen(kLogFilePrefix);
  std::uint32_t index = 0;
  if (name != nullptr && std::strncmp(name, kLogFilePrefix, prefix) == 0 && ParseNumber(name + prefix, index)) {
    if (!writer_) return kNoWriter;
    text = writer_->GetFileName(index, true);
    return LOGGING_RC_NOERROR;
  }
  return Backend::GetProperty(name, text);
}

std::uint32_t LogScopeBackend::QueuedBytes() {
  const SectionHold hold(queueLock_);
  return static_cast<std::uint32_t>(queueData_.size());
}

void LogScopeBackend::StopWriter() {
  stopping_ = true;
  if (registered_) {
    flushRequest_ = true;
    WriterThread::Wake();
    WaitForSingleObject(idle_.get(), INFINITE);
    registered_ = false;
    WriterThread::StopIfIdle();
  }
  writer_.reset();
  std::size_t lost = 0;
  {
    const SectionHold hold(queueLock_);
    lost = queueData_.size();
    queueData_.clear();
    queueLengths_.clear();
    dataPending_ = false;
  }
  // Left by last passes that failed. Outside the lock: the panic channel may itself be a log-scope channel.
  if (lost != 0)
    ReportPanic("LogScopeBackend(%s): %u bytes of lines lost", channelName_.c_str(), static_cast<unsigned>(lost));
}

std::uint32_t LogScopeBackend::SetConfig(const char* channel, const ChannelConfig& config) {
  StopWriter();
  return BaseBackend::SetConfig(channel, config);
}

std::uint32_t LogScopeBackend::Open(const char* channel) {
  if (config_.MaxFiles == 0) return LOGGING_RC_INVALID_PARAM;
  StopWriter();
  channelName_ = channel != nullptr ? channel : "";
  if (!config_.folder.empty()) {
    folder_ = config_.folder;
    if (folder_.back() != '\\') folder_ += '\\';
  }
  if (config_.prefix.empty()) config_.prefix = channelName_;
  {
    LiveSet& live = Live();
    const SectionHold hold(live.lock);
    const bool clash = std::any_of(live.backends.begin(), live.backends.end(), [this](LogScopeBackend* other) {
      return other != this && other->config_.prefix == config_.prefix;
    });
    if (clash) {
      TraceSelfRedirected("!!! Two LogScope backends with the same prefix. Using autogenerated prefix: %p",
                          static_cast<void*>(this));
      char generated[32];
      std::snprintf(generated, sizeof generated, "%p", static_cast<void*>(this));
      config_.prefix = generated;
    }
  }
  if (!config_.enabled) return LOGGING_RC_NOERROR;
  if (config_.maxSize == 0) return LOGGING_RC_INVALID_PARAM;
  if (!MakeLogFolder(folder_)) return LOGGING_RC_INVALID_PARAM;
  if (config_.compress == 1) {
    writer_ = std::make_unique<GzWriter>(folder_, config_, this);
  } else {
    writer_ = std::make_unique<TxtWriter>(folder_, config_, this);
  }
  // Lines the writer queues while it opens (restored text) are kept for it.
  stopping_ = false;
  const std::uint32_t code = writer_->Open();
  if (code != LOGGING_RC_NOERROR) {
    StopWriter();
    return code;
  }
  ResetEvent(idle_.get());
  lastFlush_ = TickCount();
  bool registered = false;
  try {
    registered = WriterThread::Register(this);
  } catch (...) {
    SetEvent(idle_.get());  // never registered: nothing waits for the writer thread
    StopWriter();
    throw;
  }
  if (!registered) {
    // Without its thread nothing would write the queue: the open fails rather than every flush waiting.
    SetEvent(idle_.get());
    StopWriter();
    return LOGGING_RC_INVALID_PARAM;
  }
  registered_ = true;
  return LOGGING_RC_NOERROR;
}

void LogScopeBackend::Close() { StopWriter(); }

void LogScopeBackend::Write(LogRecord& record) {
  std::vector<char> line;
  const std::size_t length = record.BuildFullLine(EffectiveFlags(), Prefix(), line);
  if (length == 0) return;
  Enqueue(line.data(), length);
  const std::uint32_t now = TickCount();
  if (now < statisticsTick_) statisticsTick_ = now;
  if (now - statisticsTick_ >= kStatisticsPeriod) {
    TraceSelfRedirected("LogScope(%s): queueSize=%u maxQueueSize=%u reallocations=%u", channelName_.c_str(),
                        QueuedBytes(), largestQueue_, reallocations_);
    statisticsTick_ = now;
  }
  if (record.level >= CRITICAL_ERROR) Flush();
}

// Both vectors grow before either takes the line: a failed allocation leaves the queue as it was.
void LogScopeBackend::Enqueue(const char* data, std::size_t length) {
  if (length == 0) return;
  std::size_t total = 0;
  {
    const SectionHold hold(queueLock_);
    if (stopping_) return;
    total = queueData_.size() + length;
    if (queueData_.capacity() < total) {
      queueData_.reserve((total / kQueueStep + 1) * kQueueStep);
      if (!queueData_.empty()) ++reallocations_;
    }
    if (queueLengths_.size() == queueLengths_.capacity())
      queueLengths_.reserve(std::max<std::size_t>(16, queueLengths_.capacity() * 2));
    queueData_.insert(queueData_.end(), data, data + length);
    queueLengths_.push_back(length);
    largestQueue_ =
        std::max(largestQueue_, static_cast<std::uint32_t>(std::min<std::size_t>(total, 0xFFFFFFFF)));
    dataPending_ = true;
    // An event call per line would cost a system call per record.
    if (flushedSignalled_.exchange(false)) ResetEvent(flushed_.get());
  }
  if (total >= kImmediatePass) {
    flushRequest_ = true;
    WriterThread::Wake();
  }
}

void LogScopeBackend::EnqueueText(const char* text, std::int64_t length) {
  if (text == nullptr) return;
  const std::string copy = length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
  Enqueue(copy.data(), copy.size());
}

void LogScopeBackend::DebugTrace(const char* format, ...) {
  if ((config_.flags & OF_DEBUG) == 0) return;
  va_list arguments;
  va_start(arguments, format);
  LogRecord record;
  record.level = DEBUG_TRACE;
  record.format = format;
  record.arguments = &arguments;
  static const std::string kNoPrefix;
  std::vector<char> line;
  const std::size_t length = record.BuildFullLine(0, ChannelPrefix{&kNoPrefix, true}, line);
  va_end(arguments);
  if (length != 0) Enqueue(line.data(), length);
}

void LogScopeBackend::Flush() {
  if (!config_.enabled || t_writerThread) return;
  std::uint64_t ticket = 0;
  {
    const SectionHold hold(queueLock_);
    if (!registered_ || stopping_) return;
    ticket = flushTickets_.fetch_add(1) + 1;
  }
  lastFlush_ = 0;
  flushRequest_ = true;
  WriterThread::Wake();
  // A pass that began before this request may set the event; only a pass that took the ticket counts.
  while (flushedTicket_.load() < ticket) {
    if (WaitForSingleObject(flushed_.get(), kWakePeriod) == WAIT_OBJECT_0 && flushedTicket_.load() < ticket)
      Sleep(1);
    if (!registered_ || stopping_) return;
  }
}

std::uint32_t LogScopeBackend::ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) {
  if (!writer_) return kNoWriter;
  ++readCount_;
  return writer_->ReadLog(lines, text, file_index);
}

// ---- On the writer thread

// The writer thread's hold of the queue lock. A thread that the process's end stops while it waits for a
// critical section, or once it has been handed one, leaves the section taken for ever though it changed
// nothing: the steps that change the queue are marked, so that the ending thread can tell the two apart.
class LogScopeBackend::WriterQueueHold {
 public:
  explicit WriterQueueHold(LogScopeBackend& backend) : backend_(backend), hold_(Waiting(backend)) {
    backend_.queueChanging_ = true;
  }
  ~WriterQueueHold() { backend_.queueChanging_ = false; }  // before the section is left
  WriterQueueHold(const WriterQueueHold&) = delete;
  WriterQueueHold& operator=(const WriterQueueHold&) = delete;

 private:
  static CRITICAL_SECTION& Waiting(LogScopeBackend& backend) {
    backend.queueWriter_ = GetCurrentThreadId();
    return backend.queueLock_;
  }

  LogScopeBackend& backend_;
  const SectionHold hold_;
};

void LogScopeBackend::PeriodicFlush() {
  const std::uint32_t now = TickCount();
  if (now < lastFlush_) lastFlush_ = now;
  if (flushRequest_ || now - lastFlush_ >= kFlushPeriod) {
    writer_->Flush();
    lastFlush_ = TickCount();
  }
}

void LogScopeBackend::SignalFlushed() {
  flushedSignalled_ = true;
  SetEvent(flushed_.get());
}

bool LogScopeBackend::WantsPass() { return flushRequest_ || flushTickets_.load() > flushedTicket_.load(); }

bool LogScopeBackend::Service(bool timed_out) {
  // A request made while the pass runs keeps its ticket for the next pass.
  const std::uint64_t ticket = flushTickets_.load();
  const bool requested = flushRequest_ || ticket > flushedTicket_.load();
  if (!requested && !timed_out) return !stopping_;
  if (requested) flushRequest_ = true;
  if (!dataPending_) {
    PeriodicFlush();
    if (!requested) return !stopping_;
  } else {
    for (int pass = 0; pass < 5 && dataPending_; ++pass) WriteOut();
    PeriodicFlush();
  }
  flushedTicket_ = ticket;
  SignalFlushed();
  flushRequest_ = false;
  return !stopping_;
}

void LogScopeBackend::WriteOut() {
  // The batch is the back end's, not the pass's: a process end that finds the writer thread ended inside
  // Write still finds the lines it had taken.
  const std::uint64_t base = writer_->Handed();
  {
    const WriterQueueHold hold(*this);
    if (!batchData_.empty()) Common::AssertionFailed("data.size() == 0", kUnit, 321);
    if (!batchLengths_.empty()) Common::AssertionFailed("size.size() == 0", kUnit, 322);
    batchData_.swap(queueData_);
    batchLengths_.swap(queueLengths_);
    dataPending_ = false;
    batchBase_ = base;
    batchActive_ = !batchData_.empty();
  }
  if (batchData_.empty()) {
    Common::AssertionFailed("!data.empty()", kUnit, 328);
    return;
  }
  try {
    writer_->Write(batchData_.data(), batchData_.size(), batchLengths_);
  } catch (...) {
    try {
      PutBackUnwritten(base);
    } catch (...) {
      // No room for the put-back: the batch is lost, and the next pass starts from an empty one.
      ReportPanic("LogScopeBackend(%s): %u bytes of lines lost", channelName_.c_str(),
                  static_cast<unsigned>(batchData_.size()));
      batchActive_ = false;
      batchData_.clear();
      batchLengths_.clear();
    }
    throw;
  }
  batchActive_ = false;
  batchData_.clear();
  batchLengths_.clear();
  if (batchData_.capacity() >= kImmediatePass) {
    std::vector<char>().swap(batchData_);
    std::vector<std::uint64_t>().swap(batchLengths_);
    return;
  }
  // The emptied batch keeps its room for the next lines.
  const WriterQueueHold hold(*this);
  if (queueData_.empty()) {
    queueData_.swap(batchData_);
    queueLengths_.swap(batchLengths_);
  }
}

void LogScopeBackend::PutBackUnwritten(std::uint64_t base) {
  const std::uint64_t handed = writer_->Handed();
  const std::size_t start =
      handed < base ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(handed - base, batchData_.size()));
  const std::size_t rest = batchData_.size() - start;
  // The lengths the writer left are those of the rest when they add up to it; else the rest is cut anew.
  std::uint64_t left = 0;
  for (const std::uint64_t length : batchLengths_) left += length;
  std::vector<std::uint64_t> lengths =
      left == rest ? std::move(batchLengths_) : LinesOf(batchData_.data() + start, rest);
  const WriterQueueHold hold(*this);
  batchData_.erase(batchData_.begin(), batchData_.begin() + static_cast<std::ptrdiff_t>(start));
  batchData_.insert(batchData_.end(), queueData_.begin(), queueData_.end());
  lengths.insert(lengths.end(), queueLengths_.begin(), queueLengths_.end());
  queueData_.swap(batchData_);
  queueLengths_.swap(lengths);
  dataPending_ = !queueData_.empty();
  batchActive_ = false;
  batchData_.clear();
  batchLengths_.clear();
}

void LogScopeBackend::EndWithProcess() { WriterThread::EndWithProcess(); }

// The writers are left to the process: their streams and buffers are the heap's, which an ended thread may
// hold.
void LogScopeBackend::FinishAtProcessEnd() {
  stopping_ = true;
  registered_ = false;
  if (!writer_) return;
  std::uint64_t handed = 0, lost = 0;
  const bool recovered = writer_->RecoverEndedPass(handed, lost);
  if (batchActive_) {
    // The rest of the batch the ended pass was writing; unknown while an ended thread was changing it.
    const bool known = !queueChanging_ && handed >= batchBase_ && handed - batchBase_ <= batchData_.size();
    const std::size_t start = known ? static_cast<std::size_t>(handed - batchBase_) : 0;
    if (!known || !recovered || !writer_->WriteAtProcessEnd(batchData_.data() + start, batchData_.size() - start))
      lost += batchData_.size() - start;
  }
  if (dataPending_ &&
      (!recovered || !QueueWholeAtProcessEnd() || !writer_->WriteAtProcessEnd(queueData_.data(), queueData_.size())))
    lost += queueData_.size();
  if (lost != 0) SayLostAtProcessEnd(lost, recovered);
}

void LogScopeBackend::SayLostAtProcessEnd(std::uint64_t bytes, bool in_file) const {
  char line[320];
  std::size_t at = 0;
  const auto put = [&line, &at](const char* text, std::size_t most) {
    for (std::size_t i = 0; text[i] != 0 && i < most && at + 1 < sizeof line; ++i) line[at++] = text[i];
  };
  char digits[24] = {};  // 20 digits at most, the last byte stays 0
  char* first = digits + sizeof digits - 1;
  do {
    *--first = static_cast<char>('0' + bytes % 10);
    bytes /= 10;
  } while (bytes != 0);
  put("LogScopeBackend(", 32);
  put(channelName_.c_str(), 200);
  put("): ", 4);
  put(first, 24);
  put(" bytes of lines lost\n", 32);
  if (in_file) writer_->WriteAtProcessEnd(line, at);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE) WriteFile(error, line, static_cast<DWORD>(at), &written, nullptr);
}

bool LogScopeBackend::QueueWholeAtProcessEnd() {
  if (SectionHold(queueLock_, kTryOnly).Held()) return true;
  if (queueChanging_) return false;
  // Taken by an ended thread: the writer thread that waited for it or had just been handed it (the section
  // then names it or no owner yet), else a caller ended inside Enqueue, whose line may be half-queued.
  const DWORD owner = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(queueLock_.OwningThread));
  return owner == 0 || owner == queueWriter_;
}

void LogScopeBackend::Finish() {
  // A pass that throws puts its rest back: the last pass tries again, as the thread's passes do.
  for (int pass = 0; pass < 5 && dataPending_; ++pass)
    CallGuarded("LogScopeBackend: last pass", [this] { WriteOut(); });
  CallGuarded("LogScopeBackend: last flush", [this] { writer_->Flush(); });
  flushedTicket_ = flushTickets_.load();
  SignalFlushed();
  SetEvent(idle_.get());
}

}  // namespace Logging
