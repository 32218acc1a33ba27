// The logger API's reading of a posted body: whole lines through a 4096-byte buffer (LF or CR LF; a last
// line without end counts; a line of any length is joined from its pieces), the level prefix of a plain
// line ("W text" is a warning) and the record of a structured line (one JSON object).
//
//   lineReader in(r.body.get());
//   while (auto line = PLATFORM_TRY(readLine(in))) handle(*line);   // nullopt: end of the body
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovmera/internal/log/log.h"
#include "platform/error.h"
#include "platform/io.h"

namespace ovmera::comm {

class lineReader {
 public:
  // A null body reads as empty.
  explicit lineReader(platform::io::Reader* body) : body_(body) {}

 private:
  friend platform::Result<std::optional<std::string>> readLine(lineReader& in);
  platform::io::Reader* body_;
  char buf_[4096];
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

// The next line without its line end; nullopt at the end of the body; the body's read error.
platform::Result<std::optional<std::string>> readLine(lineReader& in);

struct prefixedLine {
  log::Level level = log::Level::Info;
  std::string_view msg;
};
// "D ", "E ", "W " select debug, error, warn and any other byte before a blank info, the two bytes
// dropped; a line whose second byte is no blank is info as a whole.
prefixedLine splitLevelPrefix(std::string_view line);

// The JSON object of a structured line; anything else (null included) is an error.
platform::Result<log::Message> structuredRecord(std::string_view line);

}  // namespace ovmera::comm
