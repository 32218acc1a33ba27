#include "ovmera/internal/comm/logger_lines.h"

#include <algorithm>
#include <cstring>

#include "platform/record.h"

namespace ovmera::comm {

platform::Result<std::optional<std::string>> readLine(lineReader& in) {
  std::string line;
  bool any = false;
  std::size_t length = 0;
  char last = 0;
  // One byte past the bound is kept, for a CR that ends the line there.
  const std::size_t room = in.keep_ == std::string::npos ? in.keep_ : in.keep_ + 1;
  const auto add = [&](const char* from, const char* to) {
    if (from == to) return;
    length += static_cast<std::size_t>(to - from);
    last = to[-1];
    if (line.size() < room) line.append(from, std::min<std::size_t>(to - from, room - line.size()));
  };
  const auto done = [&](bool ended) {
    const bool cr = ended && length > 0 && last == '\r';
    in.length_ = length - (cr ? 1 : 0);
    line.resize(std::min(line.size(), in.length_));
    if (line.size() > in.keep_) line.resize(in.keep_);
    return std::optional<std::string>(std::move(line));
  };
  for (;;) {
    if (in.pos_ == in.end_) {
      if (in.eof_ || in.body_ == nullptr) break;
      const std::size_t n = PLATFORM_TRY(in.body_->Read(std::span<char>(in.buf_, sizeof in.buf_)));
      in.pos_ = 0;
      in.end_ = n;
      if (n == 0) {
        in.eof_ = true;
        break;
      }
    }
    any = true;
    const char* start = in.buf_ + in.pos_;
    const char* stop = in.buf_ + in.end_;
    const char* nl = std::find(start, stop, '\n');
    add(start, nl);
    if (nl != stop) {
      in.pos_ = static_cast<std::size_t>(nl - in.buf_) + 1;
      return done(true);
    }
    in.pos_ = in.end_;
  }
  in.length_ = 0;
  if (!any) return std::optional<std::string>();
  return done(false);
}

prefixedLine splitLevelPrefix(std::string_view line) {
  if (line.size() < 2 || line[1] != ' ') return {log::Level::Info, line};
  log::Level level = log::Level::Info;
  switch (line[0]) {
    case 'D':
      level = log::Level::Debug;
      break;
    case 'E':
      level = log::Level::Error;
      break;
    case 'W':
      level = log::Level::Warn;
      break;
    default:
      break;
  }
  return {level, line.substr(2)};
}

platform::Result<log::Message> structuredRecord(std::string_view line) {
  auto json = PLATFORM_TRY(platform::ParseJsonText(line));
  if (!json.is_object())
    return platform::Failf("json: cannot unmarshal %s into a log record", json.type_name());
  log::Message record;
  for (auto& member : json.items()) record[member.key()] = std::move(member.value());
  return record;
}

}  // namespace ovmera::comm
