// Request bodies cut from buffer-file bytes: every body stays within the hard limit, holds whole lines only,
// ends its previous line before passing the soft limit, and together the bodies carry every line of the
// input that fits the hard limit, in order; the others are dropped and counted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/log/staging/detail/limited_reader.h"
#include "platform/io.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::int64_t soft = 1 + data[0];
  const std::int64_t hard = soft + data[1];
  const std::size_t chunk = 1 + data[2] % 64;
  const std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::string want;
  std::uint64_t tooLong = 0;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t nl = input.find('\n', start);
    const std::size_t end = nl == std::string::npos ? input.size() : nl;
    const std::string_view line(input.data() + start, end - start);
    if (static_cast<std::int64_t>(line.size()) + 1 > hard) {
      ++tooLong;
    } else if (!line.empty()) {
      want.append(line).push_back('\n');
    }
    start = end + 1;
  }

  platform::io::StringReader src(input);
  ovmera::log::staging::detail::limitedReader lr(src, soft, hard, 16);
  std::string got;
  std::vector<char> buf(chunk);
  std::size_t requests = 0;
  do {
    std::string body;
    for (;;) {
      auto n = lr.Read(buf);
      if (!n) Fail("a string source failed");
      if (*n == 0) break;
      body.append(buf.data(), *n);
    }
    if (static_cast<std::int64_t>(body.size()) > hard) Fail("a body passed the hard limit");
    if (!body.empty() && body.back() != '\n') Fail("a body ends inside a line");
    if (body.find("\n\n") != std::string::npos || (!body.empty() && body.front() == '\n'))
      Fail("an empty line");
    const std::size_t lastStart = body.empty() ? 0 : body.rfind('\n', body.size() - 2);
    const std::size_t before = lastStart == std::string::npos || body.size() < 2 ? 0 : lastStart + 1;
    if (static_cast<std::int64_t>(before) > soft) Fail("a body went on past the soft limit");
    got += body;
    if (++requests > input.size() + 2) Fail("no end of the source");
  } while (!lr.Ended());
  if (got != want) Fail("the bodies do not carry the lines that fit");
  if (lr.Dropped() != tooLong) Fail("dropped lines miscounted");
  if (lr.ConsumedBytes() != input.size()) Fail("the source was not consumed");
  return 0;
}
