// The override store and the multi-file store on real files and folders of the prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "common/error.h"
#include "core/tests/win32_dir_test_support.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "settings/accessor/multi_file_config_accessor.h"
#include "settings/accessor/override_config_accessor.h"
#include "settings/xml/xml_file.h"
#include "testing/thrown.h"

namespace {

using dir_test::Narrow;
using dir_test::TempFolder;
using native_testing::Thrown;

std::string Text(const Common::Error& error) {
  return Narrow(Common::Error::ToString(error));
}

std::wstring Read(Settings::Accessor& store, const std::string& path, Common::Error& error) {
  std::wstring value = L"<untouched>";
  error = store.GetString(path, value);
  return value;
}

TEST(OverrideStore, AMissingFileIsMadeWithItsFolderAndAnEmptyRoot) {
  TempFolder temp;
  const std::wstring path = temp.path + L"\\new\\deeper\\override.xml";
  Settings::OverrideConfigAccessor store(path, "config");
  const Core::Xml::ReadOnlyFile file(path);
  EXPECT_EQ(file.GetRootAccessor().Name(), "config");
  EXPECT_TRUE(file.GetRootAccessor().Element()->children.empty());

  for (const char* missing : {"a", "a/b", ""}) {
    Common::Error error;
    EXPECT_EQ(Read(store, missing, error), L"<untouched>");
    EXPECT_EQ(Common::Error::GetCode(error), Settings::kOverrideTagpathNotFoundCode);
    EXPECT_EQ(Text(error), std::string("Tagpath '") + missing + "' not found in override config.");
    EXPECT_EQ(error.Record()->location.line, 70u);
    const Common::Error cause = Common::Error::GetInner(error);
    EXPECT_EQ(Common::Error::GetCode(cause), Core::Xml::kTagNotFoundCode);
  }
  Common::Error error;
  Read(store, "a/b", error);
  EXPECT_EQ(Text(Common::Error::GetInner(error)), "Cannot find tag 'a'.");
}

// A path without a folder names a file of the current folder, and no folder is made for it.
TEST(OverrideStore, APathWithoutAFolderIsAFileOfTheCurrentFolder) {
  const std::wstring name = L"override_" + std::to_wstring(GetCurrentProcessId()) + L".xml";
  {
    Settings::OverrideConfigAccessor store(name, "config");
    EXPECT_FALSE(store.SetString("a", L"1"));
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  DeleteFileW(name.c_str());
}

TEST(OverrideStore, WritesMakeTheMissingElementsAndLandInTheFile) {
  TempFolder temp;
  const std::wstring path = temp.path + L"\\override.xml";
  {
    Settings::OverrideConfigAccessor store(path, "config");
    EXPECT_FALSE(store.SetString("a/b", L"one"));
    EXPECT_FALSE(store.SetString("a/c", L"two"));
    EXPECT_FALSE(store.SetString("a/b", L"three"));
    Common::Error error;
    EXPECT_EQ(Read(store, "a/b", error), L"three");
    EXPECT_FALSE(error);
  }
  const Core::Xml::ReadOnlyFile file(path);
  const Core::Xml::ConstAccessor a = file.GetRootAccessor()["a"];
  EXPECT_EQ(a.Element()->children.size(), 2u);
  EXPECT_EQ(a["b"].GetStringValue(), L"three");
  EXPECT_EQ(a["c"].GetStringValue(), L"two");
  Settings::OverrideConfigAccessor again(path, "config");
  Common::Error error;
  EXPECT_EQ(Read(again, "a/c", error), L"two");
}

TEST(OverrideStore, AnExistingFileIsUsedAsItStands) {
  TempFolder temp;
  const std::wstring path = temp.Write(L"override.xml", "<other><a>front<b>inner</b>back</a></other>");
  Settings::OverrideConfigAccessor store(path, "config");
  Common::Error error;
  EXPECT_EQ(Read(store, "a", error), L"front");
  EXPECT_EQ(Read(store, "a/b", error), L"inner");
  EXPECT_FALSE(store.SetString("a", L"changed"));
  EXPECT_EQ(Read(store, "a", error), L"changed");
  // The indented file gives the text a space where it meets the child.
  const Core::Xml::ReadOnlyFile file(path);
  EXPECT_EQ(file.GetRootAccessor().Name(), "other");
  EXPECT_EQ(file.GetRootAccessor()["a"].GetStringValue(), L"changed ");
  EXPECT_EQ(file.GetRootAccessor()["a"]["b"].GetStringValue(), L"inner");

  const std::wstring broken = temp.Write(L"broken.xml", "<config>");
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { Settings::OverrideConfigAccessor(broken, "config"); })),
            FileUtils::kLoadXmlFileCode);
  const std::wstring under_file = temp.Write(L"file", "x") + L"\\override.xml";
  EXPECT_NE(Common::Error::GetCode(Thrown([&] { Settings::OverrideConfigAccessor(under_file, "config"); })),
            0u);
}

TEST(OverrideStore, AFailedSaveLeavesFileAndTreeAsTheyWere) {
  TempFolder temp;
  const std::wstring path = temp.Write(L"override.xml", "<config><a>old</a></config>");
  Settings::OverrideConfigAccessor store(path, "config");
  const std::wstring obstacle = temp.Folder(L"override.xml.tmp");
  for (const auto& [write_path, before] :
       {std::pair<std::string, std::wstring>{"a", L"old"}, {"n/m", L"<untouched>"}}) {
    const Common::Error failed = store.SetString(write_path, L"new");
    EXPECT_EQ(Common::Error::GetCode(failed), FileUtils::kCreateFileCode) << write_path;
    Common::Error error;
    EXPECT_EQ(Read(store, write_path, error), before) << write_path;
  }
  EXPECT_EQ(temp.Read(L"override.xml"), "<config><a>old</a></config>");
  RemoveDirectoryW(obstacle.c_str());
  EXPECT_FALSE(store.SetString("n/m", L"new"));
  const Core::Xml::ReadOnlyFile file(path);
  EXPECT_EQ(file.GetRootAccessor()["n"]["m"].GetStringValue(), L"new");
  EXPECT_EQ(file.GetRootAccessor()["a"].GetStringValue(), L"old");
  EXPECT_EQ(file.GetRootAccessor().Element()->children.size(), 2u);
}

TEST(OverrideStore, WritesToAPathWithAnEmptyPartAreRefused) {
  TempFolder temp;
  const std::wstring path = temp.Write(L"override.xml", "<config><a>1</a></config>");
  Settings::OverrideConfigAccessor store(path, "config");
  for (const char* wrong : {"a//b", "a/", "/a", ""}) {
    const Common::Error error = store.SetString(wrong, L"x");
    EXPECT_EQ(Common::Error::GetCode(error), Settings::kTagpathWrongCode) << wrong;
    EXPECT_EQ(Text(error), std::string("Tagpath '") + wrong + "' is wrong.");
  }
  EXPECT_EQ(temp.Read(L"override.xml"), "<config><a>1</a></config>");
  Common::Error error;
  Read(store, "a/", error);
  EXPECT_EQ(Common::Error::GetCode(error), Settings::kOverrideTagpathNotFoundCode);
}

class MultiFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = temp_.Folder(L"first");
    second_ = temp_.Folder(L"second");
    temp_.Write(L"first\\a.conf", "<config><x>first a</x><only>1</only></config>");
    temp_.Write(L"second\\b.conf", "<config><x>second b<y>inner</y>tail</x></config>");
    temp_.Write(L"second\\c.conf", "<other><x>wrong root</x></other>");
  }
  TempFolder temp_;
  std::wstring first_, second_;
};

TEST_F(MultiFileStore, TheLaterFolderWinsAndEnumerationKeepsFolderOrder) {
  Settings::MultiFileConfigAccessor store({first_, second_}, {".conf", "config"});
  Common::Error error;
  EXPECT_EQ(Read(store, "x", error), L"second b");
  EXPECT_FALSE(error);
  EXPECT_EQ(Read(store, "only", error), L"1");
  struct Names final : Core::Xml::TagProcessor {
    void Process(Core::Xml::ConstAccessor element) override { texts.push_back(element.GetStringValue()); }
    std::vector<std::wstring> texts;
  } names;
  store.Enumerate("x", names);
  EXPECT_EQ(names.texts, (std::vector<std::wstring>{L"first a", L"second b"}));

  EXPECT_EQ(Read(store, "x/z", error), L"<untouched>");
  EXPECT_EQ(Common::Error::GetCode(error), Settings::kMultiFileTagpathNotFoundCode);
  EXPECT_EQ(Text(error), "Tagpath 'x/z' not found in multifile config.");
  EXPECT_EQ(error.Record()->location.line, 104u);

  EXPECT_EQ(Common::Error::GetCode(Thrown([&] {
              Settings::MultiFileConfigAccessor({first_, temp_.path + L"\\none"}, {".conf", ""});
            })),
            FileUtils::kEnumerateDirectoryCode);
}

TEST_F(MultiFileStore, WritesChangeTheFirstFolderThatMatchesAndCreateNothing) {
  Settings::MultiFileConfigAccessor store({first_, second_}, {".conf", "config"});
  EXPECT_FALSE(store.SetString("x", L"written"));
  EXPECT_EQ(Core::Xml::ReadOnlyFile(first_ + L"\\a.conf").GetRootAccessor()["x"].GetStringValue(),
            L"written");
  EXPECT_EQ(temp_.Read(L"second\\b.conf"), "<config><x>second b<y>inner</y>tail</x></config>");
  Common::Error error;
  EXPECT_EQ(Read(store, "x", error), L"second b");

  error = store.SetString("new/path", L"v");
  EXPECT_EQ(Common::Error::GetCode(error), Settings::kMultiFileTagpathNotFoundCode);
  EXPECT_EQ(error.Record()->location.line, 120u);
  EXPECT_EQ(Read(store, "new/path", error), L"<untouched>");
}

}  // namespace
