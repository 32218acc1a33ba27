#include <gtest/gtest.h>

#include <vector>

#include "dezudororo/include/serialize/obscurer.h"

namespace Serialization {
namespace {

TEST(BlowfishObscurer, TextsRoundTripAndRepeat) {
  auto obscurer = CreateBlowfishObscurer();
  for (const Common::WideString& text :
       {Common::WideString(), Common::WideString(L"p"), Common::WideString(L"S3cret \u00E9\u20AC\xD83D\xDE00 long text")}) {
    Common::WideString obscured = obscurer->ObscureText(text);
    EXPECT_EQ(obscurer->RevealText(obscured), text);
    EXPECT_EQ(obscurer->ObscureText(text), obscured);
    Common::WideString shared;
    Obscure(shared, text);
    EXPECT_EQ(shared, obscured);
  }
  // The marker alone: 22 bytes, 32 base64 characters.
  EXPECT_EQ(obscurer->ObscureText(L"").size(), 32u);
  EXPECT_NE(obscurer->ObscureText(L"a"), obscurer->ObscureText(L"b"));
}

TEST(BlowfishObscurer, MalformedTextsRevealNothing) {
  auto obscurer = CreateBlowfishObscurer();
  Common::WideString good = obscurer->ObscureText(L"value");
  Common::WideString spaced = good.substr(0, 4) + L" \r\n\t" + good.substr(4);
  EXPECT_EQ(obscurer->RevealText(spaced), L"value");

  const Common::WideString bad[] = {
      L"",
      good.substr(0, good.size() - 1),          // padding missing
      good.substr(0, 4) + L"*" + good.substr(5),  // outside the alphabet
      good.substr(0, 4) + L"\u00E9" + good.substr(5),
      L"QUJD",  // three bytes: odd length
      L"QUJDRA==",  // four bytes: fewer than twelve units
      L"QQ=A",
  };
  for (const Common::WideString& text : bad) {
    EXPECT_EQ(obscurer->RevealText(text), L"") << std::string(text.begin(), text.end());
  }
}

TEST(BlowfishObscurer, BytesKeepTheirLength) {
  auto obscurer = CreateBlowfishObscurer();
  EXPECT_TRUE(obscurer->ObscureBytes({}).empty());
  EXPECT_TRUE(obscurer->RevealBytes({}).empty());
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 37; ++i) bytes.push_back(static_cast<unsigned char>(i * 7));
  std::vector<unsigned char> obscured = obscurer->ObscureBytes(bytes);
  EXPECT_EQ(obscured.size(), bytes.size());
  EXPECT_NE(obscured, bytes);
  EXPECT_EQ(obscurer->RevealBytes(obscured), bytes);
}

}  // namespace
}  // namespace Serialization
