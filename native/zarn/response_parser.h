// The incremental HTTP/1.x response parser of the pipe transport: a byte-at-a-time state machine over a
// status line, header lines, and a body by Content-Length or chunked encoding, bounded so that a reply
// from outside never reserves more than kMaxReply bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

struct PipeResponse {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content;
  uint32_t status_code = 0;
};

class ResponseParser {
 public:
  enum class Result { complete, incomplete, error };

  // The most a whole reply (status line, headers and body) may take.
  static constexpr size_t kMaxReply = 64 * 1024;

  // Feeds more bytes; the parser goes on where it stopped. After complete or error, further input is ignored.
  Result feed(std::string_view bytes, PipeResponse& response);

 private:
  enum class State {
    h,
    t1,
    t2,
    p,
    slash,
    major_first,
    major,
    minor_first,
    minor,
    status_first,
    status,
    reason_first,
    reason,
    status_line_end,
    line_start,
    continuation,
    name,
    before_value,
    value,
    header_line_end,
    headers_end,
    content,
    chunk_size,
    extension_name,
    extension_value,
    chunk_size_end,
    last_chunk_end,
    final_lf,
    trailer_name,
    trailer_value,
    chunk_data,
    chunk_data_end,
    chunk_data_lf,
    done,
    failed
  };

  bool step(unsigned char byte, PipeResponse& response);
  bool evaluate_header(const std::pair<std::string, std::string>& header);
  bool reserve(PipeResponse& response, int64_t more);

  State state_ = State::h;
  int64_t content_length_ = 0;
  std::string chunk_size_text_;
  int64_t chunk_remaining_ = 0;
  bool chunked_ = false;
  uint32_t major_ = 0, minor_ = 0;
  std::string reason_;
  size_t seen_ = 0;
};

}  // namespace zarn
