// The chunked gzip writer: lines into members of at most CHUNK_SIZE bytes of text, rotation, reading back.
#include <fcntl.h>
#include <io.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/assert.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "logging/locks.h"
#include "logging/log_clock.h"
#include "logging/log_writers.h"
#include "logging/manager.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/gz_writer";
constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

// A read-only descriptor that leaves the writer's own open undisturbed; -1 when the file cannot be opened.
int OpenForReading(const std::string& path) {
  Common::KernelHandle handle(CreateFileW(Common::Utf8ToWide(path.c_str()).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return -1;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (descriptor != -1) handle.release();  // the descriptor owns it
  return descriptor;
}

// The last line end in [data, data + size), or null.
const char* LastLineEnd(const char* data, std::size_t size) {
  for (std::size_t at = size; at > 0; --at) {
    if (data[at - 1] == '\n') return data + at - 1;
  }
  return nullptr;
}

}  // namespace

struct GzWriter::EndState {
  static constexpr std::size_t kArena = 384 * 1024;  // deflate's state at level 5: about 270 KiB

  // deflate's allocations, from the arena; nothing is ever given back before the whole state goes.
  static voidpf Take(voidpf opaque, uInt items, uInt size) {
    auto* self = static_cast<EndState*>(opaque);
    const std::size_t want = (static_cast<std::size_t>(items) * size + 15) & ~static_cast<std::size_t>(15);
    if (want > kArena - self->used) return Z_NULL;
    void* block = self->arena + self->used;
    self->used += want;
    return block;
  }
  static void Give(voidpf, voidpf) {}

  EndState() {
    stream.zalloc = &Take;
    stream.zfree = &Give;
    stream.opaque = this;
    ready = deflateInit2(&stream, 5, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~EndState() {
    if (ready) deflateEnd(&stream);
  }

  alignas(16) unsigned char arena[kArena];
  std::size_t used = 0;
  unsigned char out[16384];
  z_stream stream{};
  bool ready = false;
};

GzWriter::GzWriter(const std::string& directory, const LogScopeConfig& config, LogScopeBackend* backend)
    : LogWriter(directory, config, backend) {
  InitializeCriticalSection(&lock_);
  memberText_.reserve(2 * CHUNK_SIZE);  // a member's text grows in place (only a longer line moves it)
}

GzWriter::~GzWriter() {
  CloseFile();
  DeleteCriticalSection(&lock_);
}

std::string GzWriter::GetFileName(std::uint32_t index, bool with_directory) {
  return LogWriter::GetFileName(index, with_directory) + ".gz";
}

std::uint32_t GzWriter::Open() {
  CompactNumbers();
  CloseFile();
  fileName_ = GetFileName(0, false);
  TraceSelfRedirected("process=%i LogScope %s", static_cast<int>(GetCurrentProcessId()), fileName_.c_str());
  end_.reset(new (std::nothrow) EndState);
  PrepareProcessEnd();
  // A new file 0 left unnamed by a writer that ended while making it.
  DeleteFileW(Common::Utf8ToWide((GetFileName(0, true) + kTemporary).c_str()).c_str());
  OpenFile();
  return LOGGING_RC_NOERROR;
}

void GzWriter::Rotate() {
  const SectionHold hold(lock_);
  CloseFile();
  LogWriter::Rotate();
  OpenFile();
}

void GzWriter::EndChunk() {
  if (threadId_ != 0 && threadId_ != GetCurrentThreadId())
    Common::AssertionFailed("!ThreadId || ThreadId == GetCurrentThreadId()", kUnit, 109);
  if (file_ == -1 && OpenFile() != 0) return;
  if (member_ != nullptr) {
    const z_off_t position = gztell(member_);
    if (position < 0) {
      ReportPanic("gzWriter(%s): gztell failed", fileName_.c_str());
      return;
    }
    if (position == 0) return;
    CloseStream();
    const std::int64_t now = LogClockNow();
    if (config_.oneday && DifferentLocalDate(fileTime_, now)) {
      TraceSelfRedirected("gzWrite(%s): rotate logs day=%i prev=%i", fileName_.c_str(), LocalDay(now),
                          LocalDay(fileTime_));
      Rotate();
      fileTime_ = now;
      return;
    } else if (config_.maxSize != kNoLimit) {
      const auto size = static_cast<std::uint32_t>(FileSize());
      if (size >= config_.maxSize) {
        TraceSelfRedirected("gzWrite(%s): rotate logs size=%u limit=%u", fileName_.c_str(), size, config_.maxSize);
        Rotate();
        return;
      }
    }
  }
  if (BeginChunk(-1) != 0) {
    CloseFile();
    OpenFile();
  }
}

void GzWriter::Write(const char* data, std::size_t size, std::vector<std::uint64_t>& lengths) {
  CheckWriterThread(threadId_, "!ThreadId || ThreadId == id", kUnit, 163);
  const std::int64_t now = LogClockNow();
  if (config_.oneday && DifferentLocalDate(fileTime_, now)) {
    // An empty member would stay open through EndChunk and take the new day's lines into the old file.
    if (member_ != nullptr && gztell(member_) == 0) {
      TraceSelfRedirected("gzWrite(%s): rotate logs day=%i prev=%i", fileName_.c_str(), LocalDay(now),
                          LocalDay(fileTime_));
      Rotate();
      fileTime_ = now;
    } else {
      EndChunk();
    }
  }
  const char* head = data;
  const char* const tail = data + size;
  bool after_end = false;
  while (head < tail) {
    if (member_ == nullptr) return;  // the rest of the batch is dropped
    z_off_t position = gztell(member_);
    if (position < 0) {
      ReportPanic("gzWriter(%s): gztell failed", fileName_.c_str());
      return;
    }
    if (position < static_cast<z_off_t>(CHUNK_SIZE)) {
      const std::uint64_t count = TakeChunk(lengths, CHUNK_SIZE - static_cast<std::uint64_t>(position), false);
      if (count == 0 || count > static_cast<std::uint64_t>(tail - head)) {
        Common::AssertionFailed("numChunkBytes <= cb", kUnit, __LINE__);  // lengths that do not match the bytes
        return;
      }
      KeepForMember(head, static_cast<std::size_t>(count));
      const int written = gzwrite(member_, head, static_cast<unsigned>(count));
      head += count;
      after_end = false;
      if (written < 0 || static_cast<std::uint64_t>(written) < count) {
        ReportPanic("gzWriter: gzwrite failed: nb=%u rc=%i", static_cast<unsigned>(count), written);
        CloseStream();
        ReportPanic("gzWriter: overwrite damaged chunk at %llxh", static_cast<unsigned long long>(chunkStart_));
        const std::uint32_t code = RestartAt(chunkStart_);
        if (code != 0) {
          ReportPanic("gzWriter: unable to begin chunk: %i", static_cast<int>(code));
          return;
        }
        continue;
      }
      position = gztell(member_);
      if (position < 0) {
        ReportPanic("gzWriter(%s): gztell failed", fileName_.c_str());
        return;
      }
    }
    if (position >= static_cast<z_off_t>(CHUNK_SIZE)) {
      if (after_end) {
        ReportPanic("gzWriter: pos >= CHUNK_SIZE after flush");
        return;
      }
      EndChunk();
      after_end = true;
    }
  }
}

void GzWriter::KeepForMember(const char* data, std::size_t size) {
  textBefore_ = memberText_.size();
  handedBefore_ = handed_.load();
  keeping_ = true;
  memberText_.append(data, size);
  handed_ += size;
  keeping_ = false;
}

bool GzWriter::RecoverEndedPass(std::uint64_t& handed, std::uint64_t& lost) {
  const bool keeping = keeping_;
  handed = keeping ? handedBefore_.load() : handed_.load();
  const std::size_t text = keeping ? textBefore_.load() : memberText_.size();
  const bool was_open = memberOpen_;
  lost = was_open ? text : 0;  // the open member's text, perhaps in the stream's buffers only
  EndState* const end = end_.get();
  if (end == nullptr || !end->ready) return false;
  const HANDLE current = file_ != -1 ? reinterpret_cast<HANDLE>(_get_osfhandle(file_)) : INVALID_HANDLE_VALUE;
  const bool in_use = FindEndHandle(current, opening_, creating_);
  // An open member is cut off where it began in file 0 and written again whole, closed even when empty as a
  // close would; else the lines go on at the end of file 0 (one opened anew when it is missing, by the first
  // write). A file 0 in use and empty (a new one) gets an empty member: no gzip reader takes an empty file.
  LARGE_INTEGER at{};
  at.QuadPart = was_open ? chunkStart_ : 0;
  LARGE_INTEGER size{};
  if ((was_open || in_use) && !SetFilePointerEx(EndHandle(), at, &size, was_open ? FILE_BEGIN : FILE_END))
    return false;
  if (was_open && !SetEndOfFile(EndHandle())) return false;
  const bool empty = was_open ? text == 0 : in_use && size.QuadPart == 0;
  if (empty ? !WriteThroughEndHandle(kEmptyMember, sizeof kEmptyMember)
            : was_open && !WriteAtProcessEnd(memberText_.data(), text))
    return false;
  lost = 0;
  return true;
}

// Members of whole lines of at most CHUNK_SIZE bytes (a longer line alone), each closed.
bool GzWriter::WriteAtProcessEnd(const char* data, std::size_t size) {
  EndState* const end = end_.get();
  if (size == 0) return true;
  if (end == nullptr || !end->ready) return false;
  while (size > 0) {
    std::size_t take = std::min<std::size_t>(size, CHUNK_SIZE);
    if (take < size) {
      const char* last = LastLineEnd(data, take);
      const char* next = last != nullptr ? last : static_cast<const char*>(std::memchr(data + take, '\n', size - take));
      take = next != nullptr ? static_cast<std::size_t>(next - data) + 1 : size;
    }
    if (deflateReset(&end->stream) != Z_OK) return false;
    end->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    end->stream.avail_in = static_cast<uInt>(take);
    int result = Z_OK;
    do {
      end->stream.next_out = end->out;
      end->stream.avail_out = sizeof end->out;
      result = deflate(&end->stream, Z_FINISH);
      if (result == Z_STREAM_ERROR) return false;
      const DWORD produced = static_cast<DWORD>(sizeof end->out - end->stream.avail_out);
      if (produced != 0 && !WriteThroughEndHandle(end->out, produced)) return false;
    } while (result != Z_STREAM_END);
    data += take;
    size -= take;
  }
  return true;
}

std::uint32_t GzWriter::ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) {
  text.clear();
  {
    const SectionHold hold(lock_);
    const int descriptor = OpenForReading(GetFileName(file_index, true));
    if (descriptor == -1) return LOGGING_RC_NO_ACCESS;
    gzFile stream = gzdopen(descriptor, "rb");
    if (stream == nullptr) {
      _close(descriptor);
      return LOGGING_RC_INTERNAL;
    }
    // The stream is closed also when the text cannot grow.
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> reading(stream, gzclose);
    char piece[4095];
    int got = 0;
    while ((got = gzread(stream, piece, sizeof piece)) > 0) text.append(piece, static_cast<std::size_t>(got));
  }
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  if (text.empty()) starts.clear();
  if (lines > 0 && lines <= starts.size()) text.erase(0, starts[starts.size() - lines]);
  return LOGGING_RC_NOERROR;
}

}  // namespace Logging
