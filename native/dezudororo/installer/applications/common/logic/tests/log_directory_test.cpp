// The log folder over the real file system of the prefix, and bootstrapper.log through the logging library's
// real file channel; the handing over of the channel record through the replaceable logging calls.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/impl/log_folder/log_folder.h"
#include "logging/channel_config.h"
#include "logging/logging_api.h"
#include "testing/folders.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using native_testing::ReadAll;

using HalbrinInstaller::GetLogDirectory;
using HalbrinInstaller::GetLogFilePath;
using HalbrinInstaller::SetLogDirectory;
using HalbrinInstaller::SetUpFileLog;

std::string Utf8(const std::wstring& text) {
  std::string out;
  Common::EncodeUtf8(out, text.c_str(), text.size());
  return out;
}

std::wstring Stamp(const SYSTEMTIME& time) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%04u-%02u-%02u-%02u-%02u-%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
  return text;
}

std::wstring CommonAppData() {
  wchar_t path[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

void WriteAll(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void Log(int level, const std::string& text) {
  Logging_LogBuffer(nullptr, level, text.data(), static_cast<std::uint32_t>(text.size()));
}

// Points the channel "file" at nothing, so the log file closes and can be removed.
void CloseFileChannel() {
  _log_null_channel_config none{};
  none.head.size = sizeof none;
  none.head.type = Logging::kNullChannel;
  none.head.enabled = 1;
  none.head.level = 2;
  Logging_TuneChannel(HalbrinInstaller::kFileChannel, &none.head);
}

// A fresh folder under the temporary folder, removed with what the test left in it.
struct ScratchFolder {
  ScratchFolder() {
    path = native_testing::TempFolder() + L"\\ruskel_log_" + std::to_wstring(GetCurrentProcessId());
    Remove();
  }
  ~ScratchFolder() { Remove(); }
  void Remove() const {
    CloseFileChannel();
    SHFILEOPSTRUCTW operation{};
    std::wstring from = path + L'\0';
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
  }
  std::wstring path;
};

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(LogFolder, DefaultIsTheStampOfTheCurrentSecondUnderCommonAppData) {
  SYSTEMTIME before;
  GetLocalTime(&before);
  const std::wstring folder = DezudororoInstaller::GetDefaultLogDirectory();
  SYSTEMTIME after;
  GetLocalTime(&after);
  const std::wstring base = FileUtils::JoinPath(CommonAppData(), L"Ostrivane\\InstallationLogs");
  EXPECT_EQ(DezudororoInstaller::GetInstallLogDir(), base);
  EXPECT_TRUE(folder == base + L"\\" + Stamp(before) || folder == base + L"\\" + Stamp(after))
      << Utf8(folder);
}

TEST(LogFolder, SetUpsInOneFolderAppendToOneLog) {
  ScratchFolder scratch;
  const std::wstring folder = scratch.path + L"\\logs\\2026-12-30-03-00-00";
  SetLogDirectory(folder);
  EXPECT_TRUE(IsFolder(folder));  // with its missing parent
  EXPECT_EQ(GetLogDirectory(), folder + L"\\");
  EXPECT_EQ(GetLogFilePath(), folder + L"\\bootstrapper.log");
  SetUpFileLog();
  Log(2, "first run");
  Log(1, "a trace line");
  CloseFileChannel();

  SetLogDirectory(folder);  // the same second again: the same folder
  SetUpFileLog();
  Log(3, "second run");
  CloseFileChannel();

  std::istringstream lines(ReadAll(GetLogFilePath()));
  std::vector<std::string> read;
  for (std::string line; std::getline(lines, line);) read.push_back(line);
  ASSERT_EQ(read.size(), 3u) << ReadAll(GetLogFilePath());
  const char* texts[] = {"first run", "a trace line", "second run"};
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string& line = read[i];
    EXPECT_NE(line.find(texts[i]), std::string::npos) << line;
    // "YYYY-MM-DDThh:mm:ss:mmm+hh:mm text": a time stamp with its zone, no thread id.
    ASSERT_GT(line.size(), 30u) << line;
    EXPECT_TRUE(line[4] == '-' && line[10] == 'T' && (line[23] == '+' || line[23] == '-') && line[29] == ' ')
        << line;
    EXPECT_EQ(line.find(std::to_string(GetCurrentThreadId())), std::string::npos) << line;
  }
}

TEST(LogFolder, ExistingFolderIsUsedUnchanged) {
  ScratchFolder scratch;
  ASSERT_TRUE(CreateDirectoryW(scratch.path.c_str(), nullptr));
  const std::wstring kept = scratch.path + L"\\bootstrapper.log";
  WriteAll(kept, "earlier\n");
  SetLogDirectory(scratch.path + L"\\");
  EXPECT_EQ(GetLogDirectory(), scratch.path + L"\\");
  SetUpFileLog();
  Log(2, "later");
  CloseFileChannel();
  const std::string text = ReadAll(kept);
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
  EXPECT_NE(text.find("later"), std::string::npos) << text;
}

TEST(LogFolder, PathWithoutDirectoryObjectFailsAndRecordsNothing) {
  ScratchFolder scratch;
  SetLogDirectory(scratch.path);
  const std::wstring recorded = GetLogDirectory();
  const std::wstring bad = L"C:\\bad\\na<me\\logs";
  const Common::Error error = native_testing::Thrown([&] { SetLogDirectory(bad); });
  EXPECT_EQ(Common::Error::GetCode(error), HalbrinInstaller::kLogDirectoryErrorCode);
  EXPECT_EQ(Utf8(Common::Error::ToString(error)),
            "Failed to create directory 'C:\\bad\\na<me\\logs' for the log.");
  EXPECT_NE(Common::Error::GetCode(Common::Error::GetInner(error)), 0u) << Utf8(Common::FormatErrorChain(error));
  EXPECT_EQ(GetLogDirectory(), recorded);
  EXPECT_FALSE(IsFolder(L"C:\\bad"));
}

TEST(LogFolder, FolderThatCannotBeCreatedIsStillRecorded) {
  ScratchFolder scratch;
  ASSERT_TRUE(CreateDirectoryW(scratch.path.c_str(), nullptr));
  const std::wstring file = scratch.path + L"\\plain";
  WriteAll(file, "x");
  SetLogDirectory(file + L"\\logs");
  EXPECT_EQ(GetLogDirectory(), file + L"\\logs\\");
  EXPECT_FALSE(IsFolder(file + L"\\logs"));
}

struct HandedOver {
  static inline std::vector<std::string> calls;
  static inline _log_file_channel_config record{};
  static inline std::string file;
  static inline std::uint32_t tune_result = 0;
  static std::uint32_t Tune(const char* channel, const _log_channel_config* given) {
    calls.push_back(std::string("tune ") + channel);
    record = *reinterpret_cast<const _log_file_channel_config*>(given);
    file = record.file != nullptr ? record.file : "";
    return tune_result;
  }
  static std::uint32_t SetDefault(const char* channel) {
    calls.push_back(std::string("default ") + channel);
    return 0;
  }
};

TEST(FileChannel, RecordHandedOverAndDefaultSetWhateverTuningGave) {
  ScratchFolder scratch;
  SetLogDirectory(scratch.path);
  native_testing::Override calls(HalbrinInstaller::detail::g_log_channel_calls,
                                 HalbrinInstaller::detail::LogChannelCalls{HandedOver::Tune, HandedOver::SetDefault});
  for (const std::uint32_t result : {0u, 12u}) {
    HandedOver::calls.clear();
    HandedOver::tune_result = result;
    SetUpFileLog();
    EXPECT_EQ(HandedOver::calls, (std::vector<std::string>{"tune file", "default file"})) << result;
  }
  const _log_file_channel_config& r = HandedOver::record;
  EXPECT_EQ(r.head.size, 48u);
  EXPECT_EQ(r.head.type, 4u);
  EXPECT_EQ(r.head.enabled, 1);
  EXPECT_EQ(r.head.level, 1);
  EXPECT_EQ(r.head.flags, 0x100094u);
  EXPECT_EQ(r.append, 1);
  EXPECT_EQ(r.oneday, 0);
  EXPECT_EQ(r.maxSize, 0xA00000u);
  EXPECT_EQ(HandedOver::file, Utf8(scratch.path + L"\\bootstrapper.log"));
}

}  // namespace
