#include <gtest/gtest.h>

#include <string>

#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/pem.h"

namespace sevrane::cryptox {
namespace {

TEST(Base64, RoundTripsAndRefusesBadInput) {
  const std::string bytes("\xfb\xff\x00\x10zq", 6);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string part = bytes.substr(0, n);
    EXPECT_EQ(*Base64Decode(Base64Encode(part)), part);
    EXPECT_EQ(*Base64URLDecode(Base64URLEncode(part)), part);
  }
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8");
  for (const char* bad : {"+/8", "+/9=", "a===", "ab=c", "ab\n=="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
  for (const char* bad : {"-_8=", "+/8", "a", "-_9"}) {
    EXPECT_FALSE(Base64URLDecode(bad)) << bad;
  }
}

// Long enough for the vector blocks and every tail after them.
TEST(Base64, LongTextsRoundTripAndFailAtTheirFirstBadByte) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i * 37 + 11);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string part = bytes.substr(0, n);
    ASSERT_EQ(*Base64Decode(Base64Encode(part)), part) << n;
    ASSERT_EQ(*Base64URLDecode(Base64URLEncode(part)), part) << n;
  }
  // The last two characters of each alphabet, at every place of a block.
  std::string high;
  for (int i = 0; i < 40; ++i) high += "\xfb\xff\xbf";
  std::string std_text, url_text;
  for (int i = 0; i < 40; ++i) std_text += "+/+/", url_text += "-_-_";
  EXPECT_EQ(Base64Encode(high), std_text);
  EXPECT_EQ(Base64URLEncode(high), url_text);
  EXPECT_EQ(*Base64Decode(std_text), high);
  EXPECT_EQ(*Base64URLDecode(url_text), high);
  const std::string text = Base64Encode(bytes.substr(0, 96));
  for (std::size_t at = 0; at < text.size(); at += 7) {
    for (const char bad : {'-', '\x80', '=', ' '}) {
      std::string t = text;
      t[at] = bad;
      const auto got = Base64Decode(t);
      ASSERT_FALSE(got) << at;
      EXPECT_EQ(got.error().Message(), "illegal base64 data at input byte " + std::to_string(at));
    }
    std::string u = Base64URLEncode(bytes.substr(0, 96));
    u[at] = '/';
    EXPECT_FALSE(Base64URLDecode(u)) << at;
  }
}

// Every byte value at a place in a block of the vector loop: accepted exactly when it is in the alphabet,
// with its value there.
TEST(Base64, EveryByteInABlockDecodesAsItsAlphabetSays) {
  const std::string std_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::string text(64, 'A');
    text[static_cast<std::size_t>(b) % 32 / 4 * 4 + 32] = c;  // the first of a group of four
    for (const bool url : {false, true}) {
      const std::string& alphabet = url ? url_alphabet : std_alphabet;
      const auto got = url ? Base64URLDecode(text) : Base64Decode(text);
      const std::size_t value = alphabet.find(c);
      ASSERT_EQ(got.has_value(), value != std::string::npos) << b << (url ? " url" : " std");
      if (!got) continue;
      const std::size_t at = static_cast<std::size_t>(b) % 32 / 4 * 3 + 24;
      EXPECT_EQ(static_cast<unsigned char>((*got)[at]), value << 2) << b;
    }
  }
}

TEST(Pem, EncodesHeadersAndLinesAndDecodesTheFirstBlock) {
  PemBlock block{"RSA PRIVATE KEY", {{"Zeta", "1"}, {"Proc-Type", "4,ENCRYPTED"}, {"Alpha", "x"}}, std::string(100, 'k')};
  const std::string text = PemEncode(block);
  EXPECT_TRUE(text.starts_with("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nAlpha: x\nZeta: 1\n\n"));
  EXPECT_NE(text.find("\n" + std::string(64, 'a').replace(0, 64, Base64Encode(std::string(100, 'k')).substr(0, 64)) + "\n"),
            std::string::npos);
  const std::string input = "junk\n" + text + "-----BEGIN X-----\nAAAA\n-----END X-----\n";
  std::string_view rest;
  auto back = PemDecode(input, &rest);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Type, "RSA PRIVATE KEY");
  EXPECT_EQ(back->Headers, block.Headers);
  EXPECT_EQ(back->Bytes, block.Bytes);
  auto second = PemDecode(rest);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Type, "X");
  EXPECT_FALSE(PemDecode("-----BEGIN X-----\n!!!!\n-----END X-----\n"));
  EXPECT_FALSE(PemDecode("-----BEGIN X-----\nAAAA\n-----END Y-----\n"));
  EXPECT_FALSE(PemDecode("no pem here"));
}

}  // namespace
}  // namespace sevrane::cryptox
