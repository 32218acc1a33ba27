#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "common/messages.h"

namespace {

using Common::Error;

std::wstring Module() {
  return Common::Utf8ToWide(Common::GetModuleIdentifier());
}

TEST(RecordText, HeadAndCauseWithTraceLines) {
  Error error = Common::MakeErrorWithMessage({0x2A, "f.cpp", "g", 12}, 0x25D0003, L"A\nB");
  Error::SetCause(error, Common::MakeErrorWithText({5, nullptr, nullptr, 0}, 0x40001, "inner"));
  const std::wstring site = L"\n| line: 0x2a\n| file: f.cpp:12\n| function: g\n| $module: " + Module();

  EXPECT_EQ(Error::GetRecordText(error, true, Common::kNoTraceLevel, nullptr),
            L"Error 0x25d0003: A\n| B" + site);
  EXPECT_EQ(Error::GetRecordText(error, true, 3, "main"),
            L"Error 0x25d0003: A\n| B\n| trace level: warning\n| channel: main" + site);
  // A cause is laid out as in the chain text, its own line first; only the head is taken.
  const Error inner = Error::GetInner(error);
  EXPECT_EQ(Error::GetRecordText(inner, false, Common::kNoTraceLevel, nullptr),
            L"\n| error 0x40001: inner\n| line: 0x5\n| $module: " + Module());
  EXPECT_EQ(Common::FormatErrorChain(error),
            Error::GetRecordText(error, true, Common::kNoTraceLevel, nullptr) + L"\n|" +
                Error::GetRecordText(inner, false, Common::kNoTraceLevel, nullptr));
  EXPECT_EQ(Error::GetRecordText(Error(), true, 2, "main"), L"");
}

TEST(RecordText, LevelNamesAndChannelAlone) {
  const Error error = Common::MakeErrorWithText({1, nullptr, nullptr, 0}, 0x7, "x");
  const struct {
    int level;
    const wchar_t* name;
  } cases[] = {{1, L"debug"}, {2, L"information"}, {3, L"warning"}, {4, L"error"}, {5, L"critical error"},
               {0, L"0"},     {6, L"6"},           {-3, L"-3"},     {256, L"256"}};
  const std::wstring tail = L"\n| line: 0x1\n| $module: " + Module();
  for (const auto& c : cases) {
    EXPECT_EQ(Error::GetRecordText(error, true, c.level, nullptr),
              std::wstring(L"Error 0x7: x\n| trace level: ") + c.name + tail)
        << c.level;
  }
  EXPECT_EQ(Error::GetRecordText(error, true, Common::kNoTraceLevel, "cout"),
            L"Error 0x7: x\n| channel: cout" + tail);
}

}  // namespace
