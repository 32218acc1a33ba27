/*
 * Checks the two Samba rules: a table of vendor records goes straight to CheckVendor, and a whole
 * connector is asked for its forest's domains with a controller that is not expected to answer.
 */
#include <gtest/gtest.h>

#include "quorvane/internal/ds/samba/connector.h"

namespace quorvane::ds::samba {
namespace {

using namespace std::chrono_literals;

TEST(CheckVendor, SambaNamesItself) {
  // The bare prefix passes, while lower case, a prefix one letter short, an empty name and either
  // missing level fail.
  struct Case {
    model::VendorInfo info;
    bool ok;
  } cases[] = {
      {{"Samba Team (https://www.samba.org)", "4", "4"}, true},
      {{"Samba", "4", "4"}, true},
      {{"samba team", "4", "4"}, false},
      {{"Samb", "4", "4"}, false},
      {{"", "7", "7"}, false},
      {{"Samba Team", "4", ""}, false},
      {{"Samba Team", "", "4"}, false},
  };
  for (const auto& c : cases) {
    const auto got = CheckVendor(c.info);
    EXPECT_EQ(got.has_value(), c.ok) << c.info.VendorName;
    if (!got) {
      EXPECT_EQ(got.error().Message(), "samba: invalid vendor type");
    }
  }
}

TEST(ForestDomains, TheConfiguredDomainWithoutAServer) {
  Connector connector(nullptr);
  model::ConnectionConfig config;
  config.FQDN = "corp.example.test";
  config.Controller = "127.0.0.1";
  config.Port = 1;  // nothing listens there
  config.Timeout = 1s;
  const auto got = connector.ForestDomains(platform::Context::Background(), config);
  // Success despite such a controller shows that the FQDN alone gives the answer.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::vector<std::string>{"corp.example.test"});
}

}  // namespace
}  // namespace quorvane::ds::samba
