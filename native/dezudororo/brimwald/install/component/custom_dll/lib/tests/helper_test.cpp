// The helper runner with real helper processes: helper_double.exe from this program's own archive, each
// case on a pipe of its own.
#include "dezudororo/brimwald/install/component/custom_dll/lib/helper.h"

#include "dezudororo/installer/include/installer/temporary_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Lines final : public CustomAction::Tracer {
 public:
  void Write(const std::wstring& line) override { lines.push_back(line); }
  bool Has(const std::wstring& part) const {
    for (const std::wstring& line : lines) {
      if (line.find(part) != std::wstring::npos) return true;
    }
    return false;
  }
  std::vector<std::wstring> lines;
};

std::string PipeName() {
  static int counter = 0;
  return "dirlink-helper-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST(ExecuteHelper, TheMessageWinsOverTheExitCode) {
  const struct {
    const char* mode;   // "<mode> <pipe> <number>"
    const char* number;
    std::uint32_t code;  // of the result
    DWORD exit_code;
    const wchar_t* line;  // a line the run writes, or null
  } cases[] = {
      {"exit", "0", 0, 0, L"GetHelperResult: Helper process returns 0"},
      {"exit", "3", CustomAction::kHelperNoResultErrorCode, 3,
       L"GetHelperResult: helper does not return the results of its execution"},
      {"success", "1", 0, 1, L"GetHelperResult: Helper process returns 1"},
      {"error", "0", 0x1234, 0, L"GetHelperResult: case WAIT_OBJECT_0"},
      {"size", "1024", 0x1234, 0, nullptr},
      {"size", "2500", 0x1234, 0, nullptr},
      {"twice", "0", 0x1111, 0, nullptr},
      {"rogue", "0", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    Lines tracer;
    const std::string pipe = PipeName();
    DWORD exit_code = 0xABCD;
    const Common::Error result = CustomAction::ExecuteHelper(
        tracer, L"helper_double.exe", Wide(std::string(c.mode) + " " + pipe + " " + c.number), pipe, 30000,
        exit_code);
    EXPECT_EQ(Common::Error::GetCode(result), c.code) << c.mode << " " << c.number;
    EXPECT_EQ(exit_code, c.exit_code) << c.mode << " " << c.number;
    EXPECT_EQ(tracer.lines.at(0), L"CustomAction::ExecuteHelper begin...");
    EXPECT_TRUE(tracer.Has(L"CustomAction::ExecuteHelper: helper extracted to ")) << c.mode;
    if (c.line != nullptr) EXPECT_TRUE(tracer.Has(c.line)) << c.mode << " " << c.number;
  }
}

TEST(ExecuteHelper, ATimeOutEndsTheHelper) {
  Lines tracer;
  const std::string pipe = PipeName();
  DWORD exit_code = 0;
  const ULONGLONG started = GetTickCount64();
  const Common::Error result =
      CustomAction::ExecuteHelper(tracer, L"helper_double.exe", Wide("sleep " + pipe), pipe, 300, exit_code);
  EXPECT_EQ(Common::Error::GetCode(result), CustomAction::kHelperTimedOutErrorCode);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_TRUE(tracer.Has(L"GetHelperResult: case WAIT_TIMEOUT"));
  EXPECT_LT(GetTickCount64() - started, 30000u);
}

TEST(ExecuteExternalProgram, HiddenArgumentsStillReachTheProgram) {
  DezudororoInstaller::TemporaryResources resources;
  const std::wstring program = resources.ExtractResource(L"helper_double.exe");
  Lines tracer;
  const std::string pipe = PipeName();
  DWORD exit_code = 7;
  const Common::Error result = CustomAction::ExecuteExternalProgram(
      tracer, program, Wide("echo " + pipe + " secret-word"), pipe, 30000, exit_code, true);
  EXPECT_EQ(Common::Error::ToString(result), L"secret-word");
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(tracer.lines.at(0), L"CustomAction::ExecuteExternalProgram started for program " + program +
                                    L" with command arguments '******'");
  EXPECT_FALSE(tracer.Has(L"secret-word"));
}

TEST(ExecuteExternalProgram, FailuresBeforeTheRun) {
  Lines tracer;
  DWORD exit_code = 0;
  // Not in the archive.
  Common::Error result =
      CustomAction::ExecuteHelper(tracer, L"missing_helper.exe", L"", PipeName(), 1000, exit_code);
  EXPECT_EQ(Common::Error::GetCode(result), CustomAction::kHelperExtractErrorCode);
  EXPECT_TRUE(tracer.Has(L"CustomAction::ExecuteHelper: unable extract helper"));
  // Not a program.
  tracer.lines.clear();
  result = CustomAction::ExecuteExternalProgram(tracer, L"C:\\no\\such\\helper.exe", L"-x secret", PipeName(),
                                                1000, exit_code, true);
  EXPECT_EQ(Common::Error::GetCode(result), CustomAction::kHelperLaunchErrorCode);
  EXPECT_EQ(tracer.lines.at(0), L"CustomAction::ExecuteExternalProgram started for program C:\\no\\such\\helper.exe "
                                L"with command arguments '******'");
  EXPECT_FALSE(tracer.Has(L"secret"));
  EXPECT_TRUE(tracer.Has(L"CustomAction::ExecuteHelper: unable launch helper, last error is 3"));
  EXPECT_NE(Common::FormatErrorChain(result).find(L"0x80070003"), std::wstring::npos);
}

}  // namespace
