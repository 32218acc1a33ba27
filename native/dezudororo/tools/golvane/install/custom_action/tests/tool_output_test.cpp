// The registration tool's raw output: status, body, the log's rendering and the server's error text.
#include <gtest/gtest.h>

#include "dezudororo/tools/golvane/install/custom_action/tool_output.h"

namespace Registration {
namespace {

TEST(ToolOutput, OutputsToStatusBodyRenderingAndServerText) {
  struct Case {
    std::string output;
    std::int32_t status;
    std::string body;
    std::string rendering;
    std::wstring server_text;
    int known;
  };
  const std::string taken =
      R"({"context":{"response":{"json":{"code":"MULTIPLE_TAMBRELS_PER_TENANT_NOT_ALLOWED"}}},"origin":{"text":"x"}})";
  const std::wstring taken_text =
      L"LDAP connector is already registered with the tenant. Failed to register the LDAP connector.";
  const Case cases[] = {
      {R"(404;{"origin":{"text":"not here"}})", 404, R"({"origin":{"text":"not here"}})",
       "404\n{\n   \"origin\" : \n   {\n      \"text\" : \"not here\"\n   }\n}\n", L"not here", -1},
      // Nested causes: the innermost text, UTF-8 widened.
      {R"(409;{"origin":{"text":"a","suberror":{"text":"b","suberror":{"text":"caf\u00e9"}}}})", 409,
       R"({"origin":{"text":"a","suberror":{"text":"b","suberror":{"text":"caf\u00e9"}}}})", "", L"caf\u00e9",
       -1},
      // No semicolon: no status, the whole text is the body.
      {"connection refused", 0, "connection refused", "connection refused", L"Internal error", -1},
      {"", 0, "", "", L"Internal error", -1},
      // A status that starts with a letter reads as 0; the body is still what follows the first semicolon.
      {"x404;a;b", 0, "a;b", "a;b", L"Internal error", -1},
      {" 42abc;", 42, "", "42\n", L"Internal error", -1},
      // 500 is an internal error whatever the body says; a known code has its own text even then.
      {R"(500;{"origin":{"text":"boom"}})", 500, R"({"origin":{"text":"boom"}})", "", L"Internal error", -1},
      {"500;" + taken, 500, taken, "", taken_text, 0},
      {R"(400;{"context":{"response":{"json":{"code":"multiple_tambrels_per_tenant_not_allowed"}}}})", 400,
       "", "", L"Internal error", -1},
      {R"(400;{"context":{"response":"json"},"origin":{}})", 400, "", "", L"", -1},
      {"400;[1,2]", 400, "[1,2]", "400\n[ 1, 2 ]\n", L"Internal error", -1},
      {"400;{broken", 400, "{broken", "400\n{broken", L"Internal error", -1},
  };
  for (const Case& each : cases) {
    const ToolOutput output = ParseToolOutput(each.output);
    EXPECT_EQ(output.status, each.status) << each.output;
    if (!each.body.empty()) {
      EXPECT_EQ(output.body, each.body) << each.output;
    }
    if (!each.rendering.empty()) {
      EXPECT_EQ(RenderToolOutput(output), each.rendering) << each.output;
    }
    EXPECT_EQ(ServerErrorText(output), each.server_text) << each.output;
    EXPECT_EQ(KnownErrorCode(output), each.known) << each.output;
  }
}

}  // namespace
}  // namespace Registration
