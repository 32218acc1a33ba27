#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cwchar>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "logging/file_folder.h"
#include "logging/file_io.h"
#include "logging/manager.h"
#include "testing/child_run.h"
#include "testing/debug_output.h"
#include "temp_folder.h"

namespace {

using namespace Logging;

using logging_testing::Exists;
using logging_testing::ReadAll;
using logging_testing::TempFolder;

// One record whose line is the text and a line feed.
void WriteLine(Backend& backend, const std::string& text, const char* channel = "f") {
  const std::wstring wide(text.begin(), text.end());
  LogRecord record;
  record.channel = channel;
  record.wideText = wide.c_str();
  backend.Write(record);
}

const std::string kSixty(59, 'x');  // 60 bytes with its line feed

FileConfig PlainFile(std::uint32_t max_size, const std::string& name = "f.log") {
  FileConfig config(name, true, false, max_size);
  config.flags = 0;
  return config;
}

TEST(FileBackend, RotatesWhenTheEndPassesMaxSize) {
  struct Case {
    std::uint32_t maxSize;
    int recordsBeforeBackup;
  };
  for (const Case& c : {Case{100, 2}, Case{120, 3}, Case{0xFFFFFFFF, 0}}) {
    TempFolder folder;
    FileBackend backend(folder.path);
    ASSERT_EQ(backend.SetConfig("f", PlainFile(c.maxSize)), 0u);
    for (int i = 1; i <= 5; ++i) {
      WriteLine(backend, kSixty);
      if (i == c.recordsBeforeBackup) {
        EXPECT_EQ(ReadAll(folder / "f.log.bak").size(), 60u * i) << c.maxSize;
        EXPECT_EQ(ReadAll(folder / "f.log").size(), 0u) << c.maxSize;
      }
      if (c.recordsBeforeBackup == 0 || i < c.recordsBeforeBackup) {
        EXPECT_FALSE(Exists(folder / "f.log.bak")) << c.maxSize << " " << i;
      }
    }
    if (c.recordsBeforeBackup == 0) {
      EXPECT_EQ(ReadAll(folder / "f.log").size(), 300u);
    }
  }
}

TEST(FileBackend, NamesAndProperties) {
  FileBackend backend("C:\\L");
  FileConfig config = PlainFile(100, "");
  config.enabled = false;  // nothing opened
  ASSERT_EQ(backend.SetConfig("a", config), 0u);
  std::string text;
  EXPECT_EQ(backend.GetProperty("log-file-0", text), 0u);
  EXPECT_EQ(text, "C:\\L\\a.log");
  EXPECT_EQ(backend.GetProperty("log-file-1", text), 0u);
  EXPECT_EQ(text, "C:\\L\\a.log.bak");
  EXPECT_EQ(backend.GetProperty("log-file-2", text), 8u);
  EXPECT_EQ(backend.GetProperty("active", text), 0u);
  EXPECT_EQ(text, "0");
  std::uint32_t logs = 0;
  EXPECT_EQ(backend.GetDWordProperty("number-of-logs", logs), 0u);
  EXPECT_EQ(logs, 2u);
  EXPECT_EQ(SetBackendProperty(backend, "file", "x"), 11u);
  std::vector<std::string> names;
  backend.GetPropertyNames(names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"append", "active", "oneday", "maxSize", "file", "homeDir",
                                             "number-of-logs"}));

  SharedFileBackend shared("C:\\L");
  SharedFileConfig absolute;
  absolute.file = "D:\\x\\y.log";
  ASSERT_EQ(shared.SetConfig("s", absolute), 0u);
  config.file = "D:\\x\\y.log";
  ASSERT_EQ(backend.SetConfig("a", config), 0u);
  for (Backend* each : {static_cast<Backend*>(&backend), static_cast<Backend*>(&shared)}) {
    EXPECT_EQ(each->GetProperty("log-file-1", text), 0u);
    EXPECT_EQ(text, "D:\\x\\y.log.bak");
  }
  EXPECT_EQ(shared.GetProperty("timeout", text), 0u);
  EXPECT_EQ(text, "3000");
}

TEST(FileBackend, FailedRenameKeepsTheLiveLog) {
  TempFolder folder;
  // A backup name that is a folder holding a file can be neither removed nor replaced.
  CreateDirectoryA((folder / "f.log.bak").c_str(), nullptr);
  std::ofstream(folder / "f.log.bak\\keep") << "keep";
  FileBackend backend(folder.path);
  ASSERT_EQ(backend.SetConfig("f", PlainFile(100)), 0u);
  for (int i = 0; i < 4; ++i) WriteLine(backend, kSixty);
  EXPECT_EQ(ReadAll(folder / "f.log").size(), 240u);
  EXPECT_EQ(ReadAll(folder / "f.log.bak\\keep"), "keep");
}

TEST(FileBackend, ReadLogGivesTheLastLinesAndOne) {
  TempFolder folder;
  FileBackend backend(folder.path);
  ASSERT_EQ(backend.SetConfig("f", PlainFile(0xFFFFFFFF)), 0u);
  for (const char* line : {"1", "2", "3", "4", "5"}) WriteLine(backend, line);
  std::string text;
  EXPECT_EQ(backend.ReadLog(2, text, 0), 0u);
  EXPECT_EQ(text, "3\n4\n5\n");
  for (std::uint32_t lines : {0u, 5u, 9u}) {
    EXPECT_EQ(backend.ReadLog(lines, text, 0), 0u);
    EXPECT_EQ(text, "1\n2\n3\n4\n5\n");
  }
  EXPECT_EQ(backend.ReadLog(2, text, 1), 10u);
}

TEST(SharedFileBackend, HeldFileDropsTheRecordAfterTheTimeOut) {
  native_testing::DebugOutputMonitor monitor;
  TempFolder folder;
  SharedFileBackend backend(folder.path);
  SharedFileConfig config;
  config.flags = 0;
  ASSERT_EQ(backend.SetConfig("s", config), 0u);
  HANDLE held = CreateFileA((folder / "s.log").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  monitor.Drain();
  const DWORD start = GetTickCount();
  WriteLine(backend, "dropped");
  EXPECT_GE(GetTickCount() - start, 2900u);
  int reports = 0;
  for (const std::string& text_part : monitor.Drain())
    reports += text_part.find("s.log): open failed. Error 13") != std::string::npos;
  EXPECT_EQ(reports, 1);
  CloseHandle(held);
  WriteLine(backend, "written");
  EXPECT_EQ(ReadAll(folder / "s.log"), "written\n");
}

constexpr int kChildLines = 200;

TEST(SharedFileChild, WriteLines) {
  const char* folder = std::getenv("LOGGING_SHARED_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "runs as a child only";
  SharedFileBackend backend(folder);
  SharedFileConfig config;
  config.flags = 0;
  config.maxSize = 0xFFFFFFFF;
  ASSERT_EQ(backend.SetConfig("s", config), 0u);
  for (int i = 0; i < kChildLines; ++i)
    WriteLine(backend, std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i) + "-" + kSixty);
}

TEST(SharedFileBackend, SeveralProcessesWriteWholeLines) {
  TempFolder folder;
  SetEnvironmentVariableA("LOGGING_SHARED_FOLDER", folder.path.c_str());
  std::vector<std::thread> children;
  std::vector<native_testing::ChildOutput> results(3);
  for (auto& result : results)
    children.emplace_back([&result] { result = native_testing::RunSelf("SharedFileChild.WriteLines", {}); });
  for (std::thread& child : children) child.join();
  SetEnvironmentVariableA("LOGGING_SHARED_FOLDER", nullptr);
  for (const auto& result : results) EXPECT_EQ(result.status, 0u) << result.out;
  std::istringstream text(ReadAll(folder / "s.log"));
  std::set<std::string> lines;
  std::string line;
  int count = 0;
  while (std::getline(text, line)) {
    ++count;
    lines.insert(line);
    EXPECT_EQ(line.size() - line.find('-', line.find('-') + 1), kSixty.size() + 1) << line;
  }
  EXPECT_EQ(count, 3 * kChildLines);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(3 * kChildLines));
}

TEST(SharedFileBackend, RotatesBySize) {
  TempFolder folder;
  SharedFileBackend backend(folder.path);
  SharedFileConfig config;
  config.flags = 0;
  config.maxSize = 100;
  ASSERT_EQ(backend.SetConfig("s", config), 0u);
  WriteLine(backend, kSixty);
  EXPECT_FALSE(Exists(folder / "s.log.bak"));
  WriteLine(backend, kSixty);
  EXPECT_EQ(ReadAll(folder / "s.log.bak").size(), 120u);
  EXPECT_FALSE(Exists(folder / "s.log"));
  WriteLine(backend, kSixty);
  EXPECT_EQ(ReadAll(folder / "s.log").size(), 60u);
}

// The process's own manager: its file reports reach its panic channel.
TEST(PanicFileChild, Report) {
  const char* folder = std::getenv("LOGGING_PANIC_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "runs as a child only";
  ASSERT_EQ(LoggingManager::Instance().TuneChannel("panic", PlainFile(0xFFFFFFFF, std::string(folder) +
                                                                                      "\\missing\\panic.log")),
            0u);
  ReportPanic("first report");
}

TEST(FileBackend, PanicFileThatCannotOpenReportsToTheDebugger) {
  native_testing::DebugOutputMonitor monitor;
  TempFolder folder;
  monitor.Drain();
  const native_testing::ChildOutput child =
      native_testing::RunSelf("PanicFileChild.Report", {"LOGGING_PANIC_FOLDER=" + folder.path});
  EXPECT_EQ(child.status, 0u) << child.out << child.err;
  std::string output;
  for (const std::string& text_part : monitor.Drain(child.pid)) output += text_part;
  // Once at the creation, once for the report, whose own failure is not reported through the channel again.
  std::size_t failures = 0;
  for (std::size_t at = output.find("open failed. Error 2"); at != std::string::npos;
       at = output.find("open failed. Error 2", at + 1))
    ++failures;
  EXPECT_EQ(failures, 2u) << output;
}

TEST(FileBackend, ManagerMakesFileChannelsInItsLogFolder) {
  TempFolder folder;
  LoggingManager manager;
  manager.SetLogFolder(folder.path);
  ASSERT_EQ(manager.TuneChannel("main", PlainFile(0xFFFFFFFF, "")), 0u);
  manager.DispatchBuffer("main", 2, "through the manager", 19);
  EXPECT_EQ(ReadAll(folder / "main.log"), "through the manager\n");
  EXPECT_EQ(manager.RemoveChannel("main"), 0u);
  EXPECT_TRUE(DeleteFileA((folder / "main.log").c_str()));  // closed with its channel
}

// Wine shows neither junctions nor Linux links as reparse points: the link checks run over a fake.
struct FakeLinks {
  static inline std::vector<std::string> calls;
  static inline std::wstring link;
  static inline bool removable = true;
  static std::string Name(const wchar_t* path) { return std::string(path, path + std::wcslen(path)); }
  static DWORD Attributes(const wchar_t* path) {
    return path == link ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT : GetFileAttributesW(path);
  }
  static BOOL Remove(const wchar_t* path) {
    calls.push_back("remove " + Name(path));
    if (!removable) SetLastError(ERROR_ACCESS_DENIED);
    if (removable && path == link) link.clear();
    return removable;
  }
  static BOOL Delete(const wchar_t* path) {
    calls.push_back("delete " + Name(path));
    if (!removable) SetLastError(ERROR_ACCESS_DENIED);
    if (removable && path == link) link.clear();
    return removable;
  }
  static BOOL Create(const wchar_t* path) {
    calls.push_back("create " + Name(path));
    return CreateDirectoryW(path, nullptr);
  }
};

TEST(CheckLogPath, LinkedFolderReplacedAndLinkedFileDeleted) {
  static const LogPathSystem fake = {FakeLinks::Attributes, FakeLinks::Remove, FakeLinks::Delete, FakeLinks::Create};
  SetLogPathSystemForTest(&fake);
  TempFolder folder;
  const std::string logs = folder / "logs";
  FakeLinks::link = std::wstring(logs.begin(), logs.end());
  FakeLinks::calls.clear();
  EXPECT_TRUE(CheckLogPath(logs + "\\a.log"));
  EXPECT_EQ(FakeLinks::calls, (std::vector<std::string>{"remove " + logs, "create " + logs}));
  const std::string file = logs + "\\a.log";
  FakeLinks::link = std::wstring(file.begin(), file.end());
  FakeLinks::calls.clear();
  EXPECT_TRUE(CheckLogPath(file));
  EXPECT_EQ(FakeLinks::calls, std::vector<std::string>{"delete " + file});
  // A link that cannot be removed refuses the path, and the open with it.
  FakeLinks::link = std::wstring(file.begin(), file.end());
  FakeLinks::removable = false;
  EXPECT_FALSE(CheckLogPath(file));
  errno = 0;
  EXPECT_EQ(OpenLogFile(file.c_str(), _O_RDWR | _O_CREAT, 0600), -1);
  EXPECT_EQ(errno, 13);
  FakeLinks::removable = true;
  FakeLinks::link.clear();
  SetLogPathSystemForTest(nullptr);
  const int descriptor = OpenLogFile(file.c_str(), _O_RDWR | _O_CREAT, 0600);
  EXPECT_NE(descriptor, -1);
  if (descriptor != -1) _close(descriptor);
}

// ---- File folder

FileFolderConfig FolderConfig(std::uint32_t max_files, std::uint32_t max_age, std::uint32_t max_size,
                              const std::string& file = "") {
  // A scan period no tick count reaches: the tests run the scans themselves.
  FileFolderConfig config("jobs", "job_", "log", max_files, max_age, max_size, 0xFFFFFFFF, file);
  config.flags = 0;
  return config;
}

void SetAgeInHours(const std::string& path, double hours) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER value{{now.dwLowDateTime, now.dwHighDateTime}};
  value.QuadPart -= static_cast<std::int64_t>(hours * 36000000000.0);
  const FILETIME written{value.LowPart, value.HighPart};
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  SetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
}

TEST(FileFolderBackend, OneFilePerIdentifier) {
  TempFolder folder;
  CreateDirectoryA((folder / "jobs").c_str(), nullptr);
  FileFolderBackend backend(folder.path);
  ASSERT_EQ(backend.SetConfig("chan", FolderConfig(0xFFFFFFFF, 0xFFFFFFFF, 100)), 0u);
  EXPECT_EQ(backend.ResolvedFolder(), folder / "jobs\\");
  WriteLine(backend, kSixty, "chan#17");
  WriteLine(backend, "plain", "chan");
  EXPECT_EQ(ReadAll(folder / "jobs\\job_17.log").size(), 60u);
  WriteLine(backend, kSixty, "chan#17");
  EXPECT_EQ(ReadAll(folder / "jobs\\job_17.log").size(), 120u);
  WriteLine(backend, "again", "chan#17");  // at maxSize or more: started again
  EXPECT_EQ(ReadAll(folder / "jobs\\job_17.log"), "again\n");
  for (const char* refused : {"chan#..\\up", "chan#a/b", "chan#c:d", "chan#x\x01"}) WriteLine(backend, "no", refused);
  std::vector<std::string> names;
  EnumerateFiles(folder / "jobs", nullptr, nullptr,
                 [](void* context, const std::string&, const std::string& name, std::int64_t, DWORD) {
                   static_cast<std::vector<std::string>*>(context)->push_back(name);
                   return true;
                 },
                 &names);
  EXPECT_EQ(names, std::vector<std::string>{"job_17.log"});
  EXPECT_FALSE(Exists(folder / "job_..\\up.log"));
  EXPECT_FALSE(Exists(folder / "up.log"));
  std::string text;
  EXPECT_EQ(backend.MakeSubChannelName("chan", "9", text), 0u);
  EXPECT_EQ(text, "chan#9");
  FileFolderConfig empty = FolderConfig(0xFFFFFFFF, 0xFFFFFFFF, 100);
  empty.folder.clear();
  EXPECT_EQ(backend.SetConfig("chan", empty), 2u);
}

TEST(FileFolderBackend, FixedFileStartsEmptyAtEveryOpen) {
  TempFolder folder;
  CreateDirectoryA((folder / "jobs").c_str(), nullptr);
  FileFolderBackend backend(folder.path);
  ASSERT_EQ(backend.SetConfig("chan", FolderConfig(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "all.txt")), 0u);
  WriteLine(backend, "one", "chan#1");
  WriteLine(backend, "two", "chan");
  EXPECT_EQ(ReadAll(folder / "jobs\\all.txt"), "one\ntwo\n");
  std::string text;
  EXPECT_EQ(backend.GetProperty("active", text), 0u);
  EXPECT_EQ(text, "1");
  ASSERT_EQ(backend.SetConfig("chan", FolderConfig(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "all.txt")), 0u);
  EXPECT_EQ(ReadAll(folder / "jobs\\all.txt"), "");
}

TEST(FileFolderBackend, ScanByCountAndAge) {
  TempFolder folder;
  const std::string jobs = folder / "jobs";
  CreateDirectoryA(jobs.c_str(), nullptr);
  CreateDirectoryA((jobs + "\\job_dir.log").c_str(), nullptr);
  for (int i = 1; i <= 5; ++i) {
    const std::string path = jobs + "\\job_" + std::to_string(i) + ".log";
    std::ofstream(path) << i;
    SetAgeInHours(path, 10 - i);  // job_1 the oldest
  }
  std::ofstream(jobs + "\\other.log") << "x";
  SetAgeInHours(jobs + "\\other.log", 100);
  {
    FileFolderBackend backend(folder.path);
    ASSERT_EQ(backend.SetConfig("chan", FolderConfig(3, 0xFFFFFFFF, 0xFFFFFFFF)), 0u);
    backend.Scan();
    EXPECT_EQ(backend.Count(), 3u);
  }
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Exists(jobs + "\\job_" + std::to_string(i) + ".log"), i > 2) << i;
  EXPECT_TRUE(Exists(jobs + "\\other.log"));
  EXPECT_TRUE(Exists(jobs + "\\job_dir.log"));
  // maxAge 0: older than an hour goes; a fresh file and one written "in the future" stay.
  std::ofstream(jobs + "\\job_new.log") << "n";
  std::ofstream(jobs + "\\job_future.log") << "f";
  SetAgeInHours(jobs + "\\job_future.log", -5);
  FileFolderBackend backend(folder.path);
  ASSERT_EQ(backend.SetConfig("chan", FolderConfig(0xFFFFFFFF, 0, 0xFFFFFFFF)), 0u);
  backend.Scan();
  for (int i = 3; i <= 5; ++i) EXPECT_FALSE(Exists(jobs + "\\job_" + std::to_string(i) + ".log")) << i;
  EXPECT_TRUE(Exists(jobs + "\\job_new.log"));
  EXPECT_TRUE(Exists(jobs + "\\job_future.log"));
  EXPECT_TRUE(Exists(jobs + "\\other.log"));
}

// A re-tune copies the new folder, prefix and limits in while the old cleaner would still be scanning: it
// must stop first. Were the old scan to read the new maxFiles (1) after listing the "job_" files, it would
// delete all of them but one.
TEST(FileFolderBackend, RetuneWhileTheCleanerScans) {
  TempFolder folder;
  const std::string jobs = folder / "jobs";
  CreateDirectoryA(jobs.c_str(), nullptr);
  constexpr int kFiles = 600;
  for (int i = 0; i < kFiles; ++i) std::ofstream(jobs + "\\job_" + std::to_string(i) + ".log") << i;
  // scanPeriod 0: each cleaner scans as soon as it starts.
  FileFolderConfig keep("jobs", "job_", "log", 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0, "");
  FileFolderConfig other("jobs", "zz_a_prefix_longer_than_any_short_string_buffer_", "txt", 1, 0xFFFFFFFF,
                         0xFFFFFFFF, 0, "");
  FileFolderBackend backend(folder.path);
  for (int round = 0; round < 150; ++round) {
    ASSERT_EQ(backend.SetConfig("chan", keep), 0u);
    Sleep(round % 4);
    ASSERT_EQ(backend.SetConfig("chan", other), 0u);
  }
  backend.Close();
  int left = 0;
  EnumerateFiles(jobs, "job_", "log", [](void* context, const std::string&, const std::string&, std::int64_t, DWORD) {
    ++*static_cast<int*>(context);
    return true;
  }, &left);
  EXPECT_EQ(left, kFiles);
}

}  // namespace
