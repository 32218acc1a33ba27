// The library's trace path into the real logging.dll, found through the component keys (written for real in
// Wine's registry), each case in a child process of its own: the binding loads logging.dll once per process.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/error.h"
#include "http/include/http/trace.h"
#include "http/include/http/trace_line.h"
#include "logging/channel_config.h"
#include "logging/logging_api.h"
#include "testing/child_run.h"
#include "winex/delay_load.h"
#include "winex/registry.h"
#include "testing/folders.h"

namespace {

constexpr char kChild[] = "HTTP_TEST_CHILD";

std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

std::string LoadedLogging() {
  wchar_t path[MAX_PATH] = {};
  const HMODULE module = GetModuleHandleW(L"logging.dll");
  if (module != nullptr) GetModuleFileNameW(module, path, MAX_PATH);
  return Narrow(path);
}

std::string TextField(const Common::Error& error, const char* name) {
  const char* text = error.Record()->kind->GetTextField(error.Record(), name);
  return text != nullptr ? text : "<none>";
}

// The system error nested under an error, in its HRESULT form; 0 when there is none.
unsigned WindowsCause(const Common::Error& error) {
  const Common::Error cause = Common::Error::GetInner(error);
  if (Common::Error::GetCode(cause) != Common::kSystemErrorCode) return 0;
  return static_cast<unsigned>(cause.Record()->kind->GetNumberField(cause.Record(), "code"));
}

// Sets the channel "http" up as a file of its own and makes it the default channel, through the entries of
// the logging.dll at path (the one the component keys name), as the hosting program would.
void ConfigureHttpChannel(const char* library, const char* file) {
  const HMODULE logging = LoadLibraryA(library);
  ASSERT_NE(logging, nullptr);
  auto tune = reinterpret_cast<decltype(&Logging_TuneChannel)>(
      reinterpret_cast<void (*)()>(GetProcAddress(logging, "Logging_TuneChannel")));
  auto set_default = reinterpret_cast<decltype(&Logging_SetDefaultChannel)>(
      reinterpret_cast<void (*)()>(GetProcAddress(logging, "Logging_SetDefaultChannel")));
  _log_file_channel_config record = {};
  record.head.size = sizeof record;
  record.head.type = 4;
  record.head.enabled = 1;
  record.head.level = 0;  // below debug: every line the library makes
  record.head.flags = Logging::OF_SIGNATURE;
  record.append = 0;
  record.maxSize = 0xFFFFFFFF;  // no rotation
  record.file = file;
  ASSERT_EQ(tune("http", &record.head), 0u);
  ASSERT_EQ(set_default("http"), 0u);
}

// The child's part: trace (after setting the channel up when HTTP_TEST_LOG names a file) and print what the
// binding loaded, or the error it threw.
TEST(HttpLoggingChild, Trace) {
  if (std::getenv(kChild) == nullptr) GTEST_SKIP() << "the child of HttpLogging";
  if (const char* log = std::getenv("HTTP_TEST_LOG"))
    ConfigureHttpChannel(std::getenv("HTTP_TEST_LIBRARY"), log);
  Http::StartTracing();
  try {
    Http::TraceText("http", 0, Http::kModuleNumber, 0, "level zero");
    Common::SetTraceThreshold(2);
    Http::TraceText("http", 1, Http::kModuleNumber, 0, "debug at two");
    Http::TraceText("http", 2, Http::kModuleNumber, 0, "bytes \xC3\xA9 end");
    Http::TraceLine(3, Http::kModuleNumber, 'S', 7, "Job", "slow by %d ms", 12);
    Common::AssertionFailed("probe", "http/tests/logging_test", 1);
    std::printf("loaded %s\n", LoadedLogging().c_str());
  } catch (const Common::Error& error) {
    std::printf("error %08X inner %08X path=%s function=%s\n", Common::Error::GetCode(error),
                WindowsCause(error), TextField(error, "path").c_str(), TextField(error, "function").c_str());
  }
  std::fflush(stdout);
  Http::StopTracing();
}

// A scratch folder with copies of logging.dll in a\ and b\, and the component values a test writes, removed
// afterwards.
class HttpLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    scratch = std::wstring(temp) + L"http-logging-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(scratch.c_str(), nullptr);
    for (const wchar_t* folder : {L"\\a", L"\\b"}) {
      CreateDirectoryW((scratch + folder).c_str(), nullptr);
      ASSERT_TRUE(CopyFileW((native_testing::ProgramFolder() + L"\\logging.dll").c_str(),
                            (scratch + folder + L"\\logging.dll").c_str(), FALSE));
    }
  }
  void TearDown() override {
    for (const wchar_t* key :
         {Windows::DelayLoad::kGlobalComponentsKey, Windows::DelayLoad::kCommonComponentsKey})
      hklm.DeleteValue(key, L"logging.dll");
    for (const wchar_t* file : {L"\\a\\logging.dll", L"\\b\\logging.dll", L"\\http.log"})
      DeleteFileW((scratch + file).c_str());
    RemoveDirectoryW((scratch + L"\\a").c_str());
    RemoveDirectoryW((scratch + L"\\b").c_str());
    RemoveDirectoryW(scratch.c_str());
  }
  // An empty value is written as such; null removes it.
  void SetComponent(const wchar_t* key, const wchar_t* value, DWORD type = REG_SZ) {
    if (value == nullptr)
      hklm.DeleteValue(key, L"logging.dll");
    else
      ASSERT_TRUE(hklm.SetString(key, L"logging.dll", value, type));
  }
  native_testing::ChildOutput RunChild(std::vector<std::string> variables = {}) {
    variables.push_back(std::string(kChild) + "=1");
    variables.push_back("HTTP_TEST_FOLDER=" + Narrow(scratch));
    return native_testing::RunSelf("HttpLoggingChild.Trace", variables);
  }

  Windows::Registry hklm{HKEY_LOCAL_MACHINE, 0};
  std::wstring scratch;
};

std::vector<std::string> FileLines(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

TEST_F(HttpLogging, EveryLineTheLibraryMakesReachesTheFile) {
  const std::wstring library = scratch + L"\\a\\logging.dll";
  SetComponent(Windows::DelayLoad::kGlobalComponentsKey, library.c_str());
  const std::wstring log = scratch + L"\\http.log";
  const native_testing::ChildOutput child =
      RunChild({"HTTP_TEST_LOG=" + Narrow(log), "HTTP_TEST_LIBRARY=" + Narrow(library)});
  ASSERT_NE(child.out.find("loaded " + Narrow(library)), std::string::npos) << child.out << child.err;
  const std::vector<std::string> lines = FileLines(log);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  // The level letter (none for 0), then module and code.
  EXPECT_TRUE(HasLine(lines, " 02940000: level zero")) << all;
  EXPECT_TRUE(HasLine(lines, "D02940000: debug at two")) << all;
  EXPECT_TRUE(HasLine(lines, "I02940000: bytes \xC3\x83\xC2\xA9 end")) << all;
  EXPECT_TRUE(HasLine(lines, "W02940000: S+7 Job: slow by 12 ms")) << all;
  EXPECT_TRUE(HasLine(lines, "C0000001B: Assertion failed: probe, file http/tests/logging_test, line 1"))
      << all;
}

TEST_F(HttpLogging, TheComponentKeysNameTheLibrary) {
  const std::wstring a = scratch + L"\\a\\logging.dll";
  const std::wstring b = scratch + L"\\b\\logging.dll";
  const std::wstring missing = scratch + L"\\missing\\logging.dll";
  const std::wstring fake = native_testing::ProgramFolder() + L"\\http_fake_logging.dll";
  const struct {
    const char* name;
    const wchar_t* global;
    DWORD global_type;
    const wchar_t* common;
    std::string out;
    bool failed;
  } cases[] = {
      {"the first key wins", a.c_str(), REG_SZ, b.c_str(), "loaded " + Narrow(a), false},
      {"an empty value counts as absent", L"", REG_SZ, b.c_str(), "loaded " + Narrow(b), false},
      {"an expandable value is expanded", L"%HTTP_TEST_FOLDER%\\b\\logging.dll", REG_EXPAND_SZ, nullptr,
       "loaded " + Narrow(b), false},
      {"a missing file", missing.c_str(), REG_SZ, b.c_str(),
       "error 00140FA1 inner 8007007E path=logging.dll function=<none>", true},
      {"a library without the tracer entry", fake.c_str(), REG_SZ, nullptr,
       "error 00140FA2 inner 8007007F path=logging.dll function=Logging_GetTracer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetComponent(Windows::DelayLoad::kGlobalComponentsKey, c.global, c.global_type);
    SetComponent(Windows::DelayLoad::kCommonComponentsKey, c.common);
    const native_testing::ChildOutput child = RunChild();
    EXPECT_NE(child.out.find(c.out), std::string::npos) << child.out << child.err;
    // The line ends as the C runtime's text mode ends it.
    const bool line = child.err.find("Failed to load logging.dll\r\n") != std::string::npos ||
                      child.err.find("Failed to load logging.dll\n") != std::string::npos;
    EXPECT_EQ(line, c.failed) << child.err;
  }
}

}  // namespace
