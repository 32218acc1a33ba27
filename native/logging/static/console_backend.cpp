#include <io.h>

#include <cstdio>
#include <cstring>

#include "logging/simple_backends.h"

namespace Logging {

namespace {

// ANSI colour index to console colour bits (blue 1, green 2, red 4).
constexpr WORD kColourTable[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The bytes go to the stream's handle as they are: the line already holds the end of line its flags chose,
// which the C runtime's text mode would widen again. What the program wrote to the stream before goes first.
class StreamWriter {
 public:
  explicit StreamWriter(FILE* stream) : stream_(stream) {
    std::fflush(stream);
    handle_ = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  }
  void Put(const char* text, std::size_t length) {
    if (length == 0) return;
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
      std::fwrite(text, 1, length, stream_);
      std::fflush(stream_);
      return;
    }
    DWORD written = 0;
    WriteFile(handle_, text, static_cast<DWORD>(length), &written, nullptr);
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }

 private:
  FILE* stream_;
  HANDLE handle_;
};

}  // namespace

const char* LevelColour(std::int32_t level) {
  if (level <= 1) return "\033[1;30m";
  if (level == 2) return "\033[1;32m";
  if (level == 3) return "\033[1;33m";
  return "\033[1;31m";
}

ConsoleColourState ConsoleColourState::Make(bool standard_error) {
  ConsoleColourState state;
  HANDLE handle = GetStdHandle(standard_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return state;
  state.console_ = handle;
  state.saved_ = state.current_ = info.wAttributes;
  return state;
}

void ConsoleColourState::Apply(const char* sequence) {
  const char* text = sequence != nullptr ? sequence : "\033[0m";
  Apply(text, text + std::strlen(text));
}

void ConsoleColourState::Apply(const char* begin, const char* end) {
  if (console_ == nullptr) return;
  ColorSequence parsed;
  const char* stop = nullptr;
  if (!ParseColorSequence(begin, end, parsed, &stop) || stop != end) return;
  if (parsed.attribute != 0 || parsed.foreground >= 0 || parsed.background >= 0) {
    WORD attributes = current_;
    const bool bright = parsed.attribute == 1;
    if (parsed.foreground >= 0)
      attributes = static_cast<WORD>((attributes & ~0x0F) | kColourTable[parsed.foreground] | (bright ? 0x08 : 0));
    if (parsed.background >= 0)
      attributes =
          static_cast<WORD>((attributes & ~0xF0) | (kColourTable[parsed.background] << 4) | (bright ? 0x80 : 0));
    SetConsoleTextAttribute(console_, attributes);
    current_ = attributes;
  } else {
    SetConsoleTextAttribute(console_, saved_);
    current_ = saved_;
  }
}

void ConsoleBackend::Write(LogRecord& record) {
  const std::uint32_t flags = EffectiveFlags();
  const char* highlight = (config_.flags & OF_HIGHLIGHT) ? LevelColour(record.level) : nullptr;
  const auto [line, length] = record.GetLine(flags, Prefix());
  const bool to_error = record.level >= WARNING && (config_.flags & OF_NOSTDERR) == 0;
  FILE* stream = to_error ? stderr : stdout;
  StreamWriter out(stream);
  auto put_fields = [&] {
    if (config_.flags & OF_TIMESTAMP) out.Put(record.GetTimeStamp(flags));
    if (config_.flags & OF_PNAME) out.Put(GetProgramName().c_str());
    if (config_.flags & OF_PID) out.Put(record.GetProcessIdText());
    if (config_.flags & OF_TID) out.Put(record.GetThreadIdText());
  };
  const bool has_escape = std::memchr(line, 0x1B, length) != nullptr;
  if (highlight == nullptr && !has_escape) {
    put_fields();
    out.Put(line, length);
    return;
  }
  ConsoleColourState state = ConsoleColourState::Make(to_error);
  if (highlight != nullptr) state.Apply(highlight);
  put_fields();
  if (!has_escape) {
    out.Put(line, length);
  } else {
    std::size_t plain = 0;  // start of the bytes not yet written
    std::size_t i = 0;
    while (i < length) {
      if (line[i] != 0x1B || i + 1 >= length || line[i + 1] != '[') {
        ++i;
        continue;
      }
      out.Put(line + plain, i - plain);
      std::size_t j = i + 2;
      while (j < length && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
      if (j < length && line[j] == 'm') state.Apply(line + i, line + j + 1);
      // A sequence broken off by another character goes with that character; one cut off by the end goes too.
      i = j < length ? j + 1 : length;
      plain = i;
    }
    out.Put(line + plain, length - plain);
  }
  if (highlight != nullptr) state.Apply(nullptr);
  state.Restore();
}

}  // namespace Logging
