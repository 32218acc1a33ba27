#include <gtest/gtest.h>

#include "sevrane/cryptox/base64.h"
#include "tambrel/internal/oauth/http/form.h"

namespace tambrel::oauth::http {
namespace {

TEST(Forms, URLEncoded) {
  auto v = ParseURLEncoded("a=1&b=x+y%2B&a=2&&flag&c=").value();
  EXPECT_EQ(v["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(First(v, "b"), "x y+");
  EXPECT_EQ(First(v, "flag"), "");
  EXPECT_TRUE(v.contains("c"));
  EXPECT_EQ(First(v, "missing"), "");
  EXPECT_FALSE(ParseURLEncoded("a=%zz"));
}

TEST(Forms, Multipart) {
  const std::string body =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"login\"\r\n\r\nal;ice\r\n"
      "--XyZ\r\ncontent-disposition: form-data; name=\"password\"\r\nContent-Type: "
      "text/plain\r\n\r\np\r\nw\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n\r\nFILE\r\n"
      "--XyZ--\r\n";
  auto v = ParseMultipart(body, "XyZ").value();
  EXPECT_EQ(First(v, "login"), "al;ice");
  EXPECT_EQ(First(v, "password"), "p\r\nw");
  EXPECT_FALSE(v.contains("upload"));
  for (const char* bad : {"", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
                          "--XyZ\r\nContent-Disposition: form-data; name=\"a\""}) {
    EXPECT_FALSE(ParseMultipart(bad, "XyZ")) << bad;
  }
  EXPECT_FALSE(ParseMultipart(body, ""));
}

TEST(Forms, Basic) {
  const auto encode = [](std::string_view s) { return "Basic " + sevrane::cryptox::Base64Encode(s); };
  auto c = ParseBasic(encode("rp%3Aone:s3%3Acret+x")).value();
  EXPECT_EQ(c.ClientID, "rp:one");
  EXPECT_EQ(c.ClientSecret, "s3:cret x");
  EXPECT_EQ(ParseBasic("basic " + sevrane::cryptox::Base64Encode("a:"))->ClientID, "a");
  for (const std::string& bad : {std::string("Bearer abc"), encode("no-colon"), std::string("Basic !!"),
                                 encode("%zz:x"), std::string("Basic")}) {
    EXPECT_FALSE(ParseBasic(bad)) << bad;
  }
}

}  // namespace
}  // namespace tambrel::oauth::http
