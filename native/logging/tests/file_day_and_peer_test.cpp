// The day rotation of the file and shared-file back ends over a moved clock, and the Wine halves of
// linux_files.sh: LinuxFiles.* write into (or clean) the Linux folder LOGGING_LINUX_FOLDER names, and the
// script reads the result with python3.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/file_folder.h"
#include "logging/file_io.h"
#include "logging/log_clock.h"
#include "testing/child_run.h"

namespace {

using namespace Logging;

std::atomic<std::int64_t> g_clockOffset{0};
std::int64_t MovedClock() {
  return static_cast<std::int64_t>(std::time(nullptr)) + g_clockOffset.load();
}

struct ClockOverride {
  ClockOverride() { SetLogClockForTest(MovedClock); }
  ~ClockOverride() {
    SetLogClockForTest(nullptr);
    g_clockOffset = 0;
  }
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TempName(const char* stem) {
  char base[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, base);
  return std::string(base) + stem + "-" + std::to_string(GetCurrentProcessId());
}

void Line(Backend& backend, const std::string& text, const char* channel = "d") {
  const std::wstring wide(text.begin(), text.end());
  LogRecord record;
  record.channel = channel;
  record.wideText = wide.c_str();
  backend.Write(record);
}

template <class Backend, class Config>
void ExpectDayRotation(Config config) {
  const std::string folder = TempName("oneday");
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string live = folder + "\\d.log";
  const std::string backup = live + ".bak";
  DeleteFileA(live.c_str());
  DeleteFileA(backup.c_str());
  {
    ClockOverride clock;
    Backend backend(folder);
    config.flags = 0;
    config.oneday = true;
    ASSERT_EQ(backend.SetConfig("d", config), 0u);
    Line(backend, "today");
    EXPECT_EQ(GetFileAttributesA(backup.c_str()), INVALID_FILE_ATTRIBUTES);
    g_clockOffset = 24 * 3600;  // the next record is written on the next local date
    Line(backend, "tomorrow");
    EXPECT_EQ(Slurp(backup), "today\ntomorrow\n");
    EXPECT_EQ(Slurp(live), "");
    g_clockOffset = 0;
    Line(backend, "fresh");
    EXPECT_EQ(Slurp(live), "fresh\n");
    EXPECT_EQ(Slurp(backup), "today\ntomorrow\n");
  }
  DeleteFileA(live.c_str());
  DeleteFileA(backup.c_str());
  RemoveDirectoryA(folder.c_str());
}

TEST(FileBackend, OneDayRotatesAtTheFirstRecordOfANewLocalDate) {
  ExpectDayRotation<FileBackend>(FileConfig("d.log", true, true, 0xFFFFFFFF));
  SharedFileConfig shared;
  shared.file = "d.log";
  shared.maxSize = 0xFFFFFFFF;
  ExpectDayRotation<SharedFileBackend>(shared);
}

const char* LinuxFolder() {
  return std::getenv("LOGGING_LINUX_FOLDER");
}

TEST(LinuxFiles, Write) {
  const char* folder = LinuxFolder();
  if (folder == nullptr) GTEST_SKIP() << "run by linux_files.sh";
  FileBackend file(folder);
  FileConfig rotating("rotating.log", true, false, 100);
  rotating.flags = 0;
  ASSERT_EQ(file.SetConfig("rotating", rotating), 0u);
  for (int i = 1; i <= 3; ++i) Line(file, std::to_string(i) + std::string(58, 'r'));

  FileBackend stamped(folder);
  ASSERT_EQ(stamped.SetConfig("stamped", FileConfig("", true, false, 0xFFFFFFFF)), 0u);  // default flags
  Line(stamped, "a stamped line");

  FileFolderBackend jobs(folder);
  FileFolderConfig per_job("jobs", "job_", "log", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "");
  per_job.flags = 0;
  CreateDirectoryA((std::string(folder) + "\\jobs").c_str(), nullptr);
  ASSERT_EQ(jobs.SetConfig("chan", per_job), 0u);
  Line(jobs, "job seventeen", "chan#17");
  Line(jobs, "job eighteen", "chan#18");
  Line(jobs, "no identifier", "chan");

  // Three processes at once into one shared file.
  std::vector<native_testing::ChildOutput> children(3);
  std::vector<std::thread> runners;
  for (auto& child : children)
    runners.emplace_back([&child, folder] {
      child = native_testing::RunSelf("SharedFileChild.WriteLines",
                                      {std::string("LOGGING_SHARED_FOLDER=") + folder});
    });
  for (std::thread& runner : runners) runner.join();
  for (const auto& child : children) EXPECT_EQ(child.status, 0u) << child.out;
}

// The folder's job files, aged by the script with touch -d: older than a day goes, then all but the newest
// three.
TEST(LinuxFiles, Scan) {
  const char* folder = LinuxFolder();
  if (folder == nullptr) GTEST_SKIP() << "run by linux_files.sh";
  FileFolderBackend backend(folder);
  FileFolderConfig config("aged", "job_", "log", 3, 24, 0xFFFFFFFF, 0xFFFFFFFF, "");
  ASSERT_EQ(backend.SetConfig("aged", config), 0u);
  backend.Scan();
  EXPECT_EQ(backend.Count(), 3u);
}

}  // namespace
