// The logger API's reading of a posted body: whole lines through a 4096-byte buffer (LF or CR LF; a last
// line without end counts; a line of any length is joined from its pieces, up to the reader's bound, past
// which the rest of the line is read and dropped), the level prefix of a plain line ("W text" is a
// warning) and the record of a structured line (one JSON object).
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
  // A null body reads as empty; lines keep at most keep bytes.
  explicit lineReader(platform::io::Reader* body, std::size_t keep = std::string::npos)
      : body_(body), keep_(keep) {}
  // The length of the line read last as it came, the dropped rest included.
  std::size_t length() const { return length_; }

 private:
  friend platform::Result<std::optional<std::string>> readLine(lineReader& in);
  platform::io::Reader* body_;
  std::size_t keep_;
  std::size_t length_ = 0;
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
