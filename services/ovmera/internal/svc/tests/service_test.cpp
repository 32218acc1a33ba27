#include "ovmera/internal/svc/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "ovmera/internal/svc/detail/windows_service.h"
#include "platform/concurrency/signals.h"
#include "platform/file.h"
#include "platform/os/service_manager.h"

namespace ovmera::svc {
namespace {

namespace os = platform::os;

// Stop signals reach the dispatcher only when every thread blocks them: block them before any starts.
const bool kSignalsBlocked = platform::BlockStopSignals().has_value();

// Every call of every part, in order, from any thread.
struct journal {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
};

struct fakeUnits final : UnitSupervisor {
  explicit fakeUnits(journal& j) : j(j) {}
  journal& j;
  bool failStartup = false;
  Result<void> Startup() override {
    j.add("units startup");
    if (failStartup) return platform::Failf("load units: broken");
    return {};
  }
  Result<void> Shutdown(const platform::Context&) override {
    j.add("units shutdown");
    return platform::Failf("still running");
  }
};

struct fakeServer final : LocalServer {
  explicit fakeServer(journal& j) : j(j) {}
  journal& j;
  Result<void> Bind() override {
    j.add("bind");
    return {};
  }
  Result<void> RegisterOnApiGateway() override {
    j.add("gateway");
    return {};
  }
  Result<void> ServeAsync() override {
    j.add("serve");
    return {};
  }
  void Shutdown(const platform::Context& ctx) override {
    j.add(ctx.Done() ? "http shutdown late" : "http shutdown");
  }
  ServerInfo Info() const override { return {"http://127.0.0.1:9877", "", R"(\\.\pipe\ovmera.sock)"}; }
};

struct fakeSettings final : RegistrationManager {
  explicit fakeSettings(journal& j) : j(j) {}
  journal& j;
  Result<void> ReloadRegistration() override {
    j.add("reload registration");
    return {};
  }
  void PullAsync(const platform::Context&) override { j.add("pull"); }
};

struct fakeIdp final : IdentityProvider {
  explicit fakeIdp(journal& j) : j(j) { done = promise.get_future().share(); }
  journal& j;
  std::promise<void> promise;
  std::shared_future<void> done;
  void Shutdown() override {
    j.add("idp shutdown");
    promise.set_value();
  }
  std::shared_future<void> Done() const override { return done; }
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("svc-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    ::unsetenv("AGENT_HOME");
    ASSERT_TRUE(fs::InitFromExecutable((home_ / "ovmera").string()));
    ::setenv("DIRLINK_SERVICE_DIR", (home_ / "services").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_SERVICE_DIR");
    std::filesystem::remove_all(home_);
  }
  Service make() {
    Service s;
    s.Log = log_;
    s.Units = units_;
    s.IDP = std::make_shared<fakeIdp>(j_);
    s.Http = std::make_shared<fakeServer>(j_);
    s.Settings = std::make_shared<fakeSettings>(j_);
    s.ShutdownTimeout = std::chrono::seconds(9);
    return s;
  }
  std::filesystem::path home_;
  journal j_;
  std::shared_ptr<log::logtest::recordingLogger> log_ = log::logtest::recordingLogger::make();
  std::shared_ptr<fakeUnits> units_ = std::make_shared<fakeUnits>(j_);
};

TEST_F(ServiceTest, StartsInOrderAndStopsOnceClearingTheInformationFile) {
  auto s = make();
  ASSERT_TRUE(s.Start());
  EXPECT_EQ(j_.calls, (std::vector<std::string>{"bind", "gateway", "reload registration", "serve",
                                                "units startup", "pull"}));
  const auto info = fs::ServiceInfoFile();
  EXPECT_EQ(*platform::ReadFile(info),
            "location: http://127.0.0.1:9877\nipcPath: \\\\.\\pipe\\ovmera.sock\n"
            "httpUrl: http://127.0.0.1:9877\nhttpsUrl: \"\"\npid: " +
                std::to_string(::getpid()) + "\n");
  EXPECT_EQ(std::filesystem::status(info).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  j_.calls.clear();
  ASSERT_TRUE(s.Stop());
  ASSERT_TRUE(s.Stop());
  std::sort(j_.calls.begin(), j_.calls.end() - 0);
  EXPECT_EQ(j_.calls, (std::vector<std::string>{"http shutdown", "idp shutdown", "units shutdown"}));
  EXPECT_EQ(*platform::ReadFile(info),
            "location: \"\"\nipcPath: \"\"\nhttpUrl: \"\"\nhttpsUrl: \"\"\npid: 0\n");
  EXPECT_TRUE(log_->has("ERROR cannot shutdown unit manager"));
  EXPECT_TRUE(log_->has("INFO server stopped"));
}

TEST_F(ServiceTest, ReadOnlyWritesNoInformationFileAndAFailingUnitStartupEndsStartAfterServing) {
  auto s = make();
  s.ReadOnly = true;
  units_->failStartup = true;
  auto r = s.Start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "load units: broken");
  EXPECT_EQ(j_.calls.back(), "units startup");
  EXPECT_EQ(j_.calls[3], "serve");
  ASSERT_TRUE(s.Stop());
  EXPECT_FALSE(std::filesystem::exists(fs::ServiceInfoFile()));
}

TEST_F(ServiceTest, RedirectedStreamsShrinkBackAtTeardown) {
  ASSERT_TRUE(platform::MakeFolders(fs::LogDir(), 0700));
  const auto path = fs::LogDir() + "/stdout";
  std::ofstream(path) << "earlier crash\n";
  int saved = ::dup(1);
  auto file = RedirectStdout("2026-01-01T00:00:00.000Z: banner");
  ASSERT_TRUE(file) << file.error().Message();
  std::fputs("this run\n", stdout);
  std::fflush(stdout);
  EXPECT_EQ(*platform::ReadFile(path), "earlier crash\n2026-01-01T00:00:00.000Z: banner\nthis run\n");
  ASSERT_TRUE(file->teardown());
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(*platform::ReadFile(path), "earlier crash\n");

  ASSERT_TRUE(fs::SetHome((home_ / "missing" / "x").string()));
  std::filesystem::create_directories(home_ / "missing");
  std::ofstream(home_ / "missing" / "x") << "";
  auto failed = RedirectStderr("h");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("redirect stderr: prepare ")) << failed.error().Message();
}

// The state machine under the service manager: states as reported, a second STOP ignored, a failing start.
TEST_F(ServiceTest, TheServiceReportsItsStatesAndIgnoresASecondStop) {
  ASSERT_TRUE(kSignalsBlocked);
  ASSERT_TRUE(os::CreateService({.Name = "ovmera", .Executable = "/bin/true"}));
  ::setenv("DIRLINK_SERVICE_NAME", "ovmera", 1);
  std::vector<std::uint32_t> seen;
  std::atomic<int> stops{0};
  windowsService ws;
  ws.name = "ovmera";
  ws.status.ServiceType = os::kServiceWin32OwnProcess;
  ws.logger = log_;
  ws.startCallback = [&]() -> Result<void> {
    seen.push_back(os::QueryServiceStatus("ovmera")->CurrentState);
    std::thread([] {
      for (int i = 0; i < 400 && os::QueryServiceStatus("ovmera")->CurrentState != os::kServiceRunning; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::kill(::getpid(), SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), SIGTERM);
    }).detach();
    return {};
  };
  ws.stopCallback = [&]() -> Result<void> {
    seen.push_back(os::QueryServiceStatus("ovmera")->CurrentState);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++stops;
    return platform::Failf("late");
  };
  ASSERT_TRUE(ws.Run());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{os::kServiceStartPending, os::kServiceStopPending}));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(os::QueryServiceStatus("ovmera")->CurrentState, os::kServiceStopped);
  EXPECT_TRUE(log_->has("ERROR stop service: late"));
  EXPECT_EQ(ws.ctrlHandler(os::kControlInterrogate), 0u);

  windowsService failing;
  failing.name = "ovmera";
  failing.logger = log_;
  failing.startCallback = [] { return Result<void>(platform::Failf("bind: busy")); };
  failing.stopCallback = [&] {
    ++stops;
    return Result<void>();
  };
  auto failed = failing.Run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "bind: busy");
  EXPECT_TRUE(platform::Is(failed.error(), ErrStartFailed));  // logged here: the caller does not again
  EXPECT_TRUE(log_->has("ERROR start service: bind: busy"));
  auto status = os::QueryServiceStatus("ovmera");
  EXPECT_EQ(status->Win32ExitCode, 1066u);
  EXPECT_EQ(status->ServiceSpecificExitCode, 1u);
  EXPECT_EQ(stops, 1);
  ::unsetenv("DIRLINK_SERVICE_NAME");

  auto console = ws.Run();
  ASSERT_FALSE(console);
  EXPECT_TRUE(platform::Is(console.error(), os::ErrFailedServiceControllerConnect));
  EXPECT_TRUE(log_->has("ERROR start service ctrl dispatcher: "));
}

TEST_F(ServiceTest, PackageOperationsDescribeTheService) {
  EXPECT_EQ(Status(), State::Unknown);
  EXPECT_FALSE(*IsInstalled());
  ASSERT_TRUE(Install(false));
  EXPECT_TRUE(*IsInstalled());
  EXPECT_EQ(Install(false).error().Message(), "service ovmera already exists");
  auto config = os::OpenService("ovmera");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->DisplayName, "Quenlor Core Agent Service");
  EXPECT_EQ(config->Executable, fs::Executable());
  EXPECT_EQ(config->Arguments, std::vector<std::string>{"run"});
  EXPECT_EQ(Status(), State::Stopped);
  ASSERT_TRUE(Uninstall());
  EXPECT_EQ(Uninstall().error().Message(), "service ovmera is not installed");
}

}  // namespace
}  // namespace ovmera::svc
