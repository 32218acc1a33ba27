/*
 * Turns one log record into output text in stages: GetText renders the message, GetLine adds
 * signature, prefix and line end, and BuildFullLine puts time, program, process and thread in
 * front. The first two stages keep their results in the record, so a record sent to several
 * channels is worked out again only when the flags or the prefix that matter differ. This cached
 * state has no lock of its own, while the two formatters are shared by the whole process and
 * atomic.
 */
#include "logging/log_record.h"

#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "logging/channel_config.h"
#include "logging/names.h"

namespace Logging {

namespace {

// Null until one is set. The rendering code loads the pointer once into a local, so a change by
// another thread cannot fall between the null test and the call.
std::atomic<LoggingErrorFormatter> g_error_formatter{nullptr};
std::atomic<LoggingFieldFormatter> g_field_formatter{nullptr};

// The flags that change the rendered text. A difference in other flags, such as OF_TIMESTAMP,
// leaves the cached text in use.
constexpr std::uint32_t kRenderKey = kKeepColours | OF_DUMPERROR | OF_DUMPLINE | OF_DUMPFUNCTION;

char LevelLetter(std::int32_t level) {
  // Levels run from 1 ('D') to 5 ('C'); another value gives a blank, so the signature keeps its
  // width.
  static const char kLetters[] = {'D', 'I', 'W', 'E', 'C'};
  return level >= 1 && level <= 5 ? kLetters[level - 1] : ' ';
}

// ParseColorSequence sorts numbers by <= 8 and < 40 alone and relies on the gaps being refused
// here: 38 would otherwise become foreground 8.
bool ValidColourNumber(int number) {
  return (number >= 0 && number <= 8) || (number >= 30 && number <= 37) || (number >= 40 && number <= 47);
}

// Appends the formatted text to text, which is cut at kTextLimit bytes in all and at a zero byte the formatting
// wrote. A short text is formatted on the stack; a longer one again, straight into the string sized to it.
void AppendFormattedV(std::string& text, const char* format, va_list arguments) {
  const std::size_t start = text.size();
  if (start >= kTextLimit) return;
  const std::size_t room = kTextLimit - start;
  char small[256];
  // vsnprintf uses up the list it is given, so the first try reads a copy and leaves arguments
  // fresh for the second pass.
  va_list copy;
  va_copy(copy, arguments);
  const int written = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (written < 0) return;
  const auto length = static_cast<std::size_t>(written);
  if (length < sizeof small) {
    text.append(small, strnlen(small, length < room ? length : room));
    return;
  }
  const std::size_t kept = length < room ? length : room;
  // One byte more than is kept, for the terminator. With 100 bytes of room and 300 formatted, kept
  // is 100, 101 are reserved, and the last resize drops the zero again.
  text.resize(start + kept + 1);
  std::vsnprintf(text.data() + start, kept + 1, format, arguments);
  text.resize(start + strnlen(text.data() + start, kept));
}

void AppendFormatted(std::string& text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  AppendFormattedV(text, format, arguments);
  va_end(arguments);
}

}  // namespace

void SetErrorFormatter(LoggingErrorFormatter formatter) { g_error_formatter = formatter; }
void SetFieldFormatter(LoggingFieldFormatter formatter) { g_field_formatter = formatter; }
LoggingErrorFormatter GetErrorFormatter() { return g_error_formatter; }
LoggingFieldFormatter GetFieldFormatter() { return g_field_formatter; }

const std::string& GetProgramName() {
  static const std::string name = StripExtension(GetModuleName());
  return name;
}

std::string MakeTimeZoneText() {
  const std::time_t now = std::time(nullptr);
  // Copied at once, because localtime and gmtime may return the same buffer.
  std::tm local = *std::localtime(&now);
  std::tm utc = *std::gmtime(&now);
  // mktime reads both values as local time, so their difference is the offset from UTC. Equal
  // tm_isdst keeps the daylight hour in it: 14:00 local against 12:00 UTC gives 7200 seconds,
  // "+02:00 ".
  utc.tm_isdst = local.tm_isdst;
  const long offset = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
  const long magnitude = offset < 0 ? -offset : offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%+.02i:%02i ", static_cast<int>(offset / 3600),
                static_cast<int>(magnitude % 3600 / 60));
  return std::string(zone);
}

const std::string& GetTimeZoneText() {
  // Made once, at the first call, so the offset stays the one in force at that moment.
  static const std::string text = MakeTimeZoneText();
  return text;
}

// Reads one sequence that must start exactly at text. "\x1b[1;31m" gives attribute 1, foreground 1
// and numbers 2, with *end just past the 'm'. On failure *end is not written and sequence may be
// partly filled.
bool ParseColorSequence(const char* text, const char* limit, ColorSequence& sequence, const char** end) {
  sequence = ColorSequence{};
  if (limit - text < 2 || text[0] != '\x1b' || text[1] != '[') return false;
  const char* p = text + 2;
  bool in_number = false;
  int number = 0;
  auto finish_number = [&] {
    if (!ValidColourNumber(number)) return false;
    if (number <= 8) {
      sequence.attribute = number;
    } else if (number < 40) {
      sequence.foreground = number - 30;
    } else {
      sequence.background = number - 40;
    }
    ++sequence.numbers;
    in_number = false;
    number = 0;
    return true;
  };
  for (; p < limit; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      // Checked at each digit, so a long run of digits cannot overflow number.
      if (number > 99) return false;
      in_number = true;
    } else if (c == ';') {
      if (!in_number || !finish_number()) return false;
    } else if (c == 'm') {
      if (in_number && !finish_number()) return false;
      // A ';' must be followed by a number: "\x1b[1;m" is refused, while "\x1b[m" is accepted with
      // numbers at 0.
      if (!in_number && sequence.numbers > 0 && p[-1] == ';') return false;
      *end = p + 1;
      return true;
    } else {
      return false;
    }
  }
  return false;  // cut off
}

// Only the pointer is kept, so the error must outlive the last rendering. The formatter gets no
// place for text here, just for module and code; Render asks for the text later. It also receives
// channel and level, which therefore have to be set first.
void LogRecord::SetErrorRecord(const void* error) {
  errorRecord = error;
  if (LoggingErrorFormatter formatter = g_error_formatter)
    formatter(channel, level, error, nullptr, 1, &module, &code);
}

// ---- Text

LogRecord::Made& LogRecord::GetMade() {
  // Built on first need in storage inside the record, so a record that is never rendered does not
  // pay for it.
  if (made_ == nullptr) made_ = ::new (static_cast<void*>(madeStorage_)) Made;  // default-initialised
  return *made_;
}

const std::string& LogRecord::GetText(std::uint32_t flags, bool* rendered_anew) {
  Made& made = GetMade();
  // rendered_anew is how GetLine learns that a line it cached was built from an older text.
  if (made.rendered && (flags & kRenderKey) == (made.lastFlags & kRenderKey)) {
    if (rendered_anew != nullptr) *rendered_anew = false;
    return made.text;
  }
  Render(made, flags);
  if ((flags & kKeepColours) == 0) StripColourCodes(made.text);
  made.rendered = true;
  made.lastFlags = flags;
  if (rendered_anew != nullptr) *rendered_anew = true;
  return made.text;
}

// The first source that is set wins, in this order: error, wide text, scope entry, scope exit,
// format.
void LogRecord::Render(Made& made, std::uint32_t flags) {
  std::string& out = made.text;
  if (errorRecord != nullptr) {
    // made.rendered is tested first because lastFlags means nothing before the first rendering.
    // After that the error is formatted again only when OF_DUMPERROR has flipped; a change of
    // OF_DUMPLINE alone keeps the text.
    if (!made.rendered || ((flags ^ made.lastFlags) & OF_DUMPERROR) != 0) {
      out.clear();
      if (LoggingErrorFormatter formatter = g_error_formatter) {
        // The formatter hands over a block that belongs to this function, which copies it and
        // frees it.
        char* text = nullptr;
        formatter(channel, level, errorRecord, &text, (flags & OF_DUMPERROR) ? 0 : 1, nullptr, nullptr);
        if (text != nullptr) {
          out = text;
          FreeBlock(text);
        }
      }
    }
    return;
  }
  if (wideText != nullptr) {
    LoggingFieldFormatter formatter = g_field_formatter;
    if (fields != nullptr && formatter != nullptr) {
      char* text = nullptr;
      formatter(wideText, fields, fieldCount, &text);
      // A formatter that yields nothing gives an empty message, not the unformatted wide text.
      out = text != nullptr ? text : "";
      FreeBlock(text);
    } else {
      Common::EncodeUtf8(out, wideText);
    }
    return;
  }
  const char* function = lineTag != nullptr && lineTag->function != nullptr ? lineTag->function : "";
  if (scopeEntry != nullptr) {
    // The start is noted when the entry is rendered, not when the record is made. Without a valid
    // time it is marked kInvalidSeconds, and an exit that finds this mark leaves out the "took"
    // part.
    scopeEntry->startSeconds = time.IsValid() ? time.Seconds() : Common::DateTime::kInvalidSeconds;
    scopeEntry->startMilliseconds = time.IsValid() ? static_cast<std::uint32_t>(time.Millisecond()) : 0;
    out.clear();
    AppendFormatted(out, ">> %s ID=%llu ", function, static_cast<unsigned long long>(scopeEntry->id));
    if (format != nullptr && out.size() < kTextLimit && arguments != nullptr) {
      va_list copy;
      va_copy(copy, *arguments);
      AppendFormattedV(out, format, copy);
      va_end(copy);
    }
    // The function name already stands after ">>", so its flag is taken out to keep it from
    // appearing twice.
    AppendLineTag(made, flags & ~OF_DUMPFUNCTION);
    return;
  }
  if (scopeExit != nullptr) {
    out.clear();
    AppendFormatted(out, "<< %s ID=%llu %s", function, static_cast<unsigned long long>(scopeExit->id),
                    exception ? "exception!!! " : "");
    if (time.IsValid() && scopeExit->startSeconds != Common::DateTime::kInvalidSeconds) {
      // The millisecond part may be negative and borrows from the seconds: from 10 s 900 ms to 12
      // s 150 ms is 2000 - 750 = 1250, "took 1.250 seconds."
      const long long elapsed = (time.Seconds() - scopeExit->startSeconds) * 1000 +
                                (static_cast<long long>(time.Millisecond()) - scopeExit->startMilliseconds);
      char took[64];
      std::snprintf(took, sizeof took, "took %.3f seconds.", static_cast<double>(elapsed) / 1000.0);
      out += took;
    }
    return;
  }
  if (format != nullptr) {
    out.clear();
    if (arguments != nullptr) {
      // Other flags can cause another rendering, so the list is read through a copy. The va_list
      // behind arguments must still be alive at that time.
      va_list copy;
      va_copy(copy, *arguments);
      AppendFormattedV(out, format, copy);
      va_end(copy);
    } else {
      // Without arguments the format is plain text, and a '%' in it stays as it is.
      out.assign(format, strnlen(format, kTextLimit));
    }
    AppendLineTag(made, flags);
    return;
  }
  out.clear();  // a ready text is placed by GetLine
}

// The tag counts towards kTextLimit as well: a text already that long gets none.
void LogRecord::AppendLineTag(Made& made, std::uint32_t flags) {
  if (lineTag == nullptr || (flags & (OF_DUMPLINE | OF_DUMPFUNCTION)) == 0) return;
  const char* file = lineTag->file != nullptr ? lineTag->file : "";
  const char* function = lineTag->function != nullptr ? lineTag->function : "";
  if ((flags & OF_DUMPLINE) && (flags & OF_DUMPFUNCTION)) {
    AppendFormatted(made.text, " file: %s line: %i %s()", file, lineTag->line, function);
  } else if (flags & OF_DUMPLINE) {
    AppendFormatted(made.text, " file: %s line: %i", file, lineTag->line);
  } else {
    AppendFormatted(made.text, " %s()", function);
  }
}

// Removes sequences that carry at least one number, so "\x1b[m" stays. In "\x1b[3\x1b[0m1m" the
// inner sequence goes first, which leaves "\x1b[31m"; the search from 0 then removes that too.
// Each restart follows a removal, so the loop ends.
bool LogRecord::StripColourCodes(std::string& text) {
  bool removed = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t escape = text.find("\x1b[", from);
    if (escape == std::string::npos) return removed;
    ColorSequence sequence;
    const char* end = nullptr;
    const char* start = text.data() + escape;
    if (ParseColorSequence(start, text.data() + text.size(), sequence, &end) && sequence.numbers > 0) {
      text.erase(escape, static_cast<std::size_t>(end - start));
      removed = true;
      from = 0;  // a removal may complete a sequence that began before it
    } else {
      from = escape + 1;
    }
  }
}

// ---- Line

std::pair<const char*, std::size_t> LogRecord::GetLine(std::uint32_t flags, const ChannelPrefix& prefix) {
  bool anew = false;
  // Has to come before made_ is read, since it creates the object on first use.
  const std::string& text = GetText(flags, &anew);
  Made& made = *made_;
  constexpr std::uint32_t kLineKey = OF_SIGNATURE | OF_NOLF | OF_NATIVE_EOL;
  const std::string& prefix_source = prefix.text != nullptr ? *prefix.text : std::string();
  // The cached line also keeps its prefix and end of line, so channels that differ in them get their own.
  if (made.hasLine && !anew && (flags & kLineKey) == (made.lineFlags & kLineKey) &&
      made.linePrefixStatic == prefix.isStatic && made.linePrefix == prefix_source) {
    return {made.line, made.lineLength};
  }
  // The cache compares the prefix before expansion, so a reused line keeps the expansion from when
  // it was built.
  const std::string expanded =
      prefix.isStatic ? std::string() : ExpandFileNameTemplate(prefix_source.c_str(), kAllPlaceholders, channel, nullptr);
  const std::string& prefix_text = prefix.isStatic ? prefix_source : expanded;
  const char* eol = (flags & OF_NOLF) ? "" : (flags & OF_NATIVE_EOL) ? "\r\n" : "\n";
  const std::size_t eol_length = std::strlen(eol);
  // The 11 bytes are the level letter, eight hex digits, ':' and a blank. With a signature,
  // "\r\n", the text "abc" and no prefix, n is 11 + 2 + 3 = 16. The copying below checks no
  // bounds, so a new piece of the line must be counted here; the terminator is not in n.
  const std::size_t n = ((flags & OF_SIGNATURE) ? 11 : 0) + eol_length + readyLength + text.size() + prefix_text.size();
  char* out = made.lineBuffer;
  if (n + 1 > sizeof made.lineBuffer) {
    if (made.heapSize < n + 1) {
      // Kept in a separate pointer, since a failed realloc leaves the old block allocated.
      char* grown = static_cast<char*>(std::realloc(made.heap, n + 1));
      if (grown == nullptr) return {"", 0};
      made.heap = grown;
      made.heapSize = n + 1;
    }
    out = made.heap;
  }
  char* p = out;
  if (flags & OF_SIGNATURE) {
    // "%c%08X: " written by hand: it is on every line.
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The module fills the upper four hex digits and the code the lower: level 4, module 0x12 and
    // code 0x34 give "E00120034: ".
    const unsigned number = (static_cast<unsigned>(module) << 16) | code;
    *p++ = LevelLetter(level);
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(number >> shift) & 0xF];
    *p++ = ':';
    *p++ = ' ';
  }
  std::memcpy(p, prefix_text.data(), prefix_text.size());
  p += prefix_text.size();
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  if (readyLength != 0) {
    std::memcpy(p, readyText, readyLength);
    p += readyLength;
  }
  std::memcpy(p, eol, eol_length);
  p += eol_length;
  *p = 0;
  made.line = out;
  // Readers should go by this length, because a ready text is copied without a search for zero
  // bytes.
  made.lineLength = n;
  made.hasLine = true;
  made.lineFlags = flags;
  made.linePrefix = prefix_source;
  made.linePrefixStatic = prefix.isStatic;
  return {made.line, made.lineLength};
}

// The result has no terminating zero; the returned size is its length. Process and thread texts
// bring their own trailing blank, the program name does not: "app(1234) 5678 " and then the line.
std::size_t LogRecord::BuildFullLine(std::uint32_t flags, const ChannelPrefix& prefix, std::vector<char>& out) {
  out.clear();
  auto append = [&out](const char* text, std::size_t length) { out.insert(out.end(), text, text + length); };
  if (flags & OF_TIMESTAMP) {
    // This fills in a missing time, so a scope entry or exit first rendered by GetLine below finds
    // a valid one.
    const char* stamp = GetTimeStamp(flags);
    append(stamp, std::strlen(stamp));
  }
  if (flags & OF_PNAME) append(GetProgramName().data(), GetProgramName().size());
  if (flags & OF_PID) append(GetProcessIdText(), std::strlen(GetProcessIdText()));
  if (flags & OF_TID) append(GetThreadIdText(), std::strlen(GetThreadIdText()));
  const auto [line, length] = GetLine(flags, prefix);
  append(line, length);
  return out.size();
}

// ---- Pieces of the line

namespace {

// Writes exactly width digits from the right, padded with zeros: 7 in width 3 gives "007". Higher
// digits would be lost and a negative value gives no digits, hence the separate path for unusual
// years in FormatTimeStamp.
char* Digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + width;
}

// "%04i-%02i-%02i %02i:%02i:%02i:%03i " written by hand: it is on every line.
void FormatTimeStamp(char (&out)[32], const Common::DateTime& time) {
  if (time.Year() < 0 || time.Year() > 9999) {
    std::snprintf(out, sizeof out, "%04i-%02i-%02i %02i:%02i:%02i:%03i ", time.Year(), time.Month(), time.Day(),
                  time.Hour(), time.Minute(), time.Second(), time.Millisecond());
    return;
  }
  char* p = Digits(out, time.Year(), 4);
  *p++ = '-';
  p = Digits(p, time.Month(), 2);
  *p++ = '-';
  p = Digits(p, time.Day(), 2);
  *p++ = ' ';
  p = Digits(p, time.Hour(), 2);
  *p++ = ':';
  p = Digits(p, time.Minute(), 2);
  *p++ = ':';
  p = Digits(p, time.Second(), 2);
  *p++ = ':';
  p = Digits(p, time.Millisecond(), 3);
  *p++ = ' ';
  *p = 0;
}

}  // namespace

const char* LogRecord::GetTimeStamp(std::uint32_t flags) {
  // An empty first byte means not made yet; the other cached pieces below use the same mark.
  if (timeStamp_[0] == 0) {
    if (!time.IsValid()) time = Common::DateTime::Now();
    FormatTimeStamp(timeStamp_, time);
  }
  if ((flags & OF_TZD) == 0) return timeStamp_;
  if (zonedTimeStamp_[0] == 0) {
    // The date and time joined by 'T', the trailing blank replaced by the zone text (which ends in one).
    std::size_t length = std::strlen(timeStamp_);
    std::memcpy(zonedTimeStamp_, timeStamp_, length + 1);
    if (length > 10) zonedTimeStamp_[10] = 'T';
    const char* last_space = std::strrchr(zonedTimeStamp_, ' ');
    if (last_space != nullptr) length = static_cast<std::size_t>(last_space - zonedTimeStamp_);
    const std::string& zone = GetTimeZoneText();
    // One byte is held back for the terminator, and a zone text that does not fit is cut.
    const std::size_t room = sizeof zonedTimeStamp_ - 1 - length;
    const std::size_t copied = zone.size() < room ? zone.size() : room;
    std::memcpy(zonedTimeStamp_ + length, zone.data(), copied);
    zonedTimeStamp_[length + copied] = 0;
  }
  return zonedTimeStamp_;
}

const char* LogRecord::GetProcessIdText() {
  if (processId_[0] == 0) {
    char* p = processId_;
    *p++ = '(';
    // to_chars writes no terminator; the three bytes held back take ')', the blank and the zero.
    p = std::to_chars(p, processId_ + sizeof processId_ - 3, static_cast<unsigned long>(GetCurrentProcessId())).ptr;
    *p++ = ')';
    *p++ = ' ';
    *p = 0;
  }
  return processId_;
}

const char* LogRecord::GetThreadIdText() {
  if (threadId_[0] == 0) {
    // The id is that of the thread making the first call, so a record passed to another thread
    // needs this called beforehand to show its origin.
    char* p = std::to_chars(threadId_, threadId_ + sizeof threadId_ - 2,
                            static_cast<unsigned long long>(GetCurrentThreadId())).ptr;
    *p++ = ' ';
    *p = 0;
  }
  return threadId_;
}

// A name without '#' is its own base name; only a tagged one is copied.
const char* LogRecord::FindBaseName() {
  // The first '#' divides the name: "a#b#c" has the base "a" and the sub-channel "b#c". Unlike the
  // two methods below, this one needs a channel that is not null.
  const char* hash = std::strchr(channel, '#');
  if (hash != nullptr) {
    std::string& base = GetMade().taggedBase;
    base.assign(channel, hash);
    baseName_ = base.c_str();
  } else {
    baseName_ = channel;
  }
  return baseName_;
}

std::string LogRecord::GetSubChannelName() const {
  const char* hash = channel != nullptr ? std::strchr(channel, '#') : nullptr;
  return hash != nullptr ? std::string(hash + 1) : std::string();
}

bool LogRecord::HasNoSubChannel() const { return channel == nullptr || std::strchr(channel, '#') == nullptr; }

// Made anew in place, so that no field is left out.
void LogRecord::Reset() {
  // Pointers obtained from GetLine or GetTimeStamp must not be used after this.
  std::destroy_at(this);
  std::construct_at(this);
}

}  // namespace Logging
