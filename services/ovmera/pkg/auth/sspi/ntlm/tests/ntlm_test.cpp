/*
 * Plays both ends of an NTLM handshake in one process, with a platform client context answering
 * the ServerContext under test. The fixture writes a user file and takes server credentials;
 * negotiate starts a client and returns its first token, and each test passes the challenge back
 * through client. One test follows a sign-in to its end, the other collects the handshakes and
 * lookups that must fail.
 */
#include "ovmera/pkg/auth/sspi/ntlm/ntlm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/os/ntlm.h"
#include "platform/os/tests/test_accounts.h"

namespace ovmera::auth::sspi::ntlm {
namespace {

class ServerSide : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string file = platform::os::testing::TestAccountsFolder() + "/ntlm-users";
    // The temporary stream is closed at the end of this statement, so both users are on disk
    // before the credentials are acquired.
    std::ofstream(file) << "WORKGROUP:alice:alicepw\nWORKGROUP:ghost:ghostpw\n";
    setenv("NTLM_USER_FILE", file.c_str(), 1);
    creds = AcquireServerCredentials().value();
  }

  // A client of user with password; its first token.
  std::string negotiate(std::string_view user, std::string_view password) {
    auto c = platform::os::AcquireNtlmClientCredentials(user, "WORKGROUP", password).value();
    // Replaces the client of the previous call, so a challenge must be answered before negotiate
    // is called again.
    client = platform::os::NtlmContext::Initiate(c, "localhost").value();
    return client->Step("").value().output;
  }

  std::shared_ptr<Credentials> creds;
  std::unique_ptr<platform::os::NtlmContext> client;
};

TEST_F(ServerSide, HandshakeAndUser) {
  auto [ctx, challenge] = NewServerContext(creds, negotiate("alice", "alicepw")).value();
  EXPECT_FALSE(challenge.empty());
  EXPECT_LE(challenge.size(), MaxTokenSize());
  // Update has not run yet, so finished_ is false and UserToken's error comes back with the
  // UserSID prefix.
  auto sid = ctx->UserSID();
  ASSERT_FALSE(sid.has_value());
  EXPECT_TRUE(sid.error().Message().starts_with("UserSID: ")) << sid.error().Message();

  ASSERT_TRUE(ctx->Update(client->Step(challenge).value().output).has_value());
  EXPECT_EQ(ctx->UserSID().value(), "S-1-22-1-2001");
  auto groups = ctx->UserGroups().value();
  EXPECT_NE(std::find(groups.begin(), groups.end(), "S-1-5-32-544"), groups.end());
  EXPECT_EQ(ctx->UserName().value(), "WORKGROUP\\alice");
  EXPECT_GT(ctx->Expiry(), std::chrono::system_clock::now());
  EXPECT_EQ(ctx->ImpersonateUser().error().Message(), "not supported");
  EXPECT_TRUE(ctx->Release().has_value());
}

TEST_F(ServerSide, Refusals) {
  // A wrong password fails the second step.
  auto [ctx, challenge] = NewServerContext(creds, negotiate("alice", "wrong")).value();
  // The client still produces its answer from the wrong password, as value() needs a result here;
  // the refusal comes from Update.
  EXPECT_FALSE(ctx->Update(client->Step(challenge).value().output).has_value());

  // A user of the NTLM file without a local account: signed in, but has no SID.
  auto [ghost, ghostChallenge] = NewServerContext(creds, negotiate("ghost", "ghostpw")).value();
  // Update succeeds because it looks only at the handshake; the SID is first looked up by UserSID.
  ASSERT_TRUE(ghost->Update(client->Step(ghostChallenge).value().output).has_value());
  auto sid = ghost->UserSID();
  ASSERT_FALSE(sid.has_value());
  EXPECT_TRUE(sid.error().Message().starts_with("UserSID: "));

  // An authenticate message without its handshake, and no token at all, fail the first step.
  auto [fresh, freshChallenge] = NewServerContext(creds, negotiate("alice", "alicepw")).value();
  // A genuine second message, made for the challenge of fresh; a new context has issued no
  // challenge that it could answer.
  const std::string authenticate = client->Step(freshChallenge).value().output;
  EXPECT_FALSE(NewServerContext(creds, authenticate).has_value());
  EXPECT_FALSE(NewServerContext(creds, "").has_value());
}

}  // namespace
}  // namespace ovmera::auth::sspi::ntlm

int main(int argc, char** argv) {
  platform::os::testing::RunWithTestAccounts(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
