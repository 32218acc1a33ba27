// One log record: a message on its way to the channels, for the length of one entry call. Each channel's back
// end asks it for its text and line under that channel's flags; the record renders lazily and keeps what it
// rendered, so a message sent to several channels with the same flags is formatted once.
//
//   Logging::LogRecord record;
//   record.channel = "main";
//   record.level = Logging::INFORMATION;
//   record.wideText = L"hello";
//   auto [line, length] = record.GetLine(flags, Logging::ChannelPrefix{&prefix, true});
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "common/text.h"
#include "logging/logging_c.h"

namespace Logging {

// Extra output flags of the back ends: keep colour sequences, static message prefix, serialised writes.
inline constexpr std::uint32_t kKeepColours = 0x1;
inline constexpr std::uint32_t kStaticPrefix = 0x4000;
inline constexpr std::uint32_t kSerialise = 0x8000;

// The longest message text in bytes (a longer one is cut), and the longest line a record holds in itself; a
// longer line is built in a block sized to it.
inline constexpr std::size_t kTextLimit = 16383;
inline constexpr std::size_t kInlineLineSize = 512;

struct ScopeInfo {
  std::uint64_t id = 0;
  std::int64_t startSeconds = Common::DateTime::kInvalidSeconds;
  std::uint32_t startMilliseconds = 0;
};

// A channel's message prefix, and whether it is used as it stands (else expanded per record).
struct ChannelPrefix {
  const std::string* text;
  bool isStatic;
};

// The process-wide formatters (set by the C interface; null: none).
void SetErrorFormatter(LoggingErrorFormatter formatter);
void SetFieldFormatter(LoggingFieldFormatter formatter);
LoggingErrorFormatter GetErrorFormatter();
LoggingFieldFormatter GetFieldFormatter();

// The program's file name without folder and extension, and the local zone's offset as "+hh:mm ", each
// computed once per process.
const std::string& GetProgramName();
const std::string& GetTimeZoneText();
// The local zone's offset as GetTimeZoneText writes it, worked out now (the runtime's zone as last read).
std::string MakeTimeZoneText();

// One ANSI colour sequence at text: ESC '[', numbers separated by ';', 'm'. On success *end is past the 'm'.
struct ColorSequence {
  int attribute = 0;
  int foreground = -1;  // 0 to 7, -1 when none was given
  int background = -1;
  int numbers = 0;
};
bool ParseColorSequence(const char* text, const char* limit, ColorSequence& sequence, const char** end);

class LogRecord {
 public:
  // The texts below are made when first asked for; only their first bytes are set here.
  LogRecord() { timeStamp_[0] = zonedTimeStamp_[0] = threadId_[0] = processId_[0] = 0; }
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
  ~LogRecord() {
    if (made_ != nullptr) std::destroy_at(made_);
  }

  // The record's kinds: set the fields of one of them.
  void SetErrorRecord(const void* error);  // also asks the error formatter for module and code

  // The rendered message text, and whether it was rendered anew.
  const std::string& GetText(std::uint32_t flags, bool* rendered_anew = nullptr);
  // The line body (signature, prefix, text, ready bytes, end of line) and its length.
  std::pair<const char*, std::size_t> GetLine(std::uint32_t flags, const ChannelPrefix& prefix);
  // Time stamp, program name, process id, thread id (each by its flag) and the line body; no zero byte.
  std::size_t BuildFullLine(std::uint32_t flags, const ChannelPrefix& prefix, std::vector<char>& out);
  const char* GetTimeStamp(std::uint32_t flags);
  const char* GetProcessIdText();
  const char* GetThreadIdText();
  // The channel name up to its first '#' (null without a channel name), and the text after it.
  const char* GetChannelBaseName() { return baseName_ != nullptr || channel == nullptr ? baseName_ : FindBaseName(); }
  // The channel name is known to hold no '#': it is its own base name.
  void SetUntagged() { baseName_ = channel; }
  std::string GetSubChannelName() const;
  bool HasNoSubChannel() const;
  // Drops what was rendered (the fields stay).
  void Clear() {
    if (made_ != nullptr) std::destroy_at(made_);
    made_ = nullptr;
    baseName_ = nullptr;
  }
  // Clear, and every field, the time and the stamps made from it as in a new record: for a record used again.
  void Reset();

  // ---- Fields
  const char* channel = nullptr;  // null: the default channel
  std::int32_t level = 2;
  std::uint16_t module = 0;
  std::uint16_t code = 0;
  const Common::WideChar* wideText = nullptr;
  const void* fields = nullptr;
  std::uint32_t fieldCount = 0;
  const void* errorRecord = nullptr;
  const _log_line_tag* lineTag = nullptr;
  const char* format = nullptr;
  va_list* arguments = nullptr;  // the entry call's list, copied afresh for every rendering
  const char* readyText = nullptr;
  std::uint64_t readyLength = 0;
  ScopeInfo* scopeEntry = nullptr;
  ScopeInfo* scopeExit = nullptr;
  bool exception = false;
  Common::DateTime time;  // invalid until the time stamp is first asked for (or set beforehand)
  bool forwarded = false;

 private:
  // What renderings make: the text, the cached line and what it was built with, a tagged name's base. Built in
  // the record's own storage by the first rendering, so that a record only passed on (to a custom channel's
  // tracer) builds none of it; the inline line buffer is never initialised.
  struct Made {
    Made() = default;
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    ~Made() { std::free(heap); }

    std::string taggedBase;
    bool rendered = false;
    std::uint32_t lastFlags = 0;
    std::string text;
    char* line = nullptr;
    std::size_t lineLength = 0;
    bool hasLine = false;
    std::uint32_t lineFlags = 0;
    std::string linePrefix;
    bool linePrefixStatic = false;
    char* heap = nullptr;
    std::size_t heapSize = 0;
    char lineBuffer[kInlineLineSize];
  };
  Made& GetMade();
  const char* FindBaseName();
  void Render(Made& made, std::uint32_t flags);
  void AppendLineTag(Made& made, std::uint32_t flags);
  static bool StripColourCodes(std::string& text);

  const char* baseName_ = nullptr;  // the channel itself, or the made tagged base; null until first asked for
  char timeStamp_[32];
  char zonedTimeStamp_[32];
  char threadId_[32];
  char processId_[32];
  Made* made_ = nullptr;  // in madeStorage_ once built
  alignas(Made) unsigned char madeStorage_[sizeof(Made)];
};

}  // namespace Logging
