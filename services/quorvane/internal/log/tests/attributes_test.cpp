#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>

#include "quorvane/internal/log/attributes.h"

namespace quorvane::log {
namespace {

TEST(LogAttributes, ErrorAndUUID) {
  auto err = platform::Error::New("search failed: timeout");
  auto a = Error(err);
  EXPECT_EQ(a.key, "error");
  ASSERT_EQ(a.value.GetKind(), skelmar::Value::Kind::kString);
  EXPECT_EQ(a.value.AsString(), "search failed: timeout");

  auto id = boost::uuids::string_generator()("{5F0C3B0E-2D7A-4B53-9A53-7C1F4A0E9D11}");
  auto u = UUID("process_id", id);
  EXPECT_EQ(u.key, "process_id");
  EXPECT_EQ(u.value.AsString(), "5f0c3b0e-2d7a-4b53-9a53-7c1f4a0e9d11");
}

}  // namespace
}  // namespace quorvane::log
