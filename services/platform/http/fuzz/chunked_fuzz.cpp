// The chunked reader on any input, bounded to 64 KiB chunks: it never crashes, never yields more bytes than
// the input holds, and what it reads is encoded again by the writer into a stream it reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/http/chunked.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::http;
  platform::io::StringReader src(std::string(reinterpret_cast<const char*>(data), size));
  ChunkedReader r(src, 64 * 1024);
  std::string body;
  char buf[512];
  for (;;) {
    auto n = r.Read(buf);
    if (!n || *n == 0) break;
    body.append(buf, *n);
  }
  if (body.size() > size) std::abort();
  platform::io::StringWriter out;
  ChunkedWriter w(out);
  if (!w.Write(body) || !w.Close() || !out.Write("\r\n")) std::abort();
  platform::io::StringReader again(out.str());
  ChunkedReader r2(again);
  auto back = platform::io::ReadAll(r2);
  if (!back || *back != body) std::abort();
  return 0;
}
