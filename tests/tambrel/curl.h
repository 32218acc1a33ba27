// The sign-in as outside clients drive it: curl with the reply's status, headers and body, and an
// independent JOSE library (tests/npm) verifying ID tokens against a served key set.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "curl_reply.h"
#include "peer.h"
#include "platform/http/url.h"
#include "test_paths.h"

namespace tambrel {

using nlohmann::json;

using platform::http::testing::Curl;
using platform::http::testing::CurlReply;

inline std::map<std::string, std::vector<std::string>> QueryOf(const std::string& url) {
  return platform::http::ParseURL(url).value().Query();
}

// What the JOSE peer says of each token {"name", "token", "issuer", "audience"} against the key set at jwks.
inline json Verify(const std::string& jwks, const json& tokens) {
  const auto run = platform::http::testing::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/oidc_verify_tool.mjs")},
      json{{"jwks_uri", jwks}, {"tokens", tokens}}.dump(), 30000);
  EXPECT_EQ(run.status, 0) << run.out;
  return json::parse(run.out);
}

}  // namespace tambrel
