// The informer, the cancel control and the progress reporter inside installations driven by the tests'
// installer driver, whose record handler prints what the actions send and answers by rule.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/msi/installer_run.h"

namespace {

using inst_supp_test::ActionEntries;
using inst_supp_test::Installation;
using inst_supp_test::SupportLines;
using Texts = std::vector<std::string>;

const inst_supp_test::Package& Informer() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"inst_supp_informer.msi", INFORMER_PRODUCT_CODE);
  return package;
}

Installation Install(const std::wstring& properties, const std::wstring& rules = {}) {
  return inst_supp_test::Install(Informer(), properties, rules);
}

// The informer action with the reports of TEST_REPORTS, in English unless the properties say otherwise.
Installation Report(const std::wstring& properties, const std::wstring& rules = {}) {
  return Install(L"SCENARIO=informer CURRENT_LANGUAGE=en " + properties, rules);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The driver's output line that follows the first one holding the text; empty when there is none.
std::string LineAfter(const Installation& run, const std::string& text) {
  std::size_t at = run.output.find(text);
  if (at == std::string::npos || (at = run.output.find('\n', at)) == std::string::npos) return {};
  std::size_t end = run.output.find('\n', ++at);
  std::string line = run.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The driver's INFO lines of messages sent with a marker of that prefix.
std::size_t Markers(const Installation& run, const std::string& prefix) { return Count(run.output, "INFO: " + prefix); }

class InformerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { inst_supp_test::RemoveIfInstalled(Informer()); }
};

TEST_F(InformerTest, EnabledOnlyByExactlyOne) {
  const struct {
    const wchar_t* value;
    const char* line;
  } cases[] = {
      {L"1", "enabled = 1, last = -1"},
      {L"\\\"1 \\\"", "enabled = 0, last = -1"},
      {L"true", "enabled = 0, last = -1"},
      {L"01", "enabled = 0, last = -1"},
  };
  for (const auto& c : cases) {
    const Installation run = Report(std::wstring(L"\"ENABLE_COMMON_ERRORS=") + c.value + L"\"");
    ASSERT_EQ(run.result, 0u) << run.output;
    EXPECT_EQ(ActionEntries(run, "TestInformer"),
              (Texts{"execution started", c.line, "completed successfully"}));
  }
}

TEST_F(InformerTest, DisabledWritesTheLogButSendsNothing) {
  const Installation run = Report(L"ENABLE_COMMON_ERRORS=0 TEST_REPORTS=eusam", L"--answer INFO=4");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(ActionEntries(run, "TestInformer"),
            (Texts{"execution started", "enabled = 0, last = -1", "last = -1", "last = -1", "last = -1", "last = -1",
                   "last = -1", "completed successfully"}));
  const Texts lines = SupportLines(run);
  ASSERT_EQ(lines.size(), 2u) << run.output;
  EXPECT_TRUE(lines[0].starts_with("TAVRIX:Error 0x450006: Failed to set property 'TEST_TARGET'.")) << lines[0];
  EXPECT_NE(lines[0].find("\n| error 0x450001: the cause"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "TAVRIX:a notice [ProductCode]");
  EXPECT_EQ(Count(run.output, "SendMessageToInstaller"), 0u) << run.output;
  EXPECT_EQ(Count(run.output, "-4bd3-AAF3-"), 0u) << run.output;
}

TEST_F(InformerTest, EnabledSendsEachMarkerAndKeepsTheAnswer) {
  const Installation run = Report(L"ENABLE_COMMON_ERRORS=1 TEST_REPORTS=eusafm TEST_FLAGS=-1",
                                  L"--answer \"INFO~{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction =4\" "
                                  L"--answer \"INFO~{1440320D=7\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(ActionEntries(run, "TestInformer"),
            (Texts{"execution started", "enabled = 1, last = -1", "last = 0", "last = 7", "last = 0", "last = 4",
                   "last = 0", "last = 0", "completed successfully"}));
  for (const char* prefix :
       {"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = ",
        "{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use [locked].dll",
        "{217F68A8-0F2D-4a96-885C-61033103000C} require services Spooler {[ProductName]}",
        "{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ", "{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ",
        "{046DFE71-CFD3-42ae-8747-FC244DDF8B50} a notice [ProductCode]"}) {
    EXPECT_EQ(Markers(run, prefix), 1u) << prefix << "\n" << run.output;
  }
  // Every send is logged step by step; the reported error, fatal error and notice are logged besides.
  const Texts lines = SupportLines(run);
  const Texts send{"TAVRIX:SendMessageToInstaller: started", "TAVRIX:SendMessageToInstaller: MsiCreateRecord succeeded",
                   "TAVRIX:SendMessageToInstaller: MsiRecordSetStringW succeeded",
                   "TAVRIX:SendMessageToInstaller: message sent"};
  ASSERT_EQ(lines.size(), 6 * 4 + 3u) << run.output;
  EXPECT_TRUE(lines[0].starts_with("TAVRIX:Error 0x450006")) << lines[0];
  EXPECT_EQ(Texts(lines.begin() + 1, lines.begin() + 5), send);
  EXPECT_EQ(lines.back(), send.back());
  EXPECT_EQ(lines[lines.size() - 5], "TAVRIX:a notice [ProductCode]");
}

TEST_F(InformerTest, FailedSendIsLoggedAndLeavesMinusOne) {
  const Installation run = Report(L"ENABLE_COMMON_ERRORS=1 TEST_REPORTS=au TEST_FLAGS=0",
                                  L"--answer \"INFO~{031CFD74=4\" --answer \"INFO~{1440320D=-1\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(ActionEntries(run, "TestInformer"),
            (Texts{"execution started", "enabled = 1, last = -1", "last = 4", "last = -1", "completed successfully"}));
  const Texts lines = SupportLines(run);
  ASSERT_EQ(lines.size(), 8u) << run.output;
  EXPECT_TRUE(lines[7].starts_with("TAVRIX:SendMessageToInstaller: MsiProcessMessage failed due to error: "))
      << lines[7];
}

TEST_F(InformerTest, LogLineTooLongIsLeftOutButTheMessageSent) {
  const Installation run = Report(L"ENABLE_COMMON_ERRORS=1 TEST_REPORTS=l");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(Markers(run, "{046DFE71-CFD3-42ae-8747-FC244DDF8B50} " + std::string(3000, 'x')), 1u) << run.output;
  EXPECT_EQ(Count(run.output, "TAVRIX:xxx"), 0u) << run.output;
  EXPECT_EQ(Count(run.output, "TAVRIX:SendMessageToInstaller: message sent"), 1u) << run.output;
}

TEST_F(InformerTest, MissingLanguageFailsTheAction) {
  const Installation run = Install(L"SCENARIO=informer ENABLE_COMMON_ERRORS=1");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  const Texts texts = ActionEntries(run, "TestInformer");
  ASSERT_EQ(texts.size(), 2u) << run.output;
  EXPECT_TRUE(
      texts[1].starts_with("an error has been thrown:\n\nError 0x450005: Failed to get property 'CURRENT_LANGUAGE'."))
      << texts[1];
  EXPECT_NE(texts[1].find("CustomActionFramework::InformerImpl::GetProperty"), std::string::npos) << texts[1];
}

TEST_F(InformerTest, LanguageOfLaterErrorTexts) {
  const struct {
    const wchar_t* language;
    const char* text;
  } cases[] = {
      {L"ru", "Ошибка 0x450005: Не удалось получить свойство 'LATER'."},
      {L"en", "Error 0x450005: Failed to get property 'LATER'."},
  };
  for (const auto& c : cases) {
    const Installation run =
        Install(std::wstring(L"SCENARIO=informer ENABLE_COMMON_ERRORS=0 TEST_FAIL=1 CURRENT_LANGUAGE=") + c.language);
    EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
    const Texts texts = ActionEntries(run, "TestInformer");
    ASSERT_EQ(texts.size(), 3u) << run.output;
    EXPECT_NE(texts[2].find(c.text), std::string::npos) << texts[2];
  }
}

TEST_F(InformerTest, CancelButtonAndExpectedTicks) {
  const Installation disabled = Install(L"SCENARIO=cancel TEST_CANCEL_ENABLE=0", L"--answer COMMONDATA=1");
  ASSERT_EQ(disabled.result, 0u) << disabled.output;
  EXPECT_EQ(LineAfter(disabled, "Enable: enable = 0"), "COMMONDATA: Message type: 2, Argument: 0") << disabled.output;
  EXPECT_EQ(ActionEntries(disabled, "TestCancelControl"),
            (Texts{"execution started", "MsiCancelControl::Enable: enable = 0", "MsiCancelControl::Enable: result = 1",
                   "completed successfully"}));

  const Installation cancelled = Install(L"SCENARIO=cancel TEST_EXPECTED=4242", L"--answer \"PROGRESS~1: 3 2: 4242 =2\"");
  EXPECT_EQ(cancelled.result, static_cast<DWORD>(ERROR_INSTALL_USEREXIT)) << cancelled.output;
  EXPECT_EQ(ActionEntries(cancelled, "TestCancelControl"),
            (Texts{"execution started", "MsiProgressInitializer::AddExpectedTicks: ticks = 4242",
                   "MsiProgressInitializer::AddExpectedTicks: result = 2",
                   "MsiProgressInitializer::AddExpectedTicks: User chose 'Cancel' during install remote installing cache",
                   "user terminated prematurely"}));
}

TEST_F(InformerTest, ReporterSendsNoMoreThanItsTotal) {
  const Installation run = Install(L"SCENARIO=progress TEST_TOTAL=4 TEST_UPDATES=10,5,0,-3");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(LineAfter(run, "ticks = 10, TicksRemain = 4"), "PROGRESS: 1: 2 2: 4 3: 0 ") << run.output;
  EXPECT_EQ(ActionEntries(run, "TestProgress"),
            (Texts{"execution started", "MsiProgressReporter::Update: ticks = 10, TicksRemain = 4",
                   "MsiProgressReporter::Update: result = 0", "MsiProgressReporter::Update: ticks = 5, TicksRemain = 0",
                   "MsiProgressReporter::Update: ticks = 0, TicksRemain = 0",
                   "MsiProgressReporter::Update: ticks = -3, TicksRemain = 0", "total = 4",
                   "MsiProgressReporter::Update: ticks = 0, TicksRemain = 0", "completed successfully"}));

  const Installation restarted = Install(L"SCENARIO=progress TEST_TOTAL=4 TEST_RESTART=6 TEST_UPDATES=10");
  ASSERT_EQ(restarted.result, 0u) << restarted.output;
  EXPECT_EQ(LineAfter(restarted, "ticks = 10, TicksRemain = 6"), "PROGRESS: 1: 2 2: 6 3: 0 ") << restarted.output;
  const Texts texts = ActionEntries(restarted, "TestProgress");
  ASSERT_GE(texts.size(), 2u) << restarted.output;
  EXPECT_EQ(texts[1], "MsiProgressReporter::InitializeTotal: totalTicks = 6");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "total = 6"), texts.end()) << restarted.output;
}

TEST_F(InformerTest, ReleaseSendsTheRestAndCancelOnItEndsTheAction) {
  const std::wstring cancel_rest = L"--answer \"PROGRESS~1: 2 2: 70 3: 0 =2\"";
  const std::wstring cancel_first = L"--answer \"PROGRESS~1: 2 2: 30 3: 0 =2\"";
  const struct {
    const wchar_t* properties;
    const wchar_t* rules;
    DWORD result;
    const char* last;
  } cases[] = {
      {L"", L"", ERROR_SUCCESS, "completed successfully"},
      {L"", cancel_rest.c_str(), ERROR_INSTALL_USEREXIT, "user terminated prematurely"},
      {L"TEST_FAIL=1", cancel_rest.c_str(), ERROR_INSTALL_FAILURE, "an error has been thrown:\n\nError 0x450001"},
      // Cancelled on the way: the command stops, and its release still sends the rest.
      {L"", cancel_first.c_str(), ERROR_INSTALL_USEREXIT, "user terminated prematurely"},
  };
  for (const auto& c : cases) {
    const Installation run = Install(std::wstring(L"SCENARIO=progress TEST_TOTAL=100 TEST_UPDATES=30 ") + c.properties,
                                     c.rules);
    EXPECT_EQ(run.result, c.result) << run.output;
    EXPECT_EQ(LineAfter(run, "ticks = 30, TicksRemain = 100"), "PROGRESS: 1: 2 2: 30 3: 0 ") << run.output;
    EXPECT_EQ(LineAfter(run, "ticks = 70, TicksRemain = 70"), "PROGRESS: 1: 2 2: 70 3: 0 ") << run.output;
    const Texts texts = ActionEntries(run, "TestProgress");
    ASSERT_GE(texts.size(), 3u) << run.output;
    EXPECT_TRUE(texts.back().starts_with(c.last)) << texts.back();
    const bool cancel_line = std::find(texts.begin(), texts.end(),
                                       "MsiProgressReporter::Update: User chose 'Cancel' during install remote "
                                       "installing cache") != texts.end();
    EXPECT_EQ(cancel_line, *c.rules != 0) << run.output;
  }
}

}  // namespace
