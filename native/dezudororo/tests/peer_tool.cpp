// The Windows side of the checks against Linux peers: writes a fixed packet, obscures and reveals what it is
// given, each result to a file.
//   peer_tool packet FILE | obscure HEX-UTF8 FILE | reveal BASE64 FILE | obscure-bytes HEX FILE |
//   reveal-bytes HEX FILE
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "dezudororo/include/serialize/obscurer.h"
#include "dezudororo/include/serialize/serializer.h"

namespace {

std::vector<unsigned char> FromHex(const char* hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    unsigned value = 0;
    std::sscanf(hex + i, "%2x", &value);
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

std::string ToHex(const std::vector<unsigned char>& bytes) {
  std::string hex;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

bool WriteFile(const char* path, const std::string& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::string Packet() {
  using namespace Serialization;
  auto serializer = CreateXMLPacketSerializer(2, 0);
  {
    ScopedElementWriter record(*serializer, {"record", 3});
    serializer->Write({"count"}, std::int32_t{-42});
    serializer->Write({"size"}, std::uint64_t{18446744073709551615u});
    serializer->Write({"ratio"}, 0.25);
    serializer->Write({"flag"}, true);
    serializer->Write({"lines"}, std::string("first\nsecond \xE9"));
    serializer->Write({"escaped"}, std::string("  a<b & c]]>\r\n  "));
    serializer->Write({"wide"}, Common::WideString(L"\u20AC \xD83D\xDE00\t<x>"));
    serializer->Write({"blob"}, std::vector<unsigned char>{0, 1, 2, 0xFE, 0xFF});
    Common::Guid guid{0x0123ABCD, 0x45EF, 0x0A1B, {0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17, 0x28, 0x39}};
    serializer->Write({"id"}, guid);
    ElementContext traits{"tagged"};
    traits.traits = std::make_shared<std::vector<MetaInfoTrait>>(std::vector<MetaInfoTrait>{{"n", "t", "v & w"}});
    serializer->Write(traits, std::uint8_t{7});
  }
  std::vector<unsigned char> bytes;
  serializer->FinishToBytes(bytes);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  auto obscurer = Serialization::CreateBlowfishObscurer();
  std::string out;
  if (mode == "packet") {
    return WriteFile(argv[2], Packet()) ? 0 : 1;
  }
  if (argc < 4) return 2;
  const char* path = argv[3];
  if (mode == "obscure") {
    std::vector<unsigned char> utf8 = FromHex(argv[2]);
    std::string text(utf8.begin(), utf8.end());
    Common::WideString obscured = obscurer->ObscureText(Common::Utf8ToWide(text.c_str()));
    out.assign(obscured.begin(), obscured.end());
  } else if (mode == "reveal") {
    std::string obscured = argv[2];
    Common::WideString text = obscurer->RevealText(Common::WideString(obscured.begin(), obscured.end()));
    Common::EncodeUtf8(out, text.c_str(), text.size());
  } else if (mode == "obscure-bytes") {
    out = ToHex(obscurer->ObscureBytes(FromHex(argv[2])));
  } else if (mode == "reveal-bytes") {
    out = ToHex(obscurer->RevealBytes(FromHex(argv[2])));
  } else {
    return 2;
  }
  return WriteFile(path, out) ? 0 : 1;
}
