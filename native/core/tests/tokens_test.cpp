#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/tokens.h"

namespace {

using Common::Error;
using Common::WideString;
using Tokens = std::vector<WideString>;

Tokens Tokenize(const wchar_t* text, int mode) {
  Tokens out;
  for (auto tokens = Common::TokenizeCommandLine(text, mode); tokens->HasToken(); tokens->Next()) {
    out.push_back(tokens->GetToken());
  }
  return out;
}

std::uint32_t TokenizeError(const wchar_t* text, int mode) {
  try {
    Tokenize(text, mode);
  } catch (const Error& error) {
    return Error::GetCode(error);
  }
  return 0;
}

struct TokenizeCase {
  const wchar_t* text;
  Tokens expected;
};

TEST(TokenizeCommandLine, WindowsRules) {
  const TokenizeCase cases[] = {
      {L"", {}},
      {L" \t  ", {}},
      {L"\t a  b\t", {L"a", L"b"}},
      {L"a\"b c\"d", {L"ab cd"}},
      {L"\"a\tb\"", {L"a\tb"}},
      {L"\"\"", {L""}},
      {L"\"\" \"\"", {L"", L""}},
      {L"\"a\"\"b\" c", {L"a\"b", L"c"}},
      {L"a\\b \\\\c\\", {L"a\\b", L"\\\\c\\"}},
      {L"\\\"a", {L"\"a"}},
      {L"\\\\\"a b\"", {L"\\a b"}},
      {L"\\\\\\\"a b", {L"\\\"a", L"b"}},
      {L"\\\\\\\\\"a b\"", {L"\\\\a b"}},
      {L"'a b'", {L"'a", L"b'"}},
      {L"x \"C:\\dir\\\\\"", {L"x", L"C:\\dir\\"}},
  };
  for (const TokenizeCase& c : cases) {
    EXPECT_EQ(Tokenize(c.text, 0), c.expected) << c.text;
  }
  // Unknown modes follow the Windows rules.
  EXPECT_EQ(Tokenize(L"'a b'", 7), (Tokens{L"'a", L"b'"}));
  EXPECT_EQ(TokenizeError(L"a \"b c", 0), Common::kCommandLineParseErrorCode);
}

TEST(TokenizeCommandLine, ShellRules) {
  const TokenizeCase cases[] = {
      {L"'a b' c", {L"a b", L"c"}},
      {L"'a\"b\\c'", {L"a\"b\\c"}},
      {L"\"a'b\"", {L"a'b"}},
      {L"a\\ b \\'c \\\\d \\\"", {L"a b", L"'c", L"\\d", L"\""}},
      {L"\"a\\\"b\\\\c\\d\"", {L"a\"b\\c\\d"}},
      {L"x'y'z", {L"xyz"}},
  };
  for (const TokenizeCase& c : cases) {
    EXPECT_EQ(Tokenize(c.text, 1), c.expected) << c.text;
  }
  EXPECT_EQ(TokenizeError(L"a\\", 1), Common::kCommandLineParseErrorCode);
  EXPECT_EQ(TokenizeError(L"'a", 1), Common::kCommandLineParseErrorCode);
}

TEST(TokenEnumerator, RefusesPastTheEnd) {
  auto tokens = Common::TokenizeCommandLine(L"", 0);
  EXPECT_FALSE(tokens->HasToken());
  try {
    tokens->GetToken();
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(Error::GetCode(error), Common::kNoDataErrorCode);
    EXPECT_EQ(Error::ToString(error), L"Failed to get data. No data is available.");
  }
  tokens = Common::TokenizeCommandLine(L"a", 0);
  tokens->Next();
  EXPECT_THROW(tokens->Next(), Error);
}

// Records tokens and separators in the order they come.
class Recorder final : public Core::TokenAnalyzer {
 public:
  void OnBegin() override { events.push_back(L"<"); }
  void OnSeparator(const WideString& separator) override { events.push_back(L"s:" + separator); }
  void OnToken(const WideString& token) override { events.push_back(L"t:" + token); }
  int OnEnd() override {
    events.push_back(L">");
    return 42;
  }
  Tokens events;
};

TEST(SplitTokens, SeparatorsAndEscapes) {
  struct Case {
    const wchar_t* text;
    std::set<WideString> separators;
    const wchar_t* escape;
    Tokens tokens;
  };
  const Case cases[] = {
      {L"a;b", {L";"}, L"", {L"a", L"b"}},
      {L"a;;b", {L";"}, L"", {L"a", L"", L"b"}},
      {L"a;", {L";"}, L"", {L"a", L""}},
      {L"", {L";"}, L"", {}},
      {L"a;;b;c", {L";", L";;"}, L"", {L"a", L"b", L"c"}},
      {L"a,b;c", {L";", L","}, L"", {L"a", L"b", L"c"}},
      {L"a\\;b", {L";"}, L"\\", {L"a\\;b"}},
      {L"a\\\\;b", {L";"}, L"\\", {L"a\\\\", L"b"}},
      {L"a;b", {L";"}, L"\\", {L"a", L"b"}},
      {L"", {L";"}, L"\\", {}},
      {L"a b", {}, L"", {L"a b"}},
  };
  for (const Case& c : cases) {
    Tokens tokens;
    Core::ExpressionWriter writer(tokens);
    EXPECT_EQ(Common::SplitTokens(c.text, {c.separators, c.escape}, writer), 0) << c.text;
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }

  Recorder recorder;
  EXPECT_EQ(Common::SplitTokens(L"a;;b", {{L";", L";;"}, L""}, recorder), 42);
  EXPECT_EQ(recorder.events, (Tokens{L"<", L"t:a", L"s:;;", L"t:b", L">"}));

  std::set<WideString> unique;
  Core::ExpressionWriter to_set(unique);
  std::list<WideString> listed;
  Core::ExpressionWriter to_list(listed);
  Common::SplitTokens(L"b;a;b", {{L";"}, L""}, to_set);
  Common::SplitTokens(L"b;a;b", {{L";"}, L""}, to_list);
  EXPECT_EQ(unique, (std::set<WideString>{L"a", L"b"}));
  EXPECT_EQ(listed.size(), 3u);

  Tokens none;
  Core::ExpressionWriter writer(none);
  try {
    Common::SplitTokens(L"a", {{L";", L""}, L""}, writer);
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(Error::GetCode(error), Common::kEmptyTokenErrorCode);
    EXPECT_EQ(Error::ToString(error), L"Empty tokens are not allowed.");
  }
  EXPECT_TRUE(none.empty());
}

}  // namespace
