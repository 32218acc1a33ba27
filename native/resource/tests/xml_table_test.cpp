// XML string tables: strings and common strings, duplicates, the two assertions (logged to the file that the
// test's environment names), reloads after a switch with the old strings kept, and tables that give none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/resource/xml_table.h"
#include "resource/tests/resource_test_support.h"

namespace {

constexpr char kTextAssertion[] =
    "Assertion failed: (*iter)->Text.size() == 1, file core\\common\\resource\\xml_resource_dynamic_impl, line 67";
constexpr char kNotFoundAssertion[] =
    "Assertion failed: false, file core\\common\\resource\\xml_resource_dynamic_impl, line 74";

// The reporter reads its mode once, at the first report: the assertions go to a log file of this process.
const std::string g_assert_log = [] {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  const std::string log = std::string(folder) + "resource_test_asserts_" + std::to_string(GetCurrentProcessId()) +
                          ".log";
  DeleteFileA(log.c_str());
  _putenv_s("QUENLOR_SAFE_ASSERT", "log");
  _putenv_s("QUENLOR_SAFE_ASSERT_LOGFILE", log.c_str());
  return log;
}();

// Counts the log's lines with that text.
std::size_t Logged(const char* text) {
  std::ifstream in(g_assert_log);
  std::string line;
  std::size_t count = 0;
  while (std::getline(in, line)) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

class StringTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_);
    resource_test::SetProcessLanguages({"en"});
  }
  void TearDown() override { ResourceApi::CloseModule(module_); }

  ResourceApi::ModuleHandle* module_ = ResourceApi::OpenModule(resource_test::Fixture("main.zip").c_str());
};

TEST_F(StringTables, StringsAndCommonStrings) {
  ResourceApi::XmlHandle* table = ResourceApi::OpenXml(module_, "resource.xml");
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(ResourceApi::GetXmlCommonString(table, "title"), L"Setup");
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "title"), L"Welcome");
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "twice"), L"first");
  const std::size_t text_before = Logged(kTextAssertion);
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "blank"), L"");
  EXPECT_EQ(Logged(kTextAssertion), text_before);
  // The element with a child: reported whenever a search passes it, its first text on a match.
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "mixed"), L"before");
  EXPECT_EQ(Logged(kTextAssertion), text_before + 1);
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "last"), L"Last");
  EXPECT_EQ(Logged(kTextAssertion), text_before + 2);
  const std::size_t missing_before = Logged(kNotFoundAssertion);
  EXPECT_EQ(ResourceApi::GetXmlString(table, "product"), nullptr);
  EXPECT_EQ(Logged(kNotFoundAssertion), missing_before + 1);
  EXPECT_EQ(ResourceApi::GetXmlCommonString(table, "missing"), nullptr);
  EXPECT_EQ(ResourceApi::GetXmlCommonString(table, "Title"), nullptr);
  EXPECT_EQ(Logged(kNotFoundAssertion), missing_before + 1);
  EXPECT_EQ(ResourceApi::GetXmlString(table, nullptr), nullptr);
  EXPECT_EQ(ResourceApi::GetXmlString(nullptr, "title"), nullptr);
  EXPECT_EQ(ResourceApi::GetXmlCommonString(nullptr, "title"), nullptr);
  ResourceApi::CloseXml(table);
  ResourceApi::CloseXml(nullptr);
}

TEST_F(StringTables, ASwitchReloadsAndEarlierStringsStay) {
  ResourceApi::XmlHandle* table = ResourceApi::OpenXml(module_, "resource.xml");
  ASSERT_NE(table, nullptr);
  const std::uint32_t generation = ResourceApi::LanguageGeneration.load();
  EXPECT_NE(generation, 0u);
  const wchar_t* welcome = ResourceApi::GetXmlString(table, "title");
  const wchar_t* setup = ResourceApi::GetXmlCommonString(table, "title");
  ASSERT_TRUE(ResourceApi::SwitchLanguage("ru"));
  EXPECT_EQ(ResourceApi::LanguageGeneration.load(), generation + 1);
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "title"), L"\u0414\u043e\u0431\u0440\u043e \u043f\u043e\u0436\u0430"
                                                          L"\u043b\u043e\u0432\u0430\u0442\u044c");
  EXPECT_STREQ(ResourceApi::GetXmlCommonString(table, "title"), L"\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430");
  EXPECT_STREQ(welcome, L"Welcome");
  EXPECT_STREQ(setup, L"Setup");
  // The same only tag again is no switch: nothing is loaded.
  ASSERT_TRUE(ResourceApi::SwitchLanguage("ru"));
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "title"), L"\u0414\u043e\u0431\u0440\u043e \u043f\u043e\u0436\u0430"
                                                          L"\u043b\u043e\u0432\u0430\u0442\u044c");
  EXPECT_EQ(table->documents.size(), 2u);
  // A language without the table: the root's again.
  ASSERT_TRUE(ResourceApi::SwitchLanguage("de"));
  EXPECT_STREQ(ResourceApi::GetXmlString(table, "title"), L"Welcome");
  EXPECT_EQ(table->documents.size(), 3u);
  ResourceApi::CloseXml(table);
}

TEST_F(StringTables, TablesWithoutADocumentGiveNull) {
  resource_test::SetProcessLanguages({"de", "en"});
  EXPECT_EQ(ResourceApi::OpenXml(module_, "ruonly.xml"), nullptr);
  EXPECT_EQ(ResourceApi::OpenXml(module_, "truncated.xml"), nullptr);
  EXPECT_EQ(ResourceApi::OpenXml(module_, "missing.xml"), nullptr);
  EXPECT_EQ(ResourceApi::OpenXml(module_, "settings.msg"), nullptr);
  EXPECT_EQ(ResourceApi::OpenXml(module_, nullptr), nullptr);
  EXPECT_EQ(ResourceApi::OpenXml(nullptr, "resource.xml"), nullptr);
  resource_test::SetProcessLanguages({"ru"});
  ResourceApi::XmlHandle* table = ResourceApi::OpenXml(module_, "ruonly.xml");
  ASSERT_NE(table, nullptr);
  // After a switch that finds no table, lookups give null until one brings it back.
  ASSERT_TRUE(ResourceApi::SwitchLanguage("de"));
  EXPECT_EQ(ResourceApi::GetXmlString(table, "title"), nullptr);
  EXPECT_EQ(ResourceApi::GetXmlCommonString(table, "title"), nullptr);
  ASSERT_TRUE(ResourceApi::SwitchLanguage("ru"));
  EXPECT_NE(ResourceApi::GetXmlString(table, "title"), nullptr);
  ResourceApi::CloseXml(table);
}

}  // namespace
