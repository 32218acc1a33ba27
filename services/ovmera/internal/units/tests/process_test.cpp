// Unit processes against a real child: the test unit program.
#include "ovmera/internal/units/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "test_paths.h"

namespace ovmera::units {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUnit = "morlent";

int OpenDescriptors() {
  return static_cast<int>(
      std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator()));
}

class ProcessTest : public testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    stdfs::create_directories(fs::UnitLogDir(kUnit));
    stdfs::create_directories(fs::UnitStateDir(kUnit));
  }

  procAttr Attr() const {
    return {.cwd = fs::UnitStateDir(kUnit),
            .unit = kUnit,
            .idpName = "ovmera",
            .ipcPath = "\\\\.\\pipe\\ovmera.sock",
            .location = "http://127.0.0.1:9877"};
  }
  std::shared_ptr<process> Spawn(const std::vector<std::string>& args, std::int64_t maxSize = 0) {
    osProcessControl control(false, maxSize);
    auto p = control.spawn(test_paths::TestunitBinary(), args, Attr());
    EXPECT_TRUE(p) << p.error().Message();
    return p ? *p : nullptr;
  }
  std::string Stdout() const { return Read(stdfs::path(fs::UnitLogDir(kUnit)) / "stdout"); }
  // Waits (bounded) until the unit's stdout holds text.
  bool WaitForOutput(const std::string& text) const {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (Stdout().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The "env NAME=value" lines of a --print run.
  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env;
    std::istringstream lines(Stdout());
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("env ")) continue;
      const auto eq = line.find('=');
      EXPECT_FALSE(env.contains(line.substr(4, eq - 4))) << "twice: " << line;
      env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return env;
  }
};

TEST_F(ProcessTest, UnitGetsItsEnvironmentFolderSignalsAndNoOtherDescriptor) {
  ::setenv("AGENT_UNIT_NAME", "outer", 1);
  ::setenv("AGENT_GATEWAY_CLIENT_SECRET", "s3cret", 1);
  // The agent core blocks its stop signals and may hold descriptors without close-on-exec.
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stop, &old), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);
  auto p = Spawn({"--print"});
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::unsetenv("AGENT_UNIT_NAME");
  ::unsetenv("AGENT_GATEWAY_CLIENT_SECRET");
  ASSERT_TRUE(p);
  p->wait();

  const auto env = Env();
  const std::string d = fs::DataDir();
  const std::map<std::string, std::string> want = {
      {"AGENT_UNIT_LOG_DIR", d + "/var/log/morlent"},
      {"AGENT_UNIT_CFG_DIR", d + "/etc/morlent"},
      {"AGENT_UNIT_DATA_DIR", d + "/var/morlent"},
      {"AGENT_UNIT_TEMP_DIR", d + "/var/run/morlent"},
      {"AGENT_UNIT_NAME", "morlent"},
      {"AGENT_IPC_PATH", "\\\\.\\pipe\\ovmera.sock"},
      {"AGENT_IDP_NAME", "ovmera"},
      {"AGENT_LOCATION", "http://127.0.0.1:9877"},
  };
  for (const auto& [name, value] : want)
    EXPECT_EQ(env.contains(name) ? env.at(name) : "<none>", value) << name;
  for (const auto& [name, value] : env) EXPECT_FALSE(name.starts_with("AGENT_GATEWAY_")) << name;
  EXPECT_EQ(env.count("HOME"), ::getenv("HOME") ? 1u : 0u);
  const std::string out = Stdout();
  EXPECT_THAT(out, ::testing::HasSubstr("\ncwd " + fs::UnitStateDir(kUnit) + "\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\nsigpipe ignored\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\nblocked 0\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\nfds 0,1,2\n"));
}

TEST_F(ProcessTest, SearchPathGetsTheLibraryFolders) {
  const std::string libs = fs::HomeDir() + "/lib/morlent:" + fs::HomeDir() + "/lib";
  const char* saved = ::getenv("PATH");
  const std::string kept = saved ? saved : "";
  struct Case {
    const char* path;  // PATH of the agent core, nullptr: none
    const char* Path;  // Path of the agent core, nullptr: none
    std::map<std::string, std::string> want;
  } cases[] = {
      {"/usr/bin", nullptr, {{"PATH", "/usr/bin:" + libs}}},
      {nullptr, "/p", {{"Path", "/p:" + libs}}},
      {nullptr, nullptr, {{"PATH", libs}}},
      {"", nullptr, {{"PATH", libs}}},
  };
  for (const auto& c : cases) {
    c.path ? ::setenv("PATH", c.path, 1) : ::unsetenv("PATH");
    c.Path ? ::setenv("Path", c.Path, 1) : ::unsetenv("Path");
    stdfs::remove(stdfs::path(fs::UnitLogDir(kUnit)) / "stdout");
    auto p = Spawn({"--print"});
    ::setenv("PATH", kept.c_str(), 1);
    ::unsetenv("Path");
    ASSERT_TRUE(p);
    p->wait();
    auto env = Env();
    for (const auto& [name, value] : c.want) EXPECT_EQ(env[name], value) << name;
    EXPECT_EQ(env.contains("PATH") + env.contains("Path"), 1) << Stdout();
  }
}

TEST_F(ProcessTest, EachStartAddsAHeaderToBothOwnerOnlyFiles) {
  for (int i = 0; i < 2; ++i) {
    auto p = Spawn({"--stderr", "10"});
    ASSERT_TRUE(p);
    p->wait();
  }
  const std::regex header(R"(\nRun unit at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\n\n)");
  const stdfs::path dir = fs::UnitLogDir(kUnit);
  for (const char* name : {"stdout", "stderr"}) {
    const std::string text = Read(dir / name);
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), header), std::sregex_iterator()),
              2)
        << name << ": " << text;
    EXPECT_EQ(stdfs::status(dir / name).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);
  }
  EXPECT_THAT(Read(dir / "stderr"), ::testing::EndsWith("\n\n\nxxxxxxxxx"));
}

TEST_F(ProcessTest, LimitOfZeroOrLessIsOneMebibyte) {
  for (std::int64_t limit : {0, -1}) {
    const stdfs::path dir = fs::UnitLogDir(kUnit);
    stdfs::remove(dir / "stdout");
    stdfs::remove(dir / "stdout_prev");
    auto p = Spawn({"--stdout", std::to_string(1 << 20)}, limit);
    ASSERT_TRUE(p);
    p->wait();
    const auto prev = stdfs::file_size(dir / "stdout_prev");
    EXPECT_LE(prev, 1u << 20) << limit;
    EXPECT_GT(prev, (1u << 20) - (256u << 10)) << limit;  // the copy reads at most 256 KiB at a time
    const auto header = Read(dir / "stdout_prev").find("\nready\n") + 7;
    EXPECT_EQ(prev + stdfs::file_size(dir / "stdout"), header + (1u << 20)) << limit;
  }
}

TEST_F(ProcessTest, StopEndsTheProgramAndFailsOnceItHasEnded) {
  auto p = Spawn({"--sleep", "60000"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitForOutput("ready\n"));
  ASSERT_TRUE(p->stop()) << "stop";
  p->wait();
  // An ended process is neither stopped nor killed, and the failed stop leaves the next one free to run.
  auto again = p->stop();
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().Message(), ::testing::StartsWith("kernel32: "));
  EXPECT_FALSE(p->kill());
  auto other = Spawn({"--sleep", "60000"});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->stop());
  other->wait();
}

TEST_F(ProcessTest, ProgramIgnoringTheInterruptSurvivesStopUntilKilled) {
  auto p = Spawn({"--ignore-sigint", "--sleep", "60000"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitForOutput("ready\n"));
  ASSERT_TRUE(p->stop());
  std::this_thread::sleep_for(300ms);
  osProcessControl control(false, 0);
  EXPECT_TRUE(control.attach(p->pid())) << "ended by the interrupt";
  ASSERT_TRUE(p->kill());
  p->wait();
  EXPECT_FALSE(control.attach(p->pid()));
}

TEST_F(ProcessTest, SecondControlAttachesByIdAndReadsTheProgramPathStartAndUser) {
  const auto before = std::chrono::system_clock::now();
  auto p = Spawn({"--sleep", "60000"});
  ASSERT_TRUE(p);
  const auto after = std::chrono::system_clock::now();
  osProcessControl second(true, 0);
  auto attached = second.attach(p->pid());
  ASSERT_TRUE(attached) << attached.error().Message();
  EXPECT_EQ((*attached)->pid(), p->pid());
  auto exe = (*attached)->exe();
  ASSERT_TRUE(exe) << exe.error().Message();
  EXPECT_EQ(*exe, stdfs::canonical(test_paths::TestunitBinary()).string());
  auto started = (*attached)->startTime();
  ASSERT_TRUE(started) << started.error().Message();
  // The system counts the start in clock ticks.
  EXPECT_GE(*started, before - 20ms);
  EXPECT_LE(*started, after + 20ms);
  auto users = (*attached)->users();
  ASSERT_TRUE(users) << users.error().Message();
  EXPECT_EQ(users->real, ::getuid());
  EXPECT_EQ(users->effective, ::geteuid());
  ASSERT_TRUE((*attached)->kill());
  p->wait();
  (*attached)->wait();
  auto gone = (*attached)->exe();
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().Message(), ::testing::StartsWith("get process executable: "));
  auto goneStart = (*attached)->startTime();
  ASSERT_FALSE(goneStart);
  EXPECT_THAT(goneStart.error().Message(), ::testing::StartsWith("get process start time: "));
  EXPECT_FALSE((*attached)->users());
}

TEST_F(ProcessTest, ProgramRemovedSinceTheStartKeepsItsPath) {
  const std::string copy = (root_ / "unit-copy").string();
  stdfs::copy_file(test_paths::TestunitBinary(), copy);
  osProcessControl control(false, 0);
  auto p = control.spawn(copy, {"--sleep", "60000"}, Attr());
  ASSERT_TRUE(p) << p.error().Message();
  stdfs::remove(copy);
  auto exe = (*p)->exe();
  ASSERT_TRUE(exe) << exe.error().Message();
  EXPECT_EQ(*exe, copy);
  ASSERT_TRUE((*p)->kill());
  (*p)->wait();
}

TEST_F(ProcessTest, AttachToAnEndedProcessFails) {
  auto p = Spawn({"--exit", "3"});
  ASSERT_TRUE(p);
  p->wait();
  osProcessControl control(false, 0);
  auto attached = control.attach(p->pid());
  ASSERT_FALSE(attached);
  EXPECT_THAT(attached.error().Message(),
              ::testing::StartsWith("attach to process pid:[" + std::to_string(p->pid()) + "]: "));
}

TEST_F(ProcessTest, ForkedProcessIsStoppedThroughTheGroupAndItsOutputKept) {
  auto p = Spawn({"--fork", "--stdout", "5", "--sleep", "60000"});
  ASSERT_TRUE(p);
  // The parent's "forked" line and the child's output share the stream in either order.
  ASSERT_TRUE(WaitForOutput("ready\n"));
  ASSERT_TRUE(WaitForOutput("forked "));
  std::smatch m;
  const std::string out = Stdout();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(forked (\d+)\n)"))) << out;
  osProcessControl control(false, 0);
  auto child = control.attach(std::stoi(m[1]));
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_TRUE((*child)->stop());
  // The started process has ended already; its wait also waits for the output of the one that took over.
  p->wait();
  EXPECT_TRUE(WaitForOutput("\nxxxx")) << Stdout();
}

TEST_F(ProcessTest, FailedStartLeavesNoDescriptorBehind) {
  const int before = OpenDescriptors();
  osProcessControl control(false, 0);
  auto missing = control.spawn((root_ / "absent").string(), {}, Attr());
  ASSERT_FALSE(missing);
  auto no_log = control.spawn(test_paths::TestunitBinary(), {}, {.unit = "unprepared"});
  ASSERT_FALSE(no_log);
  procAttr gone = Attr();
  gone.cwd = (root_ / "absent").string();
  auto no_cwd = control.spawn(test_paths::TestunitBinary(), {}, gone);
  ASSERT_FALSE(no_cwd);
  EXPECT_THAT(no_cwd.error().Message(), ::testing::StartsWith("chdir " + gone.cwd + ": "));
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace ovmera::units
