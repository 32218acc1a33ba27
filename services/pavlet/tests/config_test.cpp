/*
 * Checks how the settings record travels through YAML and JSON, and what its address and TLS
 * helpers derive from the loaded values.
 */
#include <gtest/gtest.h>

#include "pavlet/config.h"
#include "platform/yaml.h"

namespace pavlet {
namespace {

using namespace std::chrono_literals;

TEST(Config, ReadsEveryKeyFromYaml) {
  auto c = platform::FromYaml<Config>(
      "port: 8443\nhost: ::1\nread_timeout: 30s\nwrite_timeout: 1m\nidle_timeout: 1m30s\n"
      "max_header_bytes: 65536\ntls_cert_file: /etc/cert.pem\ntls_key_file: /etc/key.pem\n");
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_EQ(c->Port, 8443);
  EXPECT_EQ(c->ReadTimeout, 30s);
  EXPECT_EQ(c->WriteTimeout, 1min);
  // 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(c->IdleTimeout, 90s);
  EXPECT_EQ(c->MaxHeaderBytes, 65536);
  EXPECT_EQ(c->Address(), "[::1]:8443");
  EXPECT_TRUE(c->UseTLS());
}

TEST(Config, TLSNeedsBothFilesAndEmptyNamesAreNotWritten) {
  Config c{.Router = [](platform::http::ResponseWriter&, platform::http::Request&) {},
           .Port = 80,
           .Host = "127.0.0.1",
           .TLSCertFile = "cert.pem"};
  EXPECT_FALSE(c.UseTLS());
  EXPECT_EQ(c.Address(), "127.0.0.1:80");
  // With both names empty, OmitEmpty drops both keys, so even their shared prefix must be absent.
  c.TLSCertFile.clear();
  const std::string json = platform::ToJsonText(c);
  EXPECT_EQ(json.find("tls_"), std::string::npos) << json;
  // Zero durations are still written, because only the TLS fields carry OmitEmpty.
  EXPECT_NE(json.find("\"read_timeout\":0"), std::string::npos) << json;
  EXPECT_EQ(json.find("router"), std::string::npos) << json;
  EXPECT_NE(platform::ToYaml(c).find("read_timeout: 0s"), std::string::npos) << platform::ToYaml(c);
}

TEST(Config, PortOutOfRangeIsAnError) {
  // The port is a uint16_t, so 70000 exceeds its 65535 limit; it must fail and name the key, not
  // wrap to 4464.
  auto c = platform::FromYaml<Config>("port: 70000\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().Message().find("port"), std::string::npos) << c.error().Message();
}

}  // namespace
}  // namespace pavlet
