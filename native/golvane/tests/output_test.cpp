#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "golvane/output.h"
#include "probe_run.h"

namespace {

TEST(ResultOutput, ExitCodeOfEveryStatusRange) {
  const struct {
    std::uint32_t status;
    int code;
  } cases[] = {{0, 0},   {200, 0}, {299, 0}, {300, 3}, {400, 3}, {401, 4}, {402, 3}, {403, 4}, {404, 3},
               {408, 3}, {409, 7}, {410, 3}, {499, 3}, {500, 5}, {501, 3}, {502, 5}, {503, 5}, {504, 5},
               {505, 3}, {600, 3}, {0xFFFFFFFF, 3}};
  for (const auto& c : cases) EXPECT_EQ(ExitCodeForStatus(c.status), c.code) << c.status;
}

TEST(ResultOutput, BothFormsOnTheWire) {
  const struct {
    int status;
    bool raw;
    std::string body;
    std::string out;
    unsigned code;
  } cases[] = {
      {200, false, R"({"agent":"a1"})", "Success.\n200\n{\n   \"agent\" : \"a1\"\n}\n\n", 0},
      {200, false, R"({"a":[1,{"b":true}]})",
       "Success.\n200\n{\n   \"a\" : \n   [\n      1,\n      {\n         \"b\" : true\n      }\n   ]\n}\n\n", 0},
      {200, true, "", "200;\n", 0},
      {409, true, "{\"a\":1}", "409;{\"a\":1}\n", 7},
      {0, false, "not json", "Success.\nnot json\n", 0},
      {0, false, "", "Success.\n\n", 0},
      {299, false, "", "Success.\n299\n\n", 0},
      {300, false, "", "Failed.\n300\n\n", 3},
      {401, false, "", "Failed.\n401\n\n", 4},
      {404, false, "", "Failed.\n404\n\n", 3},
      {501, false, "", "Failed.\n501\n\n", 3},
      {505, false, "", "Failed.\n505\n\n", 3},
      {502, false, "<html>\n<body>Bad gateway</body>\n</html>",
       "Failed.\n502\n<html>\n<body>Bad gateway</body>\n</html>\n", 5},
      {200, false, "null", "Success.\n200\nnull\n", 0},
      {-1, false, "", "Failed.\n4294967295\n\n", 3},
      {-1, true, "x", "4294967295;x\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const ProbeRun run = RunResultProbe(c.status, c.raw, c.body);
    EXPECT_EQ(run.out, OnTheWire(c.out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.code, c.code);
  }
}

}  // namespace
