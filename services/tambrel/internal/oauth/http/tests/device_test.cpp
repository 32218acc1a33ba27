#include <gtest/gtest.h>

#include "tambrel/internal/oauth/http/device.h"

namespace tambrel::oauth::http {
namespace {

// A cookie names its browser for its account only (letter case aside), under the key that signed it, until
// it expires; an altered one names nothing.
TEST(DeviceCookies, HoldForTheirAccountAndKeyOnly) {
  const DeviceCookies devices(std::string(32, 'k'));
  const std::string value = devices.Issue("Alice", "");
  const std::string id = devices.Verify(value, "alice");
  ASSERT_EQ(id.size(), 32u) << value;
  EXPECT_EQ(devices.Verify(devices.Issue("alice", id), "ALICE"), id);  // a renewal keeps the browser's id
  EXPECT_EQ(devices.Verify(value, "bob"), "");
  EXPECT_EQ(DeviceCookies(std::string(32, 'o')).Verify(value, "alice"), "");
  EXPECT_EQ(DeviceCookies().Verify(DeviceCookies().Issue("alice", ""), "alice"), "");  // fresh keys differ

  const auto dot = value.find('.');
  const std::string expired = id + ".1." + value.substr(value.rfind('.') + 1);
  for (const std::string& bad : {value + "x", value.substr(0, value.size() - 1), "x" + value.substr(1),
                                 value.substr(dot), expired, std::string(), std::string("...")})
    EXPECT_EQ(devices.Verify(bad, "alice"), "") << bad;

  platform::http::Request r;
  r.header.Add("Cookie", "a=1; tambrel_device=" + devices.Issue("bob", "") + "; b=2");
  r.header.Add("Cookie", "tambrel_device = " + value);
  EXPECT_EQ(devices.DeviceOf(r, "alice"), id);
  EXPECT_EQ(devices.DeviceOf(r, "carol"), "");

  const std::string set = devices.SetCookie("alice", id, true);
  EXPECT_TRUE(set.starts_with("tambrel_device=" + id + ".")) << set;
  EXPECT_NE(set.find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << set;
  EXPECT_EQ(devices.SetCookie("alice", id, false).find("Secure"), std::string::npos);
}

}  // namespace
}  // namespace tambrel::oauth::http
