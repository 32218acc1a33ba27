// The logger API, the log archive and the log levels on the local server: curl posts lines from files as a
// unit, the JSON log sink is the service log's "staging" channel read back from its file, the archive is
// checked by unzip, zipinfo and python3's zipfile, and the levels are those of the service log's channels.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "idp_config.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "peer.h"

namespace ovmera::comm {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using platform::Context;

const auto bg = Context::Background();

struct Reply {
  int status = 0;
  int exit = 0;
  std::string body;
};

class LoggerEndpointsTest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    logs_ = root_ / "service-log";
    stdfs::create_directories(logs_);
    auto root =
        log::New(log::Level::Info, log::Format::JSON, (logs_ / "ovmera.log").string(), 0, 0, 0, false, false);
    ASSERT_TRUE(root) << root.error().Message();
    root_log_ = std::make_shared<log::BaseLogger>(std::move(*root));
    (void)root_log_->WithChannel("http");
    (void)dynamic_cast<log::channelOperations&>(*root_log_->WithChannel("units")).WithChannel("x");
    staging_ = std::dynamic_pointer_cast<log::BaseLogger>(root_log_->WithChannel("staging"));
    ASSERT_TRUE(staging_);
    staging_->SetLevel(log::Level::Debug);

    idp_ = PLATFORM_TRY_OR_FAIL(idp::NewManager(
        comm::testing::TestIdpConfig(f_.logger, [](std::string_view name) { return name == "morlent"; })));

    auto config = f_.Config();
    config.NoLocal = true;
    config.ServerLogger = root_log_;
    server_ = PLATFORM_TRY_OR_FAIL(NewHTTPServer(config));
    SetupRestAPI(*server_, nullptr, nullptr, idp_, nullptr, {}, {.Staging = {4096, staging_}});
    ASSERT_TRUE(server_->Bind());
    ASSERT_TRUE(server_->ServeAsync());
    base_ = server_->Location();

    Claims caller;
    caller.Subject = "morlent";
    caller.Scope = {{.Role = "local_unit"}};
    auto client = PLATFORM_TRY_OR_FAIL(idp_->RegisterLocalClient(bg, caller, "morlent"));
    unitToken_ =
        PLATFORM_TRY_OR_FAIL(idp_->IssueToken(bg, client.client_id, client.client_secret, {})).access_token;
  }
  void TearDown() override {
    server_->Shutdown(bg);
    idp_->Shutdown();
    // The deep folder of the broken archive is more than a path can name: rm walks it relative.
    (void)platform::http::testing::RunProgramApart({"/bin/rm", "-rf", root_.string()}, {}, "LD_PRELOAD");
    LayoutTest::TearDown();
  }

  Reply curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-w", "\n::%{http_code}"});
    const auto run = platform::http::testing::RunProgramApart(argv, {}, "LD_PRELOAD", 30000);
    Reply r;
    r.exit = run.status;
    const auto mark = run.out.rfind("\n::");
    if (mark == std::string::npos) return r;
    r.status = std::stoi(run.out.substr(mark + 3));
    r.body = run.out.substr(0, mark);
    return r;
  }
  Reply post(const std::string& path, const std::string& body) {
    const std::string file = (root_ / "body").string();
    std::ofstream(file, std::ios::binary) << body;
    return curl({"-H", "Authorization: Bearer " + unitToken_, "--data-binary", "@" + file, base_ + path});
  }
  Reply admin(const std::string& method, const std::string& path, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"-u", "alice:alicepw", "-X", method, base_ + path});
    return curl(std::move(more));
  }
  // The records the sink wrote since the last call.
  std::vector<json> records() {
    std::ifstream in(logs_ / "ovmera.staging.log");
    std::vector<json> out;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n < seen_) continue;
      out.push_back(json::parse(line));
    }
    seen_ = n;
    for (auto& r : out) r.erase("time");
    return out;
  }
  // The value of a counter with the label type on /metrics (0 when it has none yet).
  double counter(const std::string& name, const std::string& type) {
    const auto text = curl({base_ + "/metrics"}).body;
    const std::regex line(name + R"(\{type=")" + type + R"("\} ([0-9.e+]+))");
    std::smatch m;
    return std::regex_search(text, m, line) ? std::stod(m[1]) : 0;
  }
  void logFile(const std::string& rel, const std::string& text) {
    const auto path = stdfs::path(fs::LogRootDir()) / rel;
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names python3's zipfile reads from an archive, sorted; the run's status on failure.
  std::string zipNames(const std::string& archive) {
    const std::string file = (root_ / "logs.zip").string();
    std::ofstream(file, std::ios::binary) << archive;
    const auto run = platform::http::testing::RunProgramApart(
        {"/usr/bin/python3", "-c",
         "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
         "print(' '.join(sorted(i.filename for i in z.infolist())))",
         file},
        {}, "LD_PRELOAD");
    if (run.status != 0) return "python failed: " + run.err;
    return run.out.substr(0, run.out.find('\n'));
  }

  testing::ServerFixture f_;
  stdfs::path logs_;
  std::shared_ptr<log::BaseLogger> root_log_;
  std::shared_ptr<log::BaseLogger> staging_;
  std::shared_ptr<idp::Manager> idp_;
  std::unique_ptr<HTTPServer> server_;
  std::string base_;
  std::string unitToken_;
  std::size_t seen_ = 0;
};

TEST_F(LoggerEndpointsTest, PlainLinesWithLevelPrefixes) {
  const double before = counter("received_msgs", "lines"), size = counter("received_log_size", "lines");
  const std::string longLine = "W " + std::string(4998, 'y');
  const std::string body =
      "W warn text\nX other text\nWarning: a word\r\nE \n\nD debug\n" + longLine + "\nlast";
  const auto r = post("/api/logger/v1/lines", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"warn", "warn text"}, {"info", "other text"}, {"info", "Warning: a word"},      {"error", ""},
      {"info", ""},          {"debug", "debug"},     {"warn", std::string(4096, 'y')}, {"info", "last"},
  };
  const auto got = records();
  ASSERT_EQ(got.size(), want.size()) << json(got).dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], json({{"level", want[i].first}, {"msg", want[i].second}, {"unit", "morlent"}})) << i;
  }
  EXPECT_EQ(counter("received_msgs", "lines"), before + 8);
  // Every line counts with its own length, the long one with all its 5000 bytes.
  EXPECT_EQ(counter("received_log_size", "lines"), size + 11 + 12 + 15 + 2 + 0 + 7 + 5000 + 4);

  // The other path is the same handler; without credentials nothing is logged.
  ASSERT_EQ(post("/api/agent/v1/logger", "one").status, 200);
  EXPECT_EQ(records(), std::vector<json>{json({{"level", "info"}, {"msg", "one"}, {"unit", "morlent"}})});
  EXPECT_EQ(curl({"--data-binary", "x", base_ + "/api/logger/v1/lines"}).status, 401);
  EXPECT_TRUE(records().empty());
}

// Bodies are read within the bound of bodies read whole (413 past it); of a line only what is logged is
// kept, and a record nested too deep is a bad line.
TEST_F(LoggerEndpointsTest, HostileBodies) {
  const double size = counter("received_log_size", "lines"), bad = counter("bad_msgs", "structured");
  const std::string huge(1 << 20, 'h');
  ASSERT_EQ(post("/api/logger/v1/lines", "I " + huge).status, 413);
  ASSERT_EQ(post("/api/agent/v1/logger/structured", huge + "x").status, 413);
  EXPECT_TRUE(records().empty());
  const std::string line = "E " + std::string((1 << 20) - 3, 'l');
  ASSERT_EQ(post("/api/agent/v1/logger", line + "\n").status, 200);
  EXPECT_EQ(records(), std::vector<json>{
                           json({{"level", "error"}, {"msg", std::string(4096, 'l')}, {"unit", "morlent"}})});
  EXPECT_EQ(counter("received_log_size", "lines"), size + double(line.size()));
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += R"({"msg":)";
  ASSERT_EQ(post("/api/logger/v1/structured", deep + "\n" + std::string(80000, '[')).status, 200);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(counter("bad_msgs", "structured"), bad + 2);
}

TEST_F(LoggerEndpointsTest, StructuredLines) {
  const double bad = counter("bad_msgs", "structured"), received = counter("received_msgs", "structured");
  const std::string body = R"({"msg":"x","level":"ERROR"})"
                           "\n"
                           R"({"msg":"x","level":7})"
                           "\n"
                           R"({"msg":"x"})"
                           "\n"
                           R"({"level":"info"})"
                           "\n"
                           "not json\n"
                           "null\n"
                           R"({"msg":"own","unit":"other","n":{"deep":1},"long":")" +
                           std::string(5000, 'z') + "\"}\n" + R"({"msg":"last","level":"warn"})";
  const auto r = post("/api/agent/v1/logger/structured", body);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto got = records();
  ASSERT_EQ(got.size(), 5u) << json(got).dump();
  EXPECT_EQ(got[0], json({{"level", "error"}, {"msg", "x"}, {"unit", "morlent"}}));
  EXPECT_EQ(got[1], json({{"level", "debug"}, {"msg", "x"}, {"unit", "morlent"}}));
  EXPECT_EQ(got[2], json({{"level", "debug"}, {"msg", "x"}, {"unit", "morlent"}}));
  EXPECT_EQ(got[3], json({{"level", "debug"},
                          {"msg", "own"},
                          {"unit", "other"},
                          {"n", {{"deep", 1}}},
                          {"long", std::string(4096, 'z')}}));
  EXPECT_EQ(got[4], json({{"level", "warn"}, {"msg", "last"}, {"unit", "morlent"}}));
  EXPECT_EQ(counter("bad_msgs", "structured"), bad + 2);  // "not json" and null
  EXPECT_EQ(counter("received_msgs", "structured"), received + 8);
  std::ifstream service(logs_ / "ovmera.log");
  const std::string text((std::istreambuf_iterator<char>(service)), {});
  EXPECT_NE(text.find(R"("restHandler":"postLoggerStructured")"), std::string::npos) << text;

  // A long text of three-byte characters is cut before the character that would cross the limit.
  std::string euros;
  for (int i = 0; i < 3000; ++i) euros += "\u20ac";
  ASSERT_EQ(post("/api/agent/v1/logger/structured", json{{"msg", euros}}.dump() + "\n").status, 200);
  const auto cut = records();
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0]["msg"], euros.substr(0, 4096 / 3 * 3));

  // The sink's own level holds: below it a record is dropped.
  staging_->SetLevel(log::Level::Warn);
  ASSERT_EQ(post("/api/logger/v1/structured", "{\"msg\":\"quiet\",\"level\":\"info\"}\n").status, 200);
  EXPECT_TRUE(records().empty());
}

TEST_F(LoggerEndpointsTest, ArchiveOfTheLogFolder) {
  logFile("top.log", "top\n");
  logFile("a/a.log", std::string(200000, 'a'));
  logFile("b/b.log", "b\n");
  logFile("b/sub/deeper.log", "not named\n");  // folders below are judged by their names too
  logFile("c/c.log", "c\n");
  logFile("A/A.log", "A\n");
  stdfs::create_symlink("/etc/passwd", stdfs::path(fs::LogRootDir()) / "passwd.log");

  struct Case {
    std::string query;
    std::string names;
  } cases[] = {
      {"?unit=a&unit=b", "a/a.log b/b.log top.log"},
      {"?unit=a&unit=b&unit=sub", "a/a.log b/b.log b/sub/deeper.log top.log"},
      {"?unit=", "top.log"},
      {"", "A/A.log a/a.log b/b.log b/sub/deeper.log c/c.log top.log"},  // a link is never followed
  };
  for (const auto& c : cases) {
    const auto r =
        curl({"-H", "Authorization: Bearer " + unitToken_, base_ + "/api/agent/v1/logs/zip" + c.query});
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(zipNames(r.body), c.names) << c.query;
  }
  const auto all = admin("GET", "/api/agent/v1/logs/zip");
  const std::string file = (root_ / "all.zip").string();
  std::ofstream(file, std::ios::binary) << all.body;
  const auto tested =
      platform::http::testing::RunProgramApart({"/usr/bin/unzip", "-t", file}, {}, "LD_PRELOAD");
  EXPECT_EQ(tested.status, 0) << tested.out;
  const auto info = platform::http::testing::RunProgramApart({"/usr/bin/zipinfo", file}, {}, "LD_PRELOAD");
  EXPECT_NE(info.out.find("defN 80-000-00 00:00 a/a.log"), std::string::npos) << info.out;

  const auto bad =
      curl({"-H", "Authorization: Bearer " + unitToken_, base_ + "/api/agent/v1/logs/zip?unit=a;b"});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["code"], "BAD_ARGUMENT");
  EXPECT_EQ(json::parse(bad.body)["debug"]["msg"].get<std::string>().rfind("bad query: ", 0), 0u) << bad.body;
}

TEST_F(LoggerEndpointsTest, AFailingWalkBreaksTheTransfer) {
  logFile("a.log", "before\n");
  logFile("z.log", "after\n");
  stdfs::create_directories(stdfs::path(fs::LogRootDir()) / "deep");
  // A folder whose path grows past what the system can name: listing it fails halfway through the walk.
  const auto deep =
      platform::http::testing::RunProgramApart({"/usr/bin/python3", "-c",
                                                "import os, sys\nos.chdir(sys.argv[1])\nfor i in "
                                                "range(20):\n  os.mkdir('d' * 250)\n  os.chdir('d' * 250)",
                                                fs::LogRootDir() + "/deep"},
                                               {}, "LD_PRELOAD");
  ASSERT_EQ(deep.status, 0) << deep.err;

  const auto r = curl({"-H", "Authorization: Bearer " + unitToken_, base_ + "/api/agent/v1/logs/zip"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.exit, 18);  // curl: the transfer ended before its end
  EXPECT_EQ(r.body.rfind("PK\x03\x04", 0), 0u);
  EXPECT_NE(r.body.find("a.log"), std::string::npos);
  EXPECT_EQ(r.body.find("z.log"), std::string::npos);
  std::ifstream service(logs_ / "ovmera.log");
  const std::string text((std::istreambuf_iterator<char>(service)), {});
  EXPECT_NE(text.find("get zipped agent logs: "), std::string::npos) << text;
}

TEST_F(LoggerEndpointsTest, LevelChanges) {
  auto channel = [&](const std::string& path) {
    return PLATFORM_TRY_OR_FAIL(channelByPath(root_log_, path))->Level();
  };
  // Whatever the order, a channel is set before the channels below it.
  for (const std::string body :
       {R"([{"path":"units/x","level":"error"},{"path":"units","level":"debug"}])",
        R"([{"path":"units","level":"debug"},{"path":"units/x","level":"error"}])"}) {
    const auto r = admin("PATCH", "/api/agent/v1/logs/level", {"--data-binary", body});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(channel("units"), log::Level::Debug) << body;
    EXPECT_EQ(channel("units/x"), log::Level::Error) << body;
  }
  struct Case {
    std::string body;
    int status;
    std::string msg;
  } refused[] = {
      {R"([{"path":"http","level":"error"},{"path":"a/b","level":"debug"}])", 400,
       "channel 'a/b' doesn't exist"},
      {R"([{"path":"http","level":"error"},{"path":"units/","level":"debug"}])", 400,
       "channel 'units/' doesn't exist"},
      {R"([{"path":"http","level":"fatal"}])", 400, "unsupported error level: fatal"},
      {R"({"path":"http"})", 400, ""},
  };
  for (const auto& c : refused) {
    const auto r = admin("PATCH", "/api/agent/v1/logs/level", {"--data-binary", c.body});
    EXPECT_EQ(r.status, c.status) << c.body << r.body;
    if (!c.msg.empty()) {
      EXPECT_EQ(json::parse(r.body)["debug"]["msg"], c.msg) << c.body;
    }
    EXPECT_EQ(channel("http"), log::Level::Info) << c.body;  // nothing changed
  }
  EXPECT_EQ(admin("PATCH", "/api/agent/v1/logs/level", {"--data-binary", "null"}).status, 200);
  EXPECT_EQ(curl({"-X", "PATCH", "-H", "Authorization: Bearer " + unitToken_, "--data-binary", "[]",
                  base_ + "/api/agent/v1/logs/level"})
                .status,
            403);

  // The root alone, its channels left as they are.
  ASSERT_EQ(admin("PATCH", "/api/agent/v1/logs/level",
                  {"--data-binary", R"([{"path":"","level":"warn","noPropagate":true}])"})
                .status,
            200);
  EXPECT_EQ(root_log_->Level(), log::Level::Warn);
  EXPECT_EQ(channel("units"), log::Level::Debug);
  EXPECT_EQ(channel("http"), log::Level::Info);
  ASSERT_EQ(admin("PATCH", "/api/agent/v1/logs/level", {"--data-binary", R"([{"path":"","level":"error"}])"})
                .status,
            200);
  EXPECT_EQ(channel("units/x"), log::Level::Error);
  EXPECT_EQ(channel("http"), log::Level::Error);
}

}  // namespace
}  // namespace ovmera::comm
