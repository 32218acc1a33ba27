#include "platform/os/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file.h"

namespace platform::os {
namespace {

class ServiceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("svcmgr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("DIRLINK_SERVICE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DIRLINK_SERVICE_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

std::uint32_t waitForState(std::string_view name, std::uint32_t state) {
  std::uint32_t got = 0;
  for (int i = 0; i < 200; ++i) {
    auto status = QueryServiceStatus(name);
    if (status) got = status->CurrentState;
    if (got == state) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return got;
}

TEST_F(ServiceManager, DescriptionFilesAreCreatedOpenedAndDeletedOnce) {
  ServiceConfig config{.Name = "demo", .Executable = "/bin/true", .Arguments = {"run"}, .AutoStart = true};
  ASSERT_TRUE(CreateService(config));
  auto again = CreateService(config);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrServiceExists));
  auto opened = OpenService("demo");
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(opened->Arguments, std::vector<std::string>{"run"});
  EXPECT_TRUE(opened->AutoStart);
  auto status = QueryServiceStatus("demo");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->CurrentState, kServiceStopped);
  EXPECT_TRUE(Is(ControlService("demo", kControlStop).error(), ErrServiceNotActive));
  ASSERT_TRUE(DeleteService("demo"));
  EXPECT_TRUE(Is(DeleteService("demo").error(), ErrServiceDoesNotExist));
  EXPECT_TRUE(Is(OpenService("demo").error(), ErrServiceDoesNotExist));
  EXPECT_TRUE(Is(QueryServiceStatus("demo").error(), ErrServiceDoesNotExist));
}

TEST_F(ServiceManager, StartLaunchesADetachedProcessThatTheStopControlEnds) {
  // The launched process is no dispatcher: its recorded start-pending state lasts while it lives.
  ASSERT_TRUE(CreateService({.Name = "sleeper", .Executable = "/bin/sleep", .Arguments = {"30"}}));
  ASSERT_TRUE(StartService("sleeper"));
  EXPECT_EQ(waitForState("sleeper", kServiceStartPending), kServiceStartPending);
  auto twice = StartService("sleeper");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "An instance of the service is already running.");
  ASSERT_TRUE(ControlService("sleeper", kControlStop));
  EXPECT_EQ(waitForState("sleeper", kServiceStopped), kServiceStopped);
}

TEST_F(ServiceManager, TheDispatcherConnectsOnlyUnderItsMarker) {
  ::unsetenv("DIRLINK_SERVICE_NAME");
  bool ran = false;
  auto r = StartServiceCtrlDispatcher("demo", [&] { ran = true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrFailedServiceControllerConnect));
  EXPECT_FALSE(ran);

  ::setenv("DIRLINK_SERVICE_NAME", "demo", 1);
  std::uint32_t control = 0;
  auto served = StartServiceCtrlDispatcher("demo", [&] {
    auto handle = RegisterServiceCtrlHandler("demo", [&](std::uint32_t c) {
      control = c;
      return 0u;
    });
    ASSERT_TRUE(handle);
    ASSERT_TRUE(
        SetServiceStatus(*handle, {.ServiceType = kServiceWin32OwnProcess, .CurrentState = kServiceRunning}));
    ::kill(::getpid(), SIGTERM);
    for (int i = 0; i < 200 && control == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  ::unsetenv("DIRLINK_SERVICE_NAME");
  ASSERT_TRUE(served) << served.error().Message();
  EXPECT_EQ(control, kControlStop);
  auto status = ReadFile(dir_ / "demo.status");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::to_string(::getpid()) + " 16 4 0 0 0\n");
}

TEST_F(ServiceManager, StdHandlesAndSecurityDescriptors) {
  const auto file = dir_ / "info";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(SetNamedSecurityInfo(file.string(), "D:(A;;FR;;;WD)"));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  EXPECT_FALSE(SetNamedSecurityInfo(file.string(), "D:(A;;FR;;;BA)"));
  EXPECT_FALSE(SetNamedSecurityInfo(file.string(), "O:BA"));

  const auto out = dir_ / "out";
  int saved = ::dup(1);
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(SetStdHandle(kStdOutputHandle, fd));
  (void)!::write(1, "redirected", 10);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  EXPECT_EQ(*ReadFile(out), "redirected");
  EXPECT_FALSE(SetStdHandle(-10, 0));
}

}  // namespace
}  // namespace platform::os
