// The tail check of a gzip log on any file end: the header search and the member verdicts never read outside
// the window, and the search gives only real headers, last first. Members are inflated in memory as the
// writer's check inflates them from the file: to the (cut) end, across further members, at most a window.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "logging/gz_tail.h"

namespace {

std::size_t Inflate(const unsigned char* data, std::size_t size, std::vector<char>& text) {
  z_stream stream = {};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return 0;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  std::size_t count = 0;
  for (;;) {
    const int result = inflate(&stream, Z_NO_FLUSH);
    count = text.size() - stream.avail_out;
    if (result == Z_STREAM_END && stream.avail_in >= 2 && stream.next_in[0] == 0x1F && stream.next_in[1] == 0x8B &&
        stream.avail_out > 0) {
      inflateReset(&stream);
      continue;
    }
    if (result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_NEED_DICT) count = 0;
    break;
  }
  inflateEnd(&stream);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t window = size < Logging::kTailWindow ? size : Logging::kTailWindow;
  const unsigned char* tail = data + (size - window);
  const std::vector<std::size_t> headers = Logging::FindMemberHeaders(tail, window);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::size_t p = headers[i];
    if (p + 10 > window || (i > 0 && p >= headers[i - 1])) std::abort();
    if (tail[p] != 0x1F || tail[p + 1] != 0x8B || tail[p + 2] != 0x08 || tail[p + 3] != 0 || tail[p + 8] != 0)
      std::abort();
  }
  std::vector<char> text(Logging::kTailWindow);
  std::size_t end = window;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::size_t p = headers[i];
    const std::size_t count = Inflate(tail + p, end - p, text);
    const Logging::MemberJudgement judged = Logging::JudgeMember(tail, p, i == 0 ? window : headers[i - 1],
                                                                 text.data(), count);
    if (judged.verdict == Logging::MemberVerdict::kValid || judged.verdict == Logging::MemberVerdict::kUncheckable)
      break;
    end = p;  // the check cuts the member off and goes on before it
  }
  return 0;
}
