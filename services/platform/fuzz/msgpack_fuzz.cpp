// The MessagePack reader on any input: it never crashes, never reads past its input, and a map it reads
// skips value by value to the end or to a clean error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codec/msgpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::io::StringReader src(std::string(reinterpret_cast<const char*>(data), size));
  platform::msgpack::Reader r(src);
  for (int i = 0; i < 64; ++i) {
    auto n = r.MapHead();
    if (!n) return 0;
    for (std::size_t k = 0; k < *n; ++k) {
      auto key = r.Text(64);
      if (!key) return 0;
      const bool ok = key->size() % 2 == 0 ? r.Int().has_value() : r.Skip().has_value();
      if (!ok) return 0;
    }
  }
  return 0;
}
