#include "platform/codec/msgpack.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codec/testing/hex.h"

namespace platform::msgpack {
namespace {

using codec::testing::Hex;
using codec::testing::Unhex;

TEST(MsgpackWriter, FixedFormsGiveTheGoldenHeader) {
  Writer w;
  w.MapHead(3);
  w.Str("Sig");
  w.Bin("tvnk");
  w.Str("Ver");
  w.Int16(1);
  w.Str("FrameType");
  w.Int16(9);
  EXPECT_EQ(w.bytes().size(), 31u);
  EXPECT_EQ(Hex(w.bytes()), "83a3536967c40474766e6ba3566572d10001a94672616d6554797065d10009");
  w.Clear();
  w.Int32(-2);
  w.Int64(5);
  EXPECT_EQ(Hex(w.bytes()),
            "d2fffffffe"
            "d30000000000000005");
}

TEST(MsgpackWriter, TextAndDataFormsByLength) {
  struct Case {
    std::size_t len;
    std::string str_head;
    std::string bin_head;
  };
  const Case cases[] = {
      {0, "a0", "c400"},
      {31, "bf", "c41f"},
      {32, "d920", "c420"},
      {255, "d9ff", "c4ff"},
      {256, "da0100", "c50100"},
      {65535, "daffff", "c5ffff"},
      {65536, "db00010000", "c600010000"},
  };
  for (const Case& c : cases) {
    const std::string body(c.len, 'x');
    Writer w;
    w.Str(body);
    EXPECT_EQ(Hex(w.bytes().substr(0, w.bytes().size() - c.len)), c.str_head) << c.len;
    w.Clear();
    w.Bin(body);
    EXPECT_EQ(Hex(w.bytes().substr(0, w.bytes().size() - c.len)), c.bin_head) << c.len;
  }
}

TEST(MsgpackReader, AcceptsEveryIntegerForm) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"00", 0},
      {"7f", 127},
      {"ff", -1},
      {"e0", -32},
      {"cc80", 128},
      {"cdffff", 65535},
      {"ceffffffff", 4294967295},
      {"cf7fffffffffffffff", INT64_MAX},
      {"d080", -128},
      {"d18000", -32768},
      {"d280000000", INT32_MIN},
      {"d38000000000000000", INT64_MIN},
  };
  for (const auto& [hex, want] : cases) {
    io::StringReader src(Unhex(hex));
    Reader r(src);
    auto v = r.Int();
    ASSERT_TRUE(v.has_value()) << hex << ": " << v.error().Message();
    EXPECT_EQ(*v, want) << hex;
  }
}

TEST(MsgpackReader, RefusesWhatIsNoIntegerOrOutOfRange) {
  for (const char* hex : {"cf8000000000000000", "a131", "c0", "ca00000000"}) {
    io::StringReader src(Unhex(hex));
    Reader r(src);
    auto v = r.Int();
    ASSERT_FALSE(v.has_value()) << hex;
    EXPECT_TRUE(Is(v.error(), ErrMalformed)) << hex;
  }
}

TEST(MsgpackReader, TextsFromStrOrBinWithinTheLimit) {
  for (const char* hex : {"a3616263", "d903616263", "da0003616263", "db00000003616263", "c403616263",
                          "c50003616263", "c600000003616263"}) {
    io::StringReader src(Unhex(hex));
    Reader r(src);
    auto t = r.Text();
    ASSERT_TRUE(t.has_value()) << hex;
    EXPECT_EQ(*t, "abc") << hex;
  }
  // A claimed length over the limit fails on the head alone, before any byte of the body is read.
  for (const char* hex : {"dbffffffff", "c6ffffffff", "c601000001"}) {
    io::StringReader src(Unhex(hex));
    Reader r(src);
    auto t = r.Text();
    ASSERT_FALSE(t.has_value()) << hex;
    EXPECT_TRUE(Is(t.error(), ErrMalformed)) << t.error().Message();
  }
  io::StringReader src(Unhex("a5616263"));
  Reader r(src);
  auto cut = r.Text();
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(Is(cut.error(), codec::ErrUnexpectedEOF));
  auto end = r.MapHead();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(Is(end.error(), codec::ErrEOF));
}

TEST(MsgpackReader, SkipsEveryKindAndBoundsNesting) {
  // nil, false, a float 64, an ext 8, a fixarray of a map, a map, 0, an array 16, a map 16; then 42.
  const std::string values = Unhex(
      "c0c2cb3ff0000000000000c70201aabb9181a1786081a1790100dc0002c3c2de0001a17ac0"
      "2a");
  io::StringReader src(values);
  Reader r(src);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(r.Skip().has_value()) << i;
  EXPECT_EQ(r.Int().value(), 42);

  const auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '\x91') + '\x01'; };
  io::StringReader ok_src(nested(kMaxDepth - 1));
  Reader ok(ok_src);
  EXPECT_TRUE(ok.Skip().has_value());
  io::StringReader deep_src(nested(kMaxDepth));
  Reader deep(deep_src);
  auto err = deep.Skip();
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(Is(err.error(), ErrMalformed));
  io::StringReader huge_src(Unhex("dbffffffff"));
  Reader huge(huge_src);
  EXPECT_TRUE(Is(huge.Skip().error(), ErrMalformed));
}

TEST(MsgpackReader, MapHeads) {
  io::StringReader src(
      Unhex("80"
            "8f"
            "de0010"
            "df00000011"
            "90"));
  Reader r(src);
  EXPECT_EQ(r.MapHead().value(), 0u);
  EXPECT_EQ(r.MapHead().value(), 15u);
  EXPECT_EQ(r.MapHead().value(), 16u);
  EXPECT_EQ(r.MapHead().value(), 17u);
  EXPECT_TRUE(Is(r.MapHead().error(), ErrMalformed));
}

}  // namespace
}  // namespace platform::msgpack
