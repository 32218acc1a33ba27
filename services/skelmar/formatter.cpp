#include "skelmar/formatter.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/duration.h"
#include "platform/text.h"
#include "platform/time.h"
#include "skelmar/line_writer.h"

namespace skelmar {
namespace {

using platform::text::DecodeRune;
using platform::text::kRuneError;

// Whether an attribute puts anything into a line: a group only through a member that does.
bool Writes(const Attr& attr) {
  if (attr.value.GetKind() != Value::Kind::kGroup) return true;
  for (const Attr& member : attr.value.AsGroup()) {
    if (Writes(member)) return true;
  }
  return false;
}

bool AnyWrites(const std::vector<Attr>& attrs) {
  for (const Attr& a : attrs) {
    if (Writes(a)) return true;
  }
  return false;
}

// JSON has no NaN or infinities; both line forms write them as these texts.
std::optional<std::string_view> NonFinite(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  return std::nullopt;
}

// The record's time as platform::AppendRFC3339 writes it in the local zone. The date, time of day and zone
// of a second are looked up once per thread, not for every line of that second.
void AppendLineTime(std::string& out, platform::Time t, int digits, bool trim) {
  struct Second {
    std::int64_t at = std::numeric_limits<std::int64_t>::min();
    std::string head;  // "2006-01-02T15:04:05"
    std::string zone;  // "Z" or "+01:00"
  };
  thread_local Second cached;
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  if (secs.time_since_epoch().count() != cached.at) {
    std::string whole;
    platform::AppendRFC3339(whole, secs, 0, false, platform::Zone::kLocal);
    const std::size_t split = whole.find('T') + 9;
    cached.head = whole.substr(0, split);
    cached.zone = whole.substr(split);
    cached.at = secs.time_since_epoch().count();
  }
  out += cached.head;
  platform::AppendRFC3339Fraction(out, std::chrono::nanoseconds(t - secs).count(), digits, trim);
  out += cached.zone;
}

template <class Int>
void AppendInt(std::string& out, Int v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

std::string LevelText(const Attr& attr) {
  const Level level = attr.value.AsLevel();
  return attr.key == "level" ? std::string(level.BandName()) : level.String();
}

// The shared part of both formatters: the minimum level and the writer with its lock (none for a writer
// that keeps lines whole itself).
class LineFormatter : public RecordHandler {
 public:
  LineFormatter(std::shared_ptr<platform::io::Writer> writer, Level min_level)
      : writer_(std::move(writer)),
        mu_(dynamic_cast<const LineWriter*>(writer_.get()) ? nullptr : std::make_shared<std::mutex>()),
        min_level_(min_level) {}

  bool Enabled(const platform::Context&, Level level) const override { return level >= min_level_; }

 protected:
  platform::Result<void> WriteLine(const std::string& line) const {
    std::unique_lock<std::mutex> lock;
    if (mu_) lock = std::unique_lock(*mu_);
    auto written = writer_->Write(line);
    if (!written) return platform::Fail(std::move(written).error());
    return {};
  }

 private:
  std::shared_ptr<platform::io::Writer> writer_;
  std::shared_ptr<std::mutex> mu_;
  Level min_level_;
};

// ---- text

// Whether any of the eight bytes of w is one that the byte loop below looks at more closely: a control or a
// space (below 0x21), '=', '"', DEL, or a byte of a multi-byte rune.
bool AnyNotPlain(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below = (w - kOnes * 0x21) & ~w & kHigh;
  return ((w & kHigh) | below | hasZero(w ^ (kOnes * '=')) | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * 0x7F))) != 0;
}

// Whether s holds a byte or rune that a token is quoted for (an empty token is quoted too).
bool HasQuotedRune(std::string_view s) {
  std::size_t i = 0;
  // Eight plain ASCII bytes at a time, up to the first word with a byte of another kind.
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (AnyNotPlain(w)) break;
  }
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b <= ' ' || b == '=' || b == '"' || b == 0x7F) return true;
      ++i;
      continue;
    }
    std::size_t len;
    const char32_t r = DecodeRune(s, i, len);
    if (r == kRuneError || platform::text::IsSpace(r) || !platform::text::IsPrint(r)) return true;
    i += len;
  }
  return false;
}

bool NeedsQuoting(std::string_view s) { return s.empty() || HasQuotedRune(s); }

void AppendTextToken(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    platform::text::AppendQuoted(out, s);
  } else {
    out.append(s);
  }
}

// attr's value, quoted where it needs to be.
void AppendTextValue(std::string& out, const Attr& attr) {
  const Value& v = attr.value;
  switch (v.GetKind()) {
    case Value::Kind::kString:
      AppendTextToken(out, v.AsString());
      return;
    case Value::Kind::kInt64:  // digits and a sign need no quotes
      AppendInt(out, v.AsInt64());
      return;
    case Value::Kind::kUint64:
      AppendInt(out, v.AsUint64());
      return;
    case Value::Kind::kFloat64: {
      if (auto special = NonFinite(v.AsFloat64())) return AppendTextToken(out, *special);
      return AppendTextToken(out, fmt::format("{}", v.AsFloat64()));
    }
    case Value::Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kDuration:
      return AppendTextToken(out, platform::FormatDuration(v.AsDuration()));
    case Value::Kind::kTime:
      return AppendTextToken(out, platform::FormatRFC3339Millis(v.AsTime(), platform::Zone::kLocal));
    case Value::Kind::kLevel:
      return AppendTextToken(out, LevelText(attr));
    case Value::Kind::kGroup:
      return;
  }
}

// The token prefix + key, written without putting the two together first. The prefix (the open groups'
// keys) ends with a dot, so no rune spans the two and the whole needs quotes when either part does.
void AppendTextKey(std::string& out, std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return AppendTextToken(out, key);
  if (HasQuotedRune(prefix) || HasQuotedRune(key)) {
    std::string whole;
    whole.reserve(prefix.size() + key.size());
    whole.append(prefix).append(key);
    return platform::text::AppendQuoted(out, whole);
  }
  out.append(prefix).append(key);
}

void AppendTextAttr(std::string& out, std::string_view prefix, const Attr& attr) {
  if (attr.value.GetKind() == Value::Kind::kGroup) {
    if (attr.key.empty()) {
      for (const Attr& member : attr.value.AsGroup()) AppendTextAttr(out, prefix, member);
      return;
    }
    std::string inner;
    inner.reserve(prefix.size() + attr.key.size() + 1);
    inner.append(prefix).append(attr.key).push_back('.');
    for (const Attr& member : attr.value.AsGroup()) AppendTextAttr(out, inner, member);
    return;
  }
  out.push_back(' ');
  AppendTextKey(out, prefix, attr.key);
  out.push_back('=');
  AppendTextValue(out, attr);
}

// The line a record is put together in: the thread's own buffer, which keeps its room from one record to the
// next, or a buffer of its own for a record handled while the thread's is in use (by a writer that logs).
class LineBuffer {
 public:
  LineBuffer() {
    thread_local Shared shared;
    if (!shared.busy) {
      shared_ = &shared;
      shared.busy = true;
      shared.text.clear();
    }
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() {
    if (!shared_) return;
    // A rare long line does not keep its room.
    if (shared_->text.capacity() > kKept) std::string().swap(shared_->text);
    shared_->busy = false;
  }
  std::string& text() { return shared_ ? shared_->text : own_; }

 private:
  static constexpr std::size_t kKept = 16 * 1024;
  struct Shared {
    std::string text;
    bool busy = false;
  };
  Shared* shared_ = nullptr;
  std::string own_;
};

class TextFormatter final : public LineFormatter {
 public:
  using LineFormatter::LineFormatter;

  platform::Result<void> Handle(const platform::Context&, Record record) override {
    LineBuffer buffer;
    std::string& line = buffer.text();
    line.reserve(128 + preformatted_.size() + record.message.size() + 32 * record.attrs.size());
    line += "time=";
    AppendLineTime(line, record.time, 3, false);
    line += " level=";
    line += record.level.BandName();
    line += " msg=";
    AppendTextToken(line, record.message);
    line += preformatted_;
    for (const Attr& a : record.attrs) AppendTextAttr(line, prefix_, a);
    line.push_back('\n');
    return WriteLine(line);
  }

  std::shared_ptr<RecordHandler> WithAttrs(std::vector<Attr> attrs) const override {
    auto derived = std::make_shared<TextFormatter>(*this);
    for (const Attr& a : attrs) AppendTextAttr(derived->preformatted_, prefix_, a);
    return derived;
  }

  std::shared_ptr<RecordHandler> WithGroup(std::string name) const override {
    auto derived = std::make_shared<TextFormatter>(*this);
    if (!name.empty()) derived->prefix_ += name + ".";
    return derived;
  }

 private:
  std::string prefix_;        // the open groups' keys, each followed by a dot
  std::string preformatted_;  // " key=value" of every derived attribute
};

// ---- JSON

void AppendJSONValue(std::string& out, const Attr& attr) {
  const Value& v = attr.value;
  auto it = std::back_inserter(out);
  switch (v.GetKind()) {
    case Value::Kind::kString:
      platform::text::AppendJSONQuoted(out, v.AsString());
      return;
    case Value::Kind::kInt64:
      AppendInt(out, v.AsInt64());
      return;
    case Value::Kind::kUint64:
      AppendInt(out, v.AsUint64());
      return;
    case Value::Kind::kFloat64: {
      if (auto special = NonFinite(v.AsFloat64())) {
        platform::text::AppendJSONQuoted(out, *special);
      } else {
        fmt::format_to(it, "{}", v.AsFloat64());
      }
      return;
    }
    case Value::Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kDuration:
      platform::text::AppendJSONQuoted(out, platform::FormatDuration(v.AsDuration()));
      return;
    case Value::Kind::kTime:
      out.push_back('"');
      platform::AppendRFC3339(out, v.AsTime(), 9, true, platform::Zone::kLocal);
      out.push_back('"');
      return;
    case Value::Kind::kLevel:
      platform::text::AppendJSONQuoted(out, LevelText(attr));
      return;
    case Value::Kind::kGroup:
      return;
  }
}

// Appends attr as a member of the object being written; comma tells whether a member stands before it.
void AppendJSONAttr(std::string& out, bool& comma, const Attr& attr) {
  if (attr.value.GetKind() == Value::Kind::kGroup) {
    if (!Writes(attr)) return;
    if (attr.key.empty()) {
      for (const Attr& member : attr.value.AsGroup()) AppendJSONAttr(out, comma, member);
      return;
    }
    if (comma) out.push_back(',');
    platform::text::AppendJSONQuoted(out, attr.key);
    out += ":{";
    bool inner = false;
    for (const Attr& member : attr.value.AsGroup()) AppendJSONAttr(out, inner, member);
    out.push_back('}');
    comma = true;
    return;
  }
  if (comma) out.push_back(',');
  platform::text::AppendJSONQuoted(out, attr.key);
  out.push_back(':');
  AppendJSONValue(out, attr);
  comma = true;
}

class JSONFormatter final : public LineFormatter {
 public:
  using LineFormatter::LineFormatter;

  platform::Result<void> Handle(const platform::Context&, Record record) override {
    LineBuffer buffer;
    std::string& line = buffer.text();
    line.reserve(160 + preformatted_.size() + record.message.size() + 32 * record.attrs.size());
    line += "{\"time\":\"";
    AppendLineTime(line, record.time, 9, true);
    line += "\",\"level\":\"";
    line += record.level.BandName();
    line += "\",\"msg\":";
    platform::text::AppendJSONQuoted(line, record.message);
    line += preformatted_;
    bool comma = comma_;
    std::size_t open = open_;
    if (AnyWrites(record.attrs)) {
      open += OpenPending(line, comma);
      for (const Attr& a : record.attrs) AppendJSONAttr(line, comma, a);
    }
    line.append(open, '}');
    line += "}\n";
    return WriteLine(line);
  }

  std::shared_ptr<RecordHandler> WithAttrs(std::vector<Attr> attrs) const override {
    auto derived = std::make_shared<JSONFormatter>(*this);
    if (AnyWrites(attrs)) {
      derived->open_ += derived->OpenPending(derived->preformatted_, derived->comma_);
      derived->pending_.clear();
      for (const Attr& a : attrs) AppendJSONAttr(derived->preformatted_, derived->comma_, a);
    }
    return derived;
  }

  std::shared_ptr<RecordHandler> WithGroup(std::string name) const override {
    auto derived = std::make_shared<JSONFormatter>(*this);
    if (!name.empty()) derived->pending_.push_back(std::move(name));
    return derived;
  }

 private:
  // Opens the groups that no attribute has been written into yet; returns how many.
  std::size_t OpenPending(std::string& out, bool& comma) const {
    for (const std::string& g : pending_) {
      if (comma) out.push_back(',');
      platform::text::AppendJSONQuoted(out, g);
      out += ":{";
      comma = false;
    }
    return pending_.size();
  }

  std::string preformatted_;          // the derived members, ending inside open_ open groups
  std::size_t open_ = 0;              // groups opened in preformatted_
  bool comma_ = true;                 // a member stands before the end of preformatted_ ("msg" at least)
  std::vector<std::string> pending_;  // groups named since, not yet opened
};

}  // namespace

std::shared_ptr<RecordHandler> NewTextFormatter(std::shared_ptr<platform::io::Writer> writer,
                                                Level min_level) {
  return std::make_shared<TextFormatter>(std::move(writer), min_level);
}

std::shared_ptr<RecordHandler> NewJSONFormatter(std::shared_ptr<platform::io::Writer> writer,
                                                Level min_level) {
  return std::make_shared<JSONFormatter>(std::move(writer), min_level);
}

}  // namespace skelmar
