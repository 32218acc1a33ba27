#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezudororo/common/child_process/child_process.h"
#include "common/error.h"
#include "common/tokens.h"

namespace {

using Common::WideString;
using Tokens = std::vector<WideString>;

Tokens Split(const WideString& line) {
  Tokens out;
  for (auto each = Common::TokenizeCommandLine(line.c_str(), 0); each->HasToken(); each->Next()) {
    out.push_back(each->GetToken());
  }
  return out;
}

ChildProcess::Parameters WithArguments(Tokens arguments) {
  ChildProcess::Parameters parameters;
  parameters.arguments = std::move(arguments);
  return parameters;
}

TEST(CommandLine, ArgumentsQuotedForTheRuntime) {
  ChildProcess::Parameters plain;
  plain.commandLine = L"prog.exe  \"as is\"";
  EXPECT_EQ(ChildProcess::BuildCommandLine(plain), L"prog.exe  \"as is\"");

  EXPECT_EQ(ChildProcess::BuildCommandLine(WithArguments({L"a b", L"", L"C:\\dir\\"})),
            L"\"a b\" \"\" C:\\dir\\");
  EXPECT_EQ(ChildProcess::BuildCommandLine(WithArguments({L"C:\\my dir\\", L"say \"hi\""})),
            L"\"C:\\my dir\\\\\" \"say \\\"hi\\\"\"");

  // Every token comes back as the C runtime parses it.
  const Tokens hard = {L"prog.exe", L"a b", L"", L"end\\", L"x\\\\\"y", L"\\\\\\", L"in\"ner", L"\t", L"a\\\\ b\\\\"};
  EXPECT_EQ(Split(ChildProcess::BuildCommandLine(WithArguments(hard))), hard);
}

std::uint32_t BuildError(const ChildProcess::Parameters& parameters, WideString* cmdline = nullptr) {
  try {
    ChildProcess::BuildCommandLine(parameters);
  } catch (const Common::Error& error) {
    const Common::ErrorRecord* record = error.Record();
    if (cmdline != nullptr) *cmdline = record->kind->GetWideTextField(record, "cmdline");
    EXPECT_STREQ(record->kind->GetFieldNames(record), "cmdline,$module");
    return Common::Error::GetCode(error);
  }
  return 0;
}

TEST(CommandLine, InterpreterTakesTokensLiterally) {
  ChildProcess::Parameters parameters;
  parameters.useCommandInterpreter = true;
  parameters.commandLine = L"echo a&b \"c d\" (x) plain";
  EXPECT_EQ(ChildProcess::BuildCommandLine(parameters),
            L"cmd.exe /d /v:off /s /c \"echo \"a&b\" \"c d\" \"(x)\" plain\"");
  parameters.commandLine = L"dir C:\\a|b\\";
  EXPECT_EQ(ChildProcess::BuildCommandLine(parameters), L"cmd.exe /d /v:off /s /c \"dir \"C:\\a|b\\\\\"\"");
  // A quoted first token stays one token: cmd removes only the outer pair.
  parameters.commandLine = L"\"C:\\my tools\\run.exe\" a&b \"\"";
  EXPECT_EQ(ChildProcess::BuildCommandLine(parameters),
            L"cmd.exe /d /v:off /s /c \"\"C:\\my tools\\run.exe\" \"a&b\" \"\"\"");

  for (const wchar_t* refused : {L"echo %PATH%", L"echo a\\\"b"}) {
    parameters.commandLine = refused;
    EXPECT_EQ(BuildError(parameters), ChildProcess::kSplitErrorCode) << refused;
  }
  parameters.arguments = {L"x", L"y>z"};
  EXPECT_EQ(ChildProcess::BuildCommandLine(parameters), L"cmd.exe /d /v:off /s /c \"x \"y>z\"\"");

  // A command line the tokenizer refuses: the tokenizer's error is the cause.
  ChildProcess::Parameters open_quote = WithArguments({});
  open_quote.useCommandInterpreter = true;
  open_quote.commandLine = L"reg.exe -p secret \"open";
  try {
    ChildProcess::BuildCommandLine(open_quote);
    FAIL();
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), ChildProcess::kSplitErrorCode);
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), Common::kCommandLineParseErrorCode);
    const Common::ErrorRecord* record = error.Record();
    EXPECT_EQ(WideString(record->kind->GetWideTextField(record, "cmdline")), L"reg.exe ***");
  }
}

TEST(CommandLine, SecretsMaskedForLogs) {
  const struct {
    const wchar_t* line;
    const wchar_t* shown;
  } cases[] = {
      {L"reg.exe -u admin -p \"s e\" --token abc --password x -v",
       L"reg.exe -u admin -p *** --token *** --password *** -v"},
      {L"reg.exe \"a b\" -v", L"reg.exe \"a b\" -v"},
      {L"reg.exe -p", L"reg.exe -p"},
      {L"reg.exe --password=\"s e\" -psecret --token=abc -v", L"reg.exe --password=*** -p*** --token=*** -v"},
      {L"reg.exe --password= --passwords=x", L"reg.exe --password=*** --passwords=x"},
      {L"cmd.exe /d /v:off /s /c \"reg.exe -pse&cret -v\"", L"cmd.exe /d /v:off /s /c \"reg.exe -p*** -v\""},
      {L"cmd.exe /d /v:off /s /c \"\"C:\\a b\\reg.exe\" --password x\"",
       L"cmd.exe /d /v:off /s /c \"\"C:\\a b\\reg.exe\" --password ***\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChildProcess::MaskCommandLine(c.line), c.shown) << c.line;
}

TEST(EnvironmentBlock, GivenVariablesFirstThenTheCallers) {
  EXPECT_TRUE(ChildProcess::BuildEnvironmentBlock({}).empty());
  ASSERT_TRUE(SetEnvironmentVariableW(L"CHILD_TEST_MARK", L"here"));
  const WideString block = ChildProcess::BuildEnvironmentBlock({{L"B", L"2"}, {L"A", L"1"}});
  Tokens entries;
  for (std::size_t at = 0; at < block.size() && block[at] != 0; at = block.find(L'\0', at) + 1) {
    entries.push_back(block.substr(at, block.find(L'\0', at) - at));
  }
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], L"A=1");
  EXPECT_EQ(entries[1], L"B=2");
  EXPECT_NE(std::find(entries.begin(), entries.end(), L"CHILD_TEST_MARK=here"), entries.end());
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), WideString(2, L'\0'));
}

}  // namespace
