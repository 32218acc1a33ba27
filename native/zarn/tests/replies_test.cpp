// The reply readers on what the JSON parser refuses by throwing (numbers beyond a double) and on malformed
// replies that carry secrets.
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "zarn/agent_replies.h"
#include "zarn/direct_replies.h"
#include "zarn/errors.h"
#include "zarn/token_check.h"

namespace zarn {
namespace {

using testing::LogCapture;

bool accept_all(const char*, const char*, const char*, const char*, void*) {
  return true;
}

TEST(ReplyReaders, NumbersBeyondADoubleAreMalformedReplies) {
  LogCapture log;
  const std::function<void()> readers[] = {
      [] { read_identity_reply(R"({"id":"a","n":1e999})"); },
      [] { read_registration_reply(R"({"cloud":true,"server":"s","tenantId":"t","x":-1e400})"); },
      [] { read_gateway_reply(R"({"addresses":[1e999]})"); },
      [] { read_env_reply(R"({"workingDirectory":"w","n":1e999})"); },
      [] { read_proxy_reply(R"({"proxy":{"http":1e999}})"); },
      [] { read_upstream_reply(R"({"upstream":{"online":true,"connected":1e999}})"); },
      [] { read_token_reply(R"({"token_type":"bearer","access_token":"t","expires_in":1e999})"); },
      [] { read_account_reply(R"({"server_url":"https://m","n":1e999})"); },
  };
  for (const auto& read : readers) {
    try {
      read();
      ADD_FAILURE() << "a reply with 1e999 was read";
    } catch (const ZarnErrorException& e) {
      EXPECT_EQ(e.result_code(), kBadResponse);
    }
  }
  const ErrorBody error = read_error_body(R"({"domain":"AGENT_CORE","code":1e999})");
  EXPECT_EQ(error.domain, "");
  EXPECT_EQ(
      log.lines().back(),
      R"(level=err; message=can't parse json '{"domain":"AGENT_CORE","code":1e999}': number out of range)");
  try {
    check_token(R"({"keys":[]})", "e30.eyJleHAiOjFlOTk5fQ.", accept_all, nullptr);
    ADD_FAILURE() << "a token with 1e999 was read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid json");
  }
}

TEST(ReplyReaders, ParserMessagesOfSecretRepliesQuoteNothing) {
  const std::string body = R"({"token_type":"bearer" "access_token":"s3cr3t"})";
  try {
    read_token_reply(body);
    ADD_FAILURE() << "a malformed token reply was read";
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.message(), "can't parse json '<reply of " + std::to_string(body.size()) +
                               " bytes>': syntax error at line 1");
  }
}

}  // namespace
}  // namespace zarn
