#include "ovmera/internal/comm/apn/frames.h"

#include <gtest/gtest.h>

#include "ovmera/internal/comm/apn/testing/peering.h"
#include "platform/codec/testing/hex.h"

namespace ovmera::comm::apn {
namespace {

using platform::codec::testing::Hex;
using platform::codec::testing::Unhex;

std::string Encode(std::string_view encoding, const std::vector<packet>& packets) {
  auto w = newFrameWriter(encoding).value();
  std::string out;
  for (const packet& p : packets) EXPECT_TRUE(w->Append(out, p).has_value());
  return out;
}

TEST(Frames, MsgpackGoldenBytes) {
  EXPECT_EQ(Hex(Encode("msgpack", {{9, {}}})),
            "83a3536967c40474766e6ba3566572d10001a94672616d6554797065d10009");
  const std::string data = Encode("msgpack", {{8, channelDataFrame{5, 7, bytes{"xyz"}}}});
  EXPECT_EQ(Hex(data.substr(31)),
            "83aa436f6e6e656374696f6ed30000000000000005a74368616e6e656cd30000000000000007a444617461c403"
            "78797a");
}

TEST(Frames, EveryTypeReadsBackInBothEncodings) {
  for (const char* encoding : {"gob", "msgpack", ""}) {
    const auto frames = testing::EveryFrame();
    platform::io::StringReader src(Encode(encoding, frames));
    auto r = newFrameReader(encoding, src).value();
    for (const packet& p : frames) {
      auto h = r->Header();
      ASSERT_TRUE(h.has_value()) << encoding << " " << p.typ << ": " << h.error().Message();
      EXPECT_EQ(h->Sig, kSignature);
      EXPECT_EQ(h->Ver, 1);
      EXPECT_EQ(h->FrameType, p.typ);
      if (p.typ == 9) continue;
      auto b = r->Body(p.typ);
      ASSERT_TRUE(b.has_value()) << encoding << " " << p.typ << ": " << b.error().Message();
      EXPECT_TRUE(*b == p.dat) << encoding << " " << p.typ;
    }
  }
}

TEST(Frames, EncodingNamesAreExact) {
  for (const char* name : {"GOB", "Msgpack", "json", " gob"}) {
    auto w = newFrameWriter(name);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Message(), std::string("apn: unknown frame encoding: ") + name);
  }
}

TEST(Frames, MsgpackReaderIsLenient) {
  // Keys in another order, an unknown key with a nested value, small integer forms, texts as bin and the
  // signature as str.
  const std::string header = Unhex(
      "84a846726d6554797065"
      "00"
      "a9"
      "4672616d6554797065"
      "08"
      "a3536967a474766e6b"
      "a3566572"
      "01");
  // That is: {"FrmeType": 0, "FrameType": 8, "Sig": "tvnk", "Ver": 1}.
  const std::string fields = Unhex(
      "84"
      "a5457874726192c0a178"
      "a444617461a3616263"
      "a74368616e6e656ccd0100"
      "aa436f6e6e656374696f6eff");
  platform::io::StringReader src(header + fields);
  auto r = newFrameReader("msgpack", src).value();
  auto h = r->Header();
  ASSERT_TRUE(h.has_value()) << h.error().Message();
  EXPECT_EQ(h->Sig, kSignature);
  EXPECT_EQ(h->Ver, 1);
  EXPECT_EQ(h->FrameType, 8);
  auto b = r->Body(8);
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  EXPECT_TRUE(*b == body(channelDataFrame{-1, 256, bytes{"abc"}}));

  // A missing field stays zero.
  platform::io::StringReader partial(Unhex("81a74368616e6e656c05"));
  auto pr = newFrameReader("msgpack", partial).value();
  EXPECT_TRUE(pr->Body(7).value() == body(channelCloseFrame{0, 5}));
}

TEST(Frames, MsgpackReaderRefuses) {
  const std::pair<const char*, std::string> cases[] = {
      {"a 5-byte signature", "81a3536967c4057476 6e6b21"},
      {"Ver beyond 16 bits", "81a3566572ce00010000"},
      {"a header that is no map", "93010203"},
      {"a text of 4 GiB", "81a3536967dbffffffff"},
  };
  for (const auto& [name, hex] : cases) {
    std::string clean;
    for (char c : std::string(hex)) {
      if (c != ' ') clean.push_back(c);
    }
    platform::io::StringReader src(Unhex(clean));
    auto r = newFrameReader("msgpack", src).value();
    EXPECT_FALSE(r->Header().has_value()) << name;
  }
}

}  // namespace
}  // namespace ovmera::comm::apn
