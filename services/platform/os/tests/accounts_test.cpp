#include "platform/os/accounts.h"

#include <gssapi/gssapi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "platform/os/ntlm.h"
#include "platform/os/tests/test_accounts.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform::os {
namespace {

std::string Host() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

TEST(Accounts, LookupByNameAndSid) {
  struct Case {
    std::string name;
    std::string sid;
    AccountType type;
    std::string primary;
  };
  const std::vector<Case> cases = {
      {"root", "S-1-5-18", AccountType::kUser, "S-1-22-2-0"},
      {"alice", "S-1-22-1-2001", AccountType::kUser, "S-1-22-2-2001"},
      {"bob", "S-1-22-1-2002", AccountType::kUser, "S-1-5-32-544"},
      {"sudo", "S-1-5-32-544", AccountType::kAlias, ""},
      {"staff", "S-1-22-2-2200", AccountType::kGroup, ""},
  };
  for (const auto& tc : cases) {
    auto byName = LookupAccountName(tc.name);
    ASSERT_TRUE(byName.has_value()) << tc.name << ": " << byName.error().Message();
    EXPECT_EQ(byName->sid, tc.sid);
    EXPECT_EQ(byName->type, tc.type) << tc.name;
    EXPECT_EQ(byName->primary_group_sid, tc.primary) << tc.name;
    auto bySid = LookupAccountSid(tc.sid);
    ASSERT_TRUE(bySid.has_value()) << tc.sid;
    EXPECT_EQ(bySid->name, tc.name);
  }
  EXPECT_EQ(LookupAccountName(".\\alice").value().sid, "S-1-22-1-2001");
  EXPECT_EQ(LookupAccountName(Host() + "\\alice").value().sid, "S-1-22-1-2001");
  for (std::string_view missing : {"nobody-here", "OTHER\\alice", "", "S-1-22-1-2001"}) {
    auto r = LookupAccountName(missing);
    ASSERT_FALSE(r.has_value()) << missing;
    EXPECT_TRUE(Is(r.error(), ErrNoneMapped));
  }
  for (std::string_view missing : {"S-1-22-1-9999", "S-1-22-2-2100", "S-1-22-1-x", "S-1-5-21-1-2-3-500"}) {
    EXPECT_FALSE(LookupAccountSid(missing).has_value()) << missing;
  }
}

TEST(Accounts, LocalGroups) {
  struct Case {
    std::string user;
    bool indirect;
    std::vector<std::string> groups;
  };
  const std::vector<Case> cases = {
      {"alice", false, {"sudo", "staff"}},
      {"alice", true, {"sudo", "staff"}},  // not her private group
                                           // "alice"
      {"bob", false, {"staff"}},
      {"bob", true, {"sudo", "staff"}},
      {"carol", false, {}},
  };
  for (const auto& tc : cases) {
    auto groups = LocalGroupsOfUser(tc.user, tc.indirect);
    ASSERT_TRUE(groups.has_value()) << tc.user;
    auto got = *groups;
    auto want = tc.groups;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << tc.user << " indirect " << tc.indirect;
  }
  EXPECT_FALSE(LocalGroupsOfUser("nobody-here", true).has_value());
  EXPECT_FALSE(IsDomainJoined().value());
}

TEST(Accounts, Logon) {
  struct Case {
    std::string user;
    std::string domain;
    std::string password;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"alice", ".", "alicepw", true},    {"alice", "", "alicepw", true},
      {"alice", Host(), "alicepw", true}, {"alice", ".", "wrong", false},
      {"alice", ".", "", false},          {"alice", "OTHER", "alicepw", false},
      {"nobody-here", ".", "x", false},   {"alice", ".", std::string("alicepw\0x", 9), false},
  };
  for (const auto& tc : cases) {
    auto r = LogonUser(tc.user, tc.domain, tc.password);
    EXPECT_EQ(r.has_value(), tc.ok) << tc.user << "@" << tc.domain << ": "
                                    << (r ? std::string() : r.error().Message());
  }
  EXPECT_EQ(ImpersonateUser("S-1-22-1-2001").Message(), "not supported");
}

TEST(Accounts, ConcurrentLookups) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (!LookupAccountName(t % 2 ? "alice" : "carol").has_value()) ++failures;
        if (!LocalGroupsOfUser("alice", t % 3 == 0).has_value()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

class Ntlm : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = testing::TestAccountsFolder() + "/ntlm-users";
    std::ofstream(file_) << "WORKGROUP:alice:alicepw\n";
    setenv("NTLM_USER_FILE", file_.c_str(), 1);
  }
  void TearDown() override { unsetenv("NTLM_USER_FILE"); }

  // Runs a whole handshake; gives the accepting context, or the failure of its last step.
  Result<std::unique_ptr<NtlmContext>> Handshake(std::string_view user, std::string_view password) {
    auto server = AcquireNtlmServerCredentials();
    if (!server) return Fail(server.error());
    auto client = AcquireNtlmClientCredentials(user, "WORKGROUP", password);
    if (!client) return Fail(client.error());
    auto init = NtlmContext::Initiate(*client, "localhost").value();
    auto accept = NtlmContext::Accept(*server).value();
    auto negotiate = init->Step("");
    if (!negotiate) return Fail(negotiate.error());
    EXPECT_FALSE(negotiate->finished);
    auto challenge = accept->Step(negotiate->output);
    if (!challenge) return Fail(challenge.error());
    EXPECT_FALSE(challenge->finished);
    EXPECT_FALSE(challenge->output.empty());
    EXPECT_LE(challenge->output.size(), kNtlmMaxTokenSize);
    auto authenticate = init->Step(challenge->output);
    if (!authenticate) return Fail(authenticate.error());
    auto done = accept->Step(authenticate->output);
    if (!done) return Fail(done.error());
    EXPECT_TRUE(done->finished);
    EXPECT_TRUE(done->output.empty());
    return accept;
  }

  std::string file_;
};

TEST_F(Ntlm, HandshakeNamesTheLocalAccount) {
  auto ctx = Handshake("alice", "alicepw");
  ASSERT_TRUE(ctx.has_value()) << ctx.error().Message();
  EXPECT_EQ((*ctx)->UserName().value(), "WORKGROUP\\alice");
  EXPECT_EQ((*ctx)->UserSid().value(), "S-1-22-1-2001");
  auto groups = (*ctx)->UserGroupSids().value();
  EXPECT_NE(std::find(groups.begin(), groups.end(), "S-1-5-32-544"), groups.end());
  EXPECT_GT((*ctx)->Expiry(), std::chrono::system_clock::now());
  EXPECT_TRUE((*ctx)->Release().has_value());
  EXPECT_FALSE((*ctx)->Step("x").has_value());
}

TEST_F(Ntlm, RefusedLogons) {
  // A wrong password and an unknown user fail alike.
  for (const char* user : {"alice", "nobody"}) {
    auto refused = Handshake(user, "wrong");
    ASSERT_FALSE(refused.has_value()) << user;
    EXPECT_TRUE(Is(refused.error(), ErrNtlmLogonDenied)) << refused.error().Message();
  }
  unsetenv("NTLM_USER_FILE");
  EXPECT_TRUE(AcquireNtlmServerCredentials().has_value());  // acquired without the file
  EXPECT_FALSE(Handshake("alice", "alicepw").has_value());
  // Garbage in place of a negotiate message.
  auto accept = NtlmContext::Accept(AcquireNtlmServerCredentials().value()).value();
  EXPECT_FALSE(accept->Step("NTLMSSP\0garbage").has_value());
}


// The initiator against an outside acceptor: the gss-ntlmssp mechanism of GSSAPI, reading the same user file.
class GssAcceptor {
 public:
  GssAcceptor() {
    static gss_OID_desc ntlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
    gss_OID_set_desc mechs = {1, &ntlm};
    OM_uint32 minor = 0;
    major_ = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_ACCEPT, &cred_, nullptr,
                              nullptr);
  }
  ~GssAcceptor() {
    OM_uint32 minor = 0;
    if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
    if (peer_ != GSS_C_NO_NAME) gss_release_name(&minor, &peer_);
    if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  }
  bool ready() const { return !GSS_ERROR(major_); }
  // One step: the status and the token out.
  OM_uint32 Step(const std::string& in, std::string& out) {
    OM_uint32 minor = 0;
    gss_buffer_desc input{in.size(), const_cast<char*>(in.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    if (peer_ != GSS_C_NO_NAME) gss_release_name(&minor, &peer_);
    const OM_uint32 major = gss_accept_sec_context(&minor, &ctx_, cred_, &input, GSS_C_NO_CHANNEL_BINDINGS,
                                                   &peer_, nullptr, &output, nullptr, nullptr, nullptr);
    out.assign(static_cast<const char*>(output.value), output.length);
    gss_release_buffer(&minor, &output);
    return major;
  }
  std::string Peer() const {
    OM_uint32 minor = 0;
    gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_display_name(&minor, peer_, &name, nullptr))) return {};
    std::string out(static_cast<const char*>(name.value), name.length);
    gss_release_buffer(&minor, &name);
    while (!out.empty() && out.back() == '\0') out.pop_back();  // the mechanism counts the terminator
    return out;
  }

 private:
  OM_uint32 major_ = 0;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  gss_name_t peer_ = GSS_C_NO_NAME;
};

TEST_F(Ntlm, InitiatorSignsInToAnOutsideAcceptor) {
#if defined(__SANITIZE_ADDRESS__)
  // The mechanism loses what it allocates for every NT hash; that is its own, not the initiator's.
  __lsan::ScopedDisabler outside_leaks;
#endif
  for (const char* password : {"alicepw", "wrong"}) {
    SCOPED_TRACE(password);
    GssAcceptor acceptor;
    ASSERT_TRUE(acceptor.ready());
    auto init = NtlmContext::Initiate(AcquireNtlmClientCredentials("alice", "WORKGROUP", password).value(),
                                      "localhost")
                    .value();
    auto negotiate = init->Step("").value();
    std::string challenge, last;
    ASSERT_EQ(acceptor.Step(negotiate.output, challenge), static_cast<OM_uint32>(GSS_S_CONTINUE_NEEDED));
    auto authenticate = init->Step(challenge);
    ASSERT_TRUE(authenticate.has_value()) << authenticate.error().Message();
    EXPECT_TRUE(authenticate->finished);
    const OM_uint32 major = acceptor.Step(authenticate->output, last);
    if (std::string_view(password) == "alicepw") {
      EXPECT_EQ(major, static_cast<OM_uint32>(GSS_S_COMPLETE));
      EXPECT_EQ(acceptor.Peer(), "WORKGROUP\\alice");
    } else {
      EXPECT_TRUE(GSS_ERROR(major));
    }
  }
}

TEST_F(Ntlm, InitiatorRefusesWhatIsNotAChallenge) {
  auto creds = AcquireNtlmClientCredentials("WORKGROUP\\alice", "", "alicepw").value();
  EXPECT_FALSE(AcquireNtlmClientCredentials("", "WORKGROUP", "pw").has_value());
  EXPECT_FALSE(NtlmContext::Initiate(AcquireNtlmServerCredentials().value(), "localhost").has_value());
  for (std::string bad : {std::string("NTLMSSP\0\x03\0\0\0", 12), std::string("NTLMSSP\0\x02\0\0\0", 12),
                          std::string("garbage")}) {
    auto init = NtlmContext::Initiate(creds, "localhost").value();
    ASSERT_TRUE(init->Step("").has_value());
    EXPECT_FALSE(init->Step(bad).has_value());
    EXPECT_FALSE(init->Step(bad).has_value());  // the handshake has ended
  }
  // A challenge whose target information points past its end.
  std::string challenge("NTLMSSP\0\x02\0\0\0", 12);
  challenge.append(8, '\0');
  challenge.append("\x01\x00\x80\x00", 4);  // unicode, target information
  challenge.append(16, 'c');
  challenge.append("\x10\x00\x10\x00\xf0\x00\x00\x00", 8);
  auto init = NtlmContext::Initiate(creds, "localhost").value();
  ASSERT_TRUE(init->Step("").has_value());
  EXPECT_FALSE(init->Step(challenge).has_value());
}

}  // namespace
}  // namespace platform::os

int main(int argc, char** argv) {
  platform::os::testing::RunWithTestAccounts(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
