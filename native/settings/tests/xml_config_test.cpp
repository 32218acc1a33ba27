// Element accessors, XML files and folders of configuration files on real files of the prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/error.h"
#include "core/tests/win32_dir_test_support.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "settings/xml/multi_file_config.h"
#include "settings/xml/xml_file.h"
#include "testing/thrown.h"

namespace {

using dir_test::TempFolder;
using native_testing::Thrown;

TEST(XmlAccessor, LookupsFailAtTheFirstMissingStepWithItsName) {
  TempFolder temp;
  const Core::Xml::ReadOnlyFile file(
      temp.Write(L"a.xml", "<config><server>front<port>80</port>back</server><empty/></config>"));
  const Core::Xml::ConstAccessor root = file.GetRootAccessor();
  EXPECT_EQ(root.Name(), "config");
  EXPECT_EQ(root["server"]["port"].GetStringValue(), L"80");
  EXPECT_EQ(root["server"].GetStringValue(), L"front");  // the text before the first child
  EXPECT_EQ(root["empty"].GetStringValue(), L"");
  const Core::Xml::ConstAccessor missing = root["client"];
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.Name(), "client");

  struct Case {
    std::function<void()> call;
    const char* function;
    std::uint32_t line;
  };
  for (const Case& c :
       {Case{[&] { missing["port"]; }, "Core::Xml::ConstAccessor::operator []", 109},
        Case{[&] { missing.GetStringValue(); }, "Core::Xml::ConstAccessor::GetStringValue", 77}}) {
    const Common::Error error = Thrown(c.call);
    EXPECT_EQ(Common::Error::GetCode(error), Core::Xml::kTagNotFoundCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Cannot find tag 'client'.");
    EXPECT_STREQ(error.Record()->location.function, c.function);
    EXPECT_STREQ(error.Record()->location.file, "dezudororo/common/xml/xml_accessor");
    EXPECT_EQ(error.Record()->location.line, c.line);
  }
}

TEST(XmlFile, SaveWritesTheChangedTreeBack) {
  TempFolder temp;
  const std::wstring path = temp.Write(L"a.xml", "<config><a>1</a></config>");
  {
    Core::Xml::File file(path);
    file.GetRoot().Element()->GetOrAddChild("b")->SetValue(L"2");
    file.Save(0);
  }
  const Core::Xml::ReadOnlyFile back(path);
  EXPECT_EQ(back.GetRootAccessor()["a"].GetStringValue(), L"1");
  EXPECT_EQ(back.GetRootAccessor()["b"].GetStringValue(), L"2");
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { Core::Xml::File missing(temp.path + L"\\none.xml"); })),
            FileUtils::kOpenFileCode);
}

// Collects what the traces hand on.
struct TraceCapture final : Common::TraceSink {
  TraceCapture() { Common::SetTraceSink(this); }
  ~TraceCapture() override { Common::SetTraceSink(nullptr); }
  void Message(void*, int, std::uint32_t, std::uint32_t, const Common::WideChar*) override {}
  void Failure(void*, int level, const Common::Error& error) override {
    failures.emplace_back(level, Common::Error::GetCode(error));
  }
  std::vector<std::pair<int, std::uint32_t>> failures;
};

std::vector<std::wstring> EntryNames(const Core::Xml::MultiFileConfig& config) {
  std::vector<std::wstring> names;
  for (const auto& entry : config.Entries()) names.push_back(entry.path.substr(entry.path.rfind(L'\\') + 1));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MultiFileConfig, FilesPassBySuffixAndRootName) {
  TempFolder temp;
  temp.Write(L"a.conf", "<config/>");
  temp.Write(L"b.conf", "<config/>");
  temp.Write(L".conf", "<config/>");
  temp.Write(L"c.CONF", "<config/>");
  temp.Write(L"d.txt", "<config/>");
  temp.Write(L"e.conf", "<config><open></config>");
  temp.Write(L"f.conf", "<other/>");
  temp.Folder(L"g.conf");
  struct Case {
    Core::Xml::MultiFileConfig::Filter filter;
    std::vector<std::wstring> names;
  };
  for (const Case& c :
       {Case{{".conf", ""}, {L"a.conf", L"b.conf", L"f.conf"}},
        Case{{".conf", "config"}, {L"a.conf", L"b.conf"}}, Case{{"", ""}, {}}, Case{{"a.conf", ""}, {}}}) {
    TraceCapture traces;
    const Core::Xml::MultiFileConfig config(temp.path, c.filter);
    EXPECT_EQ(EntryNames(config), c.names) << c.filter.first << " " << c.filter.second;
    if (c.filter.first == ".conf") {
      EXPECT_EQ(traces.failures,
                (std::vector<std::pair<int, std::uint32_t>>{{4, FileUtils::kLoadXmlFileCode}}));
    }
  }
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] {
              Core::Xml::MultiFileConfig(temp.path + L"\\none", {".conf", ""});
            })),
            FileUtils::kEnumerateDirectoryCode);
}

struct Texts final : Core::Xml::TagProcessor {
  void Process(Core::Xml::ConstAccessor element) override {
    texts.push_back(element.Name() + "=" + dir_test::Narrow(element.GetStringValue()));
  }
  std::vector<std::string> texts;
};

TEST(MultiFileConfig, PathsSelectChildrenBelowEveryRoot) {
  TempFolder temp;
  temp.Write(L"1.conf", "<config><x><y>1</y><y>2</y></x><x><y>3</y></x><y>no</y></config>");
  temp.Write(L"2.conf", "<config><x><y>4</y><z><y>no</y></z></x><config><x><y>5</y></x></config></config>");
  const Core::Xml::MultiFileConfig config(temp.path, {".conf", ""});
  ASSERT_EQ(config.Entries().size(), 2u);
  struct Case {
    const char* path;
    std::vector<std::string> texts;
  };
  for (const Case& c : {Case{"x/y", {"y=1", "y=2", "y=3", "y=4"}}, Case{"config/x/y", {"y=5"}},
                        Case{"x", {"x=", "x=", "x="}}, Case{"x//y", {}}, Case{"", {}}, Case{"x/y/", {}}}) {
    Texts texts;
    config.Enumerate(c.path, texts);
    std::vector<std::string> got = texts.texts;
    std::sort(got.begin(), got.end());  // the files come in the listing's order
    EXPECT_EQ(got, c.texts) << c.path;
  }
}

struct SetAll final : Core::Xml::Processor {
  void Process(Core::Xml::Accessor element) override { element.SetStringValue(L"new"); }
};

TEST(MultiFileConfig, ModifyRewritesExactlyTheFilesThatMatched) {
  TempFolder temp;
  const std::string untouched = "<config>\r\n  <!-- kept -->\r\n  <a>1</a>\r\n</config>\r\n";
  temp.Write(L"match.conf", "<config><!-- gone --><x><y>1</y></x></config>");
  temp.Write(L"other.conf", untouched);
  Core::Xml::MultiFileConfig config(temp.path, {".conf", ""});
  SetAll set;
  config.Modify("x/y", set);
  EXPECT_EQ(temp.Read(L"other.conf"), untouched);
  const std::string rewritten = temp.Read(L"match.conf");
  EXPECT_EQ(rewritten.find("gone"), std::string::npos);
  EXPECT_EQ(Core::Xml::ReadOnlyFile(temp.path + L"\\match.conf").GetRootAccessor()["x"]["y"].GetStringValue(),
            L"new");
}

}  // namespace
