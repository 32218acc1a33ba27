/*
 * Covers the way to the identity provider: turning an address into a URL and port, decoding
 * replies in PerformRequest, and dialing. Replies come from a canned client without a network,
 * while the dial test opens a real TCP listener and a Unix socket. Across these tests, a bad
 * address must give the same error text from GetUrl and from a dialer.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sevrane/idp_token/dialer/dialer.h"

namespace sevrane::idp_token::dialer {
namespace {

TEST(Dialer, ChecksAddressesAndMakesUrls) {
  struct Case {
    std::string address;
    // An entry that starts with "invalid" is compared as a prefix of the error, so a parser's own
    // wording may follow it.
    std::string url;  // of "/idp/token"; or the error
    std::string port;
  };
  const Case cases[] = {
      {"https://idp.test", "https://idp.test/idp/token", "443"},
      {"http://idp.test:8080", "http://idp.test:8080/idp/token", "8080"},
      {"http://idp.test", "http://idp.test/idp/token", "80"},
      {"pipe://ovmera.sock", "http://host/api/idp/token", ""},
      {"ftp://idp.test", "invalid IDP address [ftp://idp.test]: invalid address scheme", ""},
      {"not an url", "invalid IDP address [not an url]: ", ""},
  };
  for (const auto& c : cases) {
    auto url = GetUrl(c.address, "/idp/token");
    if (c.url.starts_with("invalid")) {
      ASSERT_FALSE(url) << c.address;
      EXPECT_TRUE(url.error().Message().starts_with(c.url)) << url.error().Message();
      continue;
    }
    ASSERT_TRUE(url) << url.error().Message();
    EXPECT_EQ(*url, c.url);
    EXPECT_EQ(ParseAddress(c.address)->Port, c.port);
  }
}

// Answers each request with the same status and body, whatever is asked.
class Canned final : public HttpClient {
 public:
  Canned(int status, std::string body) : response_{status, std::move(body)} {}
  platform::Result<HttpResponse> Do(const platform::Context&, const HttpRequest&) override { return response_; }

 private:
  HttpResponse response_;
};

TEST(Dialer, PerformRequestDecodesRepliesAndReportsStatuses) {
  const HttpRequest request{"POST", "http://idp.test/idp/token", {}, ""};
  const auto ctx = platform::Context::Background();
  nlohmann::json reply;
  Canned ok(200, R"({"access_token":"t"})");
  ASSERT_TRUE(PerformRequest(ctx, ok, request, reply));
  EXPECT_EQ(reply["access_token"], "t");

  Canned denied(401, R"({"error":"invalid_client"})");
  // The body of a refused request is still decoded into the reply, which lets a caller read the
  // error code although the call failed.
  nlohmann::json partial;
  auto err = PerformRequest(ctx, denied, request, partial);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), R"(POST http://idp.test/idp/token: code 401, body "{\"error\":\"invalid_client\"}")");
  EXPECT_EQ(partial["error"], "invalid_client");

  // Success needs a body that parses as JSON too, not just status 200.
  Canned garbage(200, "<html>");
  EXPECT_FALSE(PerformRequest(ctx, garbage, request, reply));
}

}  // namespace
}  // namespace sevrane::idp_token::dialer

namespace sevrane::idp_token::dialer {
namespace {

TEST(Dialer, DialsTheIdpWhateverItIsAskedFor) {
  const auto ctx = platform::Context::Background();
  // Port 0 lets the system pick a free port, which Addr then reports.
  auto tcp = platform::http::ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(tcp);
  auto dial = NewDialer("http://" + (*tcp)->Addr());
  // The requested host is ignored: the connection must end at the listener, not at elsewhere.test.
  auto conn = dial(ctx, "tcp", "elsewhere.test:80");
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ((*conn)->RemoteAddr(), (*tcp)->Addr());

  // The process id keeps test runs going on at the same time out of each other's sockets.
  const auto dir = std::filesystem::temp_directory_path() / ("dirlink-pipes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("DIRLINK_PIPE_DIR", dir.c_str(), 1);
  auto pipe = platform::http::ListenUnix((dir / "idp.sock").string());
  ASSERT_TRUE(pipe) << pipe.error().Message();
  // Pipe names are looked up in the directory named by DIRLINK_PIPE_DIR, so idp.sock connects and
  // other.sock, which nobody created, does not.
  EXPECT_TRUE(NewDialer("pipe://idp.sock")(ctx, "tcp", "host:80"));
  EXPECT_FALSE(NewDialer("pipe://other.sock")(ctx, "tcp", "host:80"));
  ::unsetenv("DIRLINK_PIPE_DIR");
  (void)(*pipe)->Close();
  std::filesystem::remove_all(dir);

  // NewDialer itself reports nothing; a bad address shows up at the first dial.
  auto bad = NewDialer("ftp://idp.test")(ctx, "tcp", "idp.test:21");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid IDP address [ftp://idp.test]: invalid address scheme");
}

}  // namespace
}  // namespace sevrane::idp_token::dialer
