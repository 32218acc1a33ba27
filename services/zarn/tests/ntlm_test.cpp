#include "zarn/ntlm.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "zarn/detail/body.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace zarn {
namespace {

std::string CurrentUser() {
  return getpwuid(geteuid())->pw_name;
}

// The stand-in agent core with an NTLM user file that holds the current user.
class NtlmTest : public ::testing::Test {
 protected:
  NtlmTest()
      : file_(dir_.path() + "/ntlm-users"),
        env_("NTLM_USER_FILE", file_),
        unit_("AGENT_UNIT_NAME", "keshlin") {
    std::ofstream(file_) << "WORKGROUP:" << CurrentUser() << ":s3cret\n";
  }
  testing::TempDir dir_;
  std::string file_;
  testing::ScopedEnv env_;
  testing::ScopedEnv unit_;
  zarntest::AgentCore core_;
};

TEST_F(NtlmTest, RegistersTheUnitWithTheCurrentUsersHandshake) {
  auto client = Connect(core_.Location(), std::make_shared<AuthNTLM>());
  ASSERT_TRUE(client) << client.error().Message();
  auto described = (*client)->Describe(platform::Context::Background());
  ASSERT_TRUE(described) << described.error().Message();  // its client-credentials token works
  EXPECT_EQ(core_.Count("POST /idp/clients"), 2);
  auto requests = core_.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0].header.Get("Authorization").starts_with("NTLM "));
  EXPECT_EQ(requests[0].header.Get("X-Unit-Name"), "keshlin");
  EXPECT_EQ(requests[0].header.Get("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(NtlmTest, HandshakeFailures) {
  struct Case {
    int first_status;
    bool no_challenge;
    std::vector<std::string> challenge;
    std::string error;  // its beginning
  };
  const Case cases[] = {
      {200, false, {}, "unauthorized expected, but got 200"},
      {401, true, {}, "www-Authenticate not found"},
      {401,
       false,
       {"NTLM a", "NTLM b"},
       "only one www-Authenticate header expected, but 2 found: [NTLM a NTLM b]"},
      {401,
       false,
       {"NTLM "},
       "www-Authenticate header is too short: \"NTLM\""},  // the space does not survive the wire
      {401,
       false,
       {"Negotiate abc"},
       "www-Authenticate header is suppose to starts with \"NTLM \", but is \"Negotiate abc\""},
      {401, false, {"NTLM !!!!"}, ""},  // not Base64: the decoder's error
  };
  for (const auto& c : cases) {
    core_.ntlm_first_status = c.first_status;
    core_.ntlm_no_challenge = c.no_challenge;
    core_.ntlm_challenge = c.challenge;
    auto r = AuthNTLM().authPerform(core_.Location(), {});
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
  }
}

TEST_F(NtlmTest, NoEntryOfTheCurrentUser) {
  std::ofstream(file_) << "WORKGROUP:someone-else:x\n";
  auto r = AuthNTLM().authPerform(core_.Location(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no NTLM credentials of the current user \"" + CurrentUser() + "\"");
  EXPECT_EQ(core_.Count("POST /idp/clients"), 0);
}

TEST_F(NtlmTest, CurlSignsInWithNtlm) {
  const std::string cmd = "curl -s --ntlm -u 'WORKGROUP\\" + CurrentUser() + ":s3cret' -X POST " +
                          core_.Location() + "/idp/clients";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 512> buf{};
  while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ASSERT_EQ(pclose(p), 0);
  auto reply = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << out;
  EXPECT_FALSE(reply.value("client_id", "").empty()) << out;

  const std::string wrong = "curl -s -o /dev/null -w '%{http_code}' --ntlm -u 'WORKGROUP\\" + CurrentUser() +
                            ":bad' -X POST " + core_.Location() + "/idp/clients";
  p = popen(wrong.c_str(), "r");
  out.clear();
  while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  EXPECT_EQ(out, "401");
}

// A stream that neither seeks nor closes.
class PlainStream final : public platform::io::Reader {
 public:
  explicit PlainStream(std::string data) : inner_(std::move(data)) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override { return inner_.Read(buffer); }

 private:
  platform::io::StringReader inner_;
};

TEST(ReadSeekCloser, RewindsEveryKindOfBody) {
  EXPECT_EQ(makeReadSeekCloser(nullptr).value(), nullptr);

  auto plain = makeReadSeekCloser(std::make_unique<PlainStream>("abc")).value();
  EXPECT_EQ(platform::io::ReadAll(*plain).value(), "abc");
  ASSERT_TRUE(plain->Seek(0, platform::io::Whence::kStart));
  EXPECT_EQ(platform::io::ReadAll(*plain).value(), "abc");
  EXPECT_TRUE(plain->Close());  // the closer that does nothing

  auto closes = std::make_shared<std::atomic<int>>(0);
  auto stream = makeReadSeekCloser(std::make_unique<testing::PatternStream>(10, closes)).value();
  EXPECT_EQ(platform::io::ReadAll(*stream).value(), testing::Pattern(10));
  ASSERT_TRUE(stream->Close());
  EXPECT_EQ(*closes, 1);

  auto seekable = std::make_unique<platform::io::StringReader>("xyz");
  (void)seekable->Seek(1, platform::io::Whence::kStart);
  auto sought = makeReadSeekCloser(std::move(seekable)).value();
  EXPECT_EQ(platform::io::ReadAll(*sought).value(), "yz");  // not copied: read from where it stood
  auto* raw = sought.get();
  auto again = makeReadSeekCloser(std::move(sought)).value();
  EXPECT_EQ(again.get(), raw);
}

}  // namespace
}  // namespace zarn
