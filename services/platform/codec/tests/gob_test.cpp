#include "platform/codec/gob.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codec/testing/hex.h"

namespace platform::gob {
namespace {

using codec::testing::Hex;
using codec::testing::Unhex;

const StructDef kHeader{"header",
                        {{"Sig", Kind::ByteArray, 4}, {"Ver", Kind::Int, 16}, {"FrameType", Kind::Int, 16}}};
const StructDef kData{"channelDataFrame",
                      {{"Connection", Kind::Int, 64}, {"Channel", Kind::Int, 64}, {"Data", Kind::Bytes, 0}}};

// What encoding/gob writes for a heartbeat header, a second header and a data frame on one encoder.
constexpr std::string_view kGoStream =
    "33ff810301010668656164657201ff82000103010353696701ff8400010356657201040001094672616d655479706501040000"
    "0018ff83010101085b345d75696e743801ff84000106010800000dff82010474766e6b01020112000dff82010474766e6b0102"
    "01100042ff85030101106368616e6e656c446174614672616d6501ff86000103010a436f6e6e656374696f6e01040001074368"
    "616e6e656c010400010444617461010a0000000cff86010a010e010361626300";

TEST(Gob, EncodesAsTheStandardEncoderDoes) {
  Encoder enc;
  std::string out;
  const EncField hb[] = {{.s = "tvnk"}, {.i = 1}, {.i = 9}};
  const EncField data_head[] = {{.s = "tvnk"}, {.i = 1}, {.i = 8}};
  const EncField data[] = {{.i = 5}, {.i = 7}, {.s = "abc"}};
  enc.Encode(out, kHeader, hb);
  enc.Encode(out, kHeader, data_head);
  enc.Encode(out, kData, data);
  // A fresh encoding/gob process numbers its types from 65 in the same order, so the bytes are equal.
  EXPECT_EQ(Hex(out), kGoStream);
  io::StringReader src(out);
  Decoder dec(src);
  DecField h[3];
  ASSERT_TRUE(dec.Decode(kHeader, h).has_value());
  EXPECT_EQ(h[0].s, "tvnk");
  EXPECT_EQ(h[2].i, 9);
  ASSERT_TRUE(dec.Decode(kHeader, h).has_value());
  DecField d[3];
  ASSERT_TRUE(dec.Decode(kData, d).has_value());
  EXPECT_EQ(d[0].i, 5);
  EXPECT_EQ(d[1].i, 7);
  EXPECT_EQ(d[2].s, "abc");
  EXPECT_TRUE(Is(dec.Decode(kHeader, h).error(), codec::ErrEOF));
}

TEST(Gob, DecodesTheStandardEncodersStream) {
  const std::string bytes = Unhex(kGoStream);
  io::StringReader src(bytes);
  Decoder dec(src);
  DecField h[3];
  ASSERT_TRUE(dec.Decode(kHeader, h).has_value());
  EXPECT_EQ(h[0].s, "tvnk");
  EXPECT_EQ(h[1].i, 1);
  EXPECT_EQ(h[2].i, 9);
  ASSERT_TRUE(dec.Decode(kHeader, h).has_value());
  EXPECT_EQ(h[2].i, 8);
  DecField d[3];
  auto r = dec.Decode(kData, d);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(d[0].i, 5);
  EXPECT_EQ(d[1].i, 7);
  EXPECT_EQ(d[2].s, "abc");
}

TEST(Gob, ZeroFieldsAreLeftOutAndFieldsMatchByName) {
  // The sender's record has the fields in another order and one the reader does not know.
  const StructDef sender{"channelDataFrame",
                         {{"Extra", Kind::String, 0},
                          {"Channel", Kind::Int, 64},
                          {"Connection", Kind::Int, 64},
                          {"Data", Kind::Bytes, 0}}};
  Encoder enc;
  std::string zero;
  const EncField none[4] = {};
  enc.Encode(zero, sender, none);
  std::string out;
  const EncField v[] = {{.s = "unknown"}, {.i = -7}, {.i = 0}, {.s = "xy"}};
  enc.Encode(out, sender, v);
  // Only the terminator follows the type id of a value whose fields are all zero.
  EXPECT_EQ(Hex(zero.substr(zero.size() - 4)), "03ff8200");

  io::StringReader src(zero + out);
  Decoder dec(src);
  DecField d[3] = {{.i = 99}, {.i = 99}, {.i = 0, .s = "junk"}};
  ASSERT_TRUE(dec.Decode(kData, d).has_value());
  EXPECT_EQ(d[0].i, 0);
  EXPECT_EQ(d[1].i, 0);
  EXPECT_EQ(d[2].s, "");
  ASSERT_TRUE(dec.Decode(kData, d).has_value());
  EXPECT_EQ(d[0].i, 0);
  EXPECT_EQ(d[1].i, -7);
  EXPECT_EQ(d[2].s, "xy");
}

TEST(Gob, RefusesWhatDoesNotFit) {
  Encoder enc;
  std::string data;
  const EncField v[] = {{.i = 1}, {.i = 2}, {.s = "z"}};
  enc.Encode(data, kData, v);
  std::string wide;
  const StructDef wide_header{"header", {{"Ver", Kind::Int, 64}, {"FrameType", Kind::String, 0}}};
  const EncField w1[] = {{.i = 70000}, {}};
  const EncField w2[] = {{.i = 1}, {.s = "9"}};
  Encoder enc2;
  std::string out1, out2;
  enc2.Encode(out1, wide_header, w1);
  Encoder enc3;
  enc3.Encode(out2, wide_header, w2);
  const std::pair<std::string, std::string> cases[] = {
      {"no field in common", data},
      {"int16 out of range", out1},
      {"text for an integer", out2},
      {"message over 16 MiB", Unhex("fc01000001")},
      {"empty message", Unhex("00")},
      {"integer longer than eight bytes", Unhex("f7")},
      {"value of an undefined type", Unhex("02ff8a")},
  };
  for (const auto& [name, bytes] : cases) {
    io::StringReader src(bytes);
    Decoder dec(src);
    DecField h[3];
    auto r = dec.Decode(kHeader, h);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(Is(r.error(), ErrMalformed)) << name << ": " << r.error().Message();
  }
}

TEST(Gob, BoundsTheNestingOfSkippedValues) {
  // Slice types 65, 66, ... each of the next, the last of int; a record "header" with an unknown field of the
  // first and a known Ver; a value nested as deep as the slices go.
  const auto put_int = [](std::string& out, std::int64_t v) {
    const std::uint64_t u =
        v < 0 ? (~static_cast<std::uint64_t>(v) << 1) | 1 : static_cast<std::uint64_t>(v) << 1;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else {
      out.push_back(static_cast<char>(0xff));
      out.push_back(static_cast<char>(u));
    }
  };
  const auto message = [](std::string& out, const std::string& body) {
    out.push_back(static_cast<char>(body.size()));
    out += body;
  };
  const auto stream = [&](int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) {
      std::string body;
      put_int(body, -(65 + i));
      body += "\x02\x01\x02";  // SliceT, its CommonType, the Id (the Name left out)
      put_int(body, 65 + i);
      body += std::string("\0\x01", 2);  // end of CommonType; Elem
      put_int(body, i + 1 == depth ? 2 : 66 + i);
      body += std::string("\0\0", 2);  // end of SliceT, of wireType
      message(out, body);
    }
    std::string def;
    put_int(def, -120);
    def += "\x03\x01\x01\x06header\x01";
    put_int(def, 120);
    def += '\0';
    def += "\x01\x02";  // two fields
    def += "\x01\x01Z\x01";
    put_int(def, 65);
    def += '\0';
    def += "\x01\x03Ver\x01\x04";
    def += '\0';
    def += std::string("\0\0", 2);
    message(out, def);
    std::string value;
    put_int(value, 120);
    value += '\x01';
    value += std::string(static_cast<std::size_t>(depth), '\x01');  // a count of one at every level
    value += '\x02';                                                // the innermost int
    value += "\x01\x02";                                            // Ver 1
    value += '\0';
    message(out, value);
    return out;
  };
  {
    const std::string ok = stream(kMaxDepth - 2);
    io::StringReader src(ok);
    Decoder dec(src);
    DecField h[3];
    auto r = dec.Decode(kHeader, h);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(h[1].i, 1);
  }
  const std::string deep = stream(kMaxDepth + 1);
  io::StringReader src(deep);
  Decoder dec(src);
  DecField h[3];
  auto r = dec.Decode(kHeader, h);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrMalformed)) << r.error().Message();
}

}  // namespace
}  // namespace platform::gob
