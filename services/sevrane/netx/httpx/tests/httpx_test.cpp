/*
 * Checks the parts of the TLS and client set-up that need no network: splitting addresses, pin
 * failures, and the way settings records become engine settings.
 */
#include <gtest/gtest.h>

#include "sevrane/netx/httpx/client.h"
#include "sevrane/netx/httpx/detail/certs.h"
#include "sevrane/netx/httpx/tls.h"

namespace sevrane::httpx {
namespace {

TEST(Httpx, ServerNameOfAnAddress) {
  EXPECT_EQ(*ServerNameOf("example.test:443"), "example.test");
  EXPECT_EQ(*ServerNameOf("example.test"), "example.test");
  EXPECT_EQ(*ServerNameOf("[::1]:443"), "::1");
  EXPECT_EQ(*ServerNameOf("[::1]"), "[::1]") << "no port after the last ']'";
  EXPECT_FALSE(ServerNameOf("a:b:c")) << "an address that cannot be split fails";
}

TEST(Httpx, PinsOfCertificatesThatDoNotParseFail) {
  // The pin has the right shape, 64 hex digits, so the failure comes from the certificate.
  auto r = CheckPins(std::string(64, 'a'), {"not a certificate"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("x509: ", 0), 0u) << r.error().Message();
  // With an empty chain no certificate is ever parsed, so the result is the plain mismatch.
  EXPECT_EQ(CheckPins(std::string(64, 'a'), {}).error().Message(), "httpx: peer public key mismatch");
}

TEST(Httpx, SettingsOfTheShortClientRecord) {
  const ClientConfig c = NewDefaultClientConfig();
  EXPECT_EQ(c.Timeout, std::chrono::seconds(30));
  EXPECT_EQ(c.IdleConnTimeout, std::chrono::seconds(600));
  EXPECT_EQ(c.MaxIdleConns, 32);
  TLSConfig tls;
  tls.NoVerify = true;
  // A pin is set on purpose, to show that NoVerify drops it.
  tls.PubkeySha256 = std::string(64, 'a');
  auto settings = MakeTLSClientConfig(tls);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->insecure_skip_verify);
  EXPECT_EQ(settings->min_version, kVersionTLS12) << "nothing older is offered by default";
  EXPECT_FALSE(settings->verify_connection) << "no pins without verification";
  EXPECT_FALSE(settings->configure_session) << "no roots either";
  // MinVersionOf replaces only 0, so this value reaches the engine, and the client fails when it
  // is built rather than at its first connection.
  tls.MinVersion = 0x0200;
  EXPECT_FALSE(NewClient(ClientConfig{.TLSConfig = tls})) << "an unknown version fails the client";
}

}  // namespace
}  // namespace sevrane::httpx
