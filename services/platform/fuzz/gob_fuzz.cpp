// The gob decoder on any input, as the tunnel reads it: a header, then a body, in turn, until an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codec/gob.h"

namespace {

using platform::gob::Kind;

const platform::gob::StructDef kHeader{
    "header", {{"Sig", Kind::ByteArray, 4}, {"Ver", Kind::Int, 16}, {"FrameType", Kind::Int, 16}}};
const platform::gob::StructDef kBody{"channelOpenErrorFrame",
                                     {{"Sequence", Kind::Int, 64},
                                      {"Connection", Kind::Int, 64},
                                      {"ErrorCode", Kind::Int, 32},
                                      {"ErrorMessage", Kind::String, 0},
                                      {"Data", Kind::Bytes, 0},
                                      {"Count", Kind::Uint, 8}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::io::StringReader src(std::string(reinterpret_cast<const char*>(data), size));
  platform::gob::Decoder dec(src);
  platform::gob::DecField fields[6];
  for (int i = 0; i < 64; ++i) {
    if (!dec.Decode(i % 2 == 0 ? kHeader : kBody, fields)) return 0;
  }
  return 0;
}
