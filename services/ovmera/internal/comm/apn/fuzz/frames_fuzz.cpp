// The frame readers on any input, as a stream's reader loop uses them: the first byte picks the encoding,
// then headers and the bodies they name follow until an error. Every frame read is written again and must
// read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ovmera/internal/comm/apn/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovmera::comm::apn;
  if (size == 0) return 0;
  const char* encoding = data[0] % 2 == 0 ? "gob" : "msgpack";
  platform::io::StringReader src(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  auto r = newFrameReader(encoding, src).value();
  auto w = newFrameWriter(encoding).value();
  std::string again;
  std::vector<packet> frames;
  for (int i = 0; i < 64; ++i) {
    auto h = r->Header();
    if (!h) break;
    packet p{h->FrameType, {}};
    if (h->FrameType >= 1 && h->FrameType <= 8) {
      auto b = r->Body(h->FrameType);
      if (!b) break;
      p.dat = std::move(*b);
    }
    if (!w->Append(again, p)) std::abort();
    frames.push_back(std::move(p));
  }
  platform::io::StringReader back(again);
  auto r2 = newFrameReader(encoding, back).value();
  for (const packet& p : frames) {
    auto h = r2->Header();
    if (!h || h->FrameType != p.typ) std::abort();
    if (p.typ >= 1 && p.typ <= 8) {
      auto b = r2->Body(p.typ);
      if (!b || !(*b == p.dat)) std::abort();
    }
  }
  return 0;
}
