#include <gtest/gtest.h>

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
