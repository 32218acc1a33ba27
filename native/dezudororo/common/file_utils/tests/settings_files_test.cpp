// The settings library's members of the file utilities on real folders and files of the prefix; the links to
// files that Wine cannot make come from a scripted folder iterator.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "core/tests/win32_dir_test_support.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using dir_test::TempFolder;
using native_testing::Thrown;
using Calls = std::vector<std::pair<std::wstring, std::wstring>>;

// Exercises folder creation, folder listing and XML loading and saving on real files under a
// TempFolder, and reads each failure back from its error: code, text, path field, inner cause and
// recorded line. List gathers what the enumeration callback receives, so a test compares whole
// vectors of name and full path. SettingsListing builds a small tree; ScriptedListing extends it
// and replaces the opener of folder iterators, so that folders matched by g_scripts yield
// ScriptedEntry rows through ScriptedIterator. The script and its end code are globals, which
// TearDown resets for the next test.
std::wstring PathField(const Common::Error& error) {
  const Common::ErrorRecord* record = error.Record();
  const wchar_t* text = record != nullptr ? record->kind->GetWideTextField(record, "path") : nullptr;
  return text != nullptr ? text : L"<none>";
}

// Looks one level down: the code of the inner error, not of the error given. For a deeper cause,
// pass the inner error itself, as ABrokenListingIsAnInvalidFileObject does.
std::uint32_t CauseCode(const Common::Error& error) {
  return Common::Error::GetCode(Common::Error::GetInner(error));
}

// The folder as the file library names it: its long form.
std::wstring LongPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  // On success the length excludes the closing null, as the string constructor needs. A path that
  // does not exist gives 0 and so an empty string; callers pass existing paths whose long form
  // fits the buffer.
  const DWORD length = GetLongPathNameW(path.c_str(), buffer, MAX_PATH);
  return std::wstring(buffer, length);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Runs one enumeration to its end and returns the files in the order reported. The enumeration's
// own result goes to stopped, which stays untouched when the call throws.
Calls List(const std::wstring& path, bool recursive, bool follow_links, bool* stopped = nullptr) {
  Calls calls;
  const bool result = FileUtils::EnumerateFilesInDirectory(
      path,
      [&calls](const std::wstring& name, const std::wstring& full_path) {
        calls.emplace_back(name, full_path);
        // False asks for the next file; true would end the listing here.
        return false;
      },
      recursive, follow_links);
  if (stopped != nullptr) *stopped = result;
  return calls;
}

TEST(SettingsFolders, CreateMakesMissingParentsAndKeepsAnExistingFolder) {
  TempFolder temp;
  // None of the three levels exists yet, so one call has to make a, then b, then c.
  const std::wstring nested = temp.path + L"\\a\\b\\c";
  FileUtils::CreateDirectory(nested);
  EXPECT_TRUE(IsFolder(nested));
  // A file in the deepest folder shows that the second call neither fails nor replaces what is
  // there.
  temp.Write(L"a\\b\\c\\kept.txt", "x");
  FileUtils::CreateDirectory(nested);
  EXPECT_EQ(temp.Read(L"a\\b\\c\\kept.txt"), "x");

  // A file stands where a parent folder would have to be, so the failure does not depend on access
  // rights.
  const std::wstring under_file = temp.Write(L"file.txt", "x") + L"\\sub";
  const Common::Error error = Thrown([&] { FileUtils::CreateDirectory(under_file); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kCreateDirectoryCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Cannot create directory.");
  EXPECT_EQ(PathField(error), under_file);
  // Only a non-zero cause is asked for, since its value comes from the system's answer.
  EXPECT_NE(CauseCode(error), 0u);
  EXPECT_STREQ(error.Record()->location.function, "FileUtils::CreateDirectory");
  EXPECT_EQ(error.Record()->location.line, 427u);
}

// Gives each test a tree with two files at the top and one in sub, enough to tell a flat listing
// from a recursive one.
class SettingsListing : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.Write(L"a.txt", "a");
    temp_.Write(L"b.txt", "b");
    temp_.Folder(L"sub");
    temp_.Write(L"sub\\c.txt", "c");
    // Expected paths are built on the long form with a closing backslash, because the listing
    // reports long paths even when temp_.path is given in its short form.
    folder_ = LongPath(temp_.path) + L"\\";
  }
  TempFolder temp_;
  std::wstring folder_;
};

TEST_F(SettingsListing, PlainFilesOnceEachAndSubFoldersOnlyWhenRecursive) {
  Calls flat = List(temp_.path, false, false);
  // Real folders promise no order, so both sides are compared sorted. The flat result also shows
  // that sub itself is not reported as a file.
  std::sort(flat.begin(), flat.end());
  EXPECT_EQ(flat, (Calls{{L"a.txt", folder_ + L"a.txt"}, {L"b.txt", folder_ + L"b.txt"}}));

  Calls deep = List(temp_.path, true, false);
  std::sort(deep.begin(), deep.end());
  // The name stays the bare c.txt while the full path carries the sub-folder.
  EXPECT_EQ(deep, (Calls{{L"a.txt", folder_ + L"a.txt"},
                         {L"b.txt", folder_ + L"b.txt"},
                         {L"c.txt", folder_ + L"sub\\c.txt"}}));
}

TEST_F(SettingsListing, ATrueAnswerStopsAtOnce) {
  int calls = 0;
  const bool stopped = FileUtils::EnumerateFilesInDirectory(
      temp_.path, [&calls](const std::wstring&, const std::wstring&) { return ++calls == 1; }, true, true);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, 1);
  // Starts as true, so the false checked below must have been written by List.
  bool went_through = true;
  List(temp_.path, true, false, &went_through);
  EXPECT_FALSE(went_through);
}

TEST_F(SettingsListing, FailuresNameTheFolder) {
  const std::wstring missing = temp_.path + L"\\missing";
  Common::Error error = Thrown([&] { List(missing, false, false); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kEnumerateDirectoryCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Cannot enumerate directory.");
  // A search from the back limited to position 0 is a test for a prefix, so a closing separator
  // after the name is accepted. The long form is taken of the parent, as the missing folder has
  // none.
  EXPECT_EQ(PathField(error).rfind(LongPath(temp_.path) + L"\\missing", 0), 0u)
      << dir_test::Narrow(PathField(error));
  EXPECT_NE(CauseCode(error), 0u);
  EXPECT_EQ(error.Record()->location.line, 307u);

  // The callback's own failure is the listing's.
  error = Thrown([&] {
    FileUtils::EnumerateFilesInDirectory(
        temp_.path,
        [](const std::wstring&, const std::wstring&) -> bool {
          // This code must come back as the cause: the listing wraps the callback's error in its
          // own instead of letting it through bare.
          throw Common::MakeError(COMMON_ERROR_SITE, 0x1230001);
        },
        false, false);
  });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kEnumerateDirectoryCode);
  EXPECT_EQ(CauseCode(error), 0x1230001u);
}

// Another process that may rename or delete the folder (its handle asks for DELETE) does not keep it from
// being listed, nor its sub-folders, whose lookup lists it.
TEST_F(SettingsListing, AFolderThatOthersMayDeleteIsListed) {
  HANDLE handle =
      CreateFileW(temp_.path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Three files: a.txt and b.txt at the top and c.txt in sub.
  EXPECT_EQ(List(temp_.path, true, false).size(), 3u);
  CloseHandle(handle);
}

// Entries a test scripts for one folder, standing in for the folder's own listing.
struct ScriptedEntry {
  std::wstring name;
  // One of the kind_ values, returned unchanged as the entry's type.
  std::uint32_t kind;
  // Empty stands for an entry without a target, which the iterator reports as a null pointer.
  std::wstring target;
};

// Walks a fixed list and signals its end the way the listing expects it, as an error held by the
// iterator. The name, type and target index the list directly, so they may be asked for only while
// no end error has been assigned.
class ScriptedIterator final : public i_dir::iterator {
 public:
  ScriptedIterator(std::vector<ScriptedEntry> entries, std::uint32_t end_code)
      : entries_(std::move(entries)), end_code_(end_code) {
    // Needed for an empty list, which is at its end before the first Next.
    Settle();
  }
  void Next() override {
    ++at_;
    Settle();
  }
  file_identifier* GetIdentifier() override { return nullptr; }
  const Common::WideChar* GetName() override { return entries_[at_].name.c_str(); }
  std::uint64_t GetSize() override { return 0; }
  std::uint32_t GetType() override { return entries_[at_].kind; }
  const Common::WideChar* GetLinkTarget() override {
    return entries_[at_].target.empty() ? nullptr : entries_[at_].target.c_str();
  }

 private:
  void Settle() {
    // With the end-of-file code the listing ends normally; with another code the same step plays a
    // read that fails after the last entry.
    if (at_ >= entries_.size()) AssignError(Common::MakeError(COMMON_ERROR_SITE, end_code_));
  }
  std::vector<ScriptedEntry> entries_;
  std::size_t at_ = 0;
  std::uint32_t end_code_;
};

// Folders whose full path ends with a key list their scripted entries; the others their own.
std::map<std::wstring, std::vector<ScriptedEntry>> g_scripts;
// Handed to each scripted iterator as it is opened, so a test that wants a broken listing sets it
// before calling List.
std::uint32_t g_end_code = Common::kEndOfFileErrorCode;

// Stands in for the library's opener. The first key in map order that ends the path wins, and a
// folder without a match gets its real iterator, so scripted and real folders can mix in one walk.
i_dir::iterator* OpenScripted(rio_dir& folder) {
  const std::wstring path = folder.GetPath();
  for (const auto& [suffix, entries] : g_scripts) {
    // The length test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the key.
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // The iterator takes its own copy of the entries, so it does not depend on g_scripts
      // afterwards.
      return new ScriptedIterator(entries, g_end_code);
    }
  }
  return folder.GetIterator();
}

// Adds a real file and a real folder for links to point at, and routes the opening of iterators
// through OpenScripted.
class ScriptedListing : public SettingsListing {
 protected:
  void SetUp() override {
    SettingsListing::SetUp();
    temp_.Folder(L"elsewhere");
    temp_.Write(L"elsewhere\\Target.txt", "t");
    temp_.Folder(L"elsewhere\\folder");
    // The expected path of a followed link: the long form of the target, although the scripts
    // spell it with temp_.path.
    target_ = folder_ + L"elsewhere\\Target.txt";
  }
  // The globals outlive the fixture; entries left behind would be listed in later tests whose
  // folders have the same endings.
  void TearDown() override {
    g_scripts.clear();
    g_end_code = Common::kEndOfFileErrorCode;
  }
  // Held as a member so that the replacement is in place for the whole life of the fixture.
  native_testing::Override<FileUtils::detail::FolderIteratorOpener> opener_{
      FileUtils::detail::g_folder_iterator_calls.open_folder_iterator, OpenScripted};
  std::wstring target_;
};

TEST_F(ScriptedListing, LinksAtTheTopAreReportedByTheirTargetAndNeverBelowIt) {
  // One row for each way a link can turn out. With links followed, only link.txt leads to a file;
  // a missing target, a target that is a folder and an absent target drop the entry, and the
  // folder link and the junction are not entered.
  g_scripts[L"\\links\\"] = {{L"a.txt", kind_file, L""},
                             {L"link.txt", kind_symlink_file, temp_.path + L"\\elsewhere\\Target.txt"},
                             {L"dangling.txt", kind_symlink_file, temp_.path + L"\\elsewhere\\missing.txt"},
                             {L"to_folder.txt", kind_symlink_file, temp_.path + L"\\elsewhere\\folder"},
                             {L"no_target.txt", kind_symlink_file, L""},
                             {L"folder_link", kind_symlink_dir, temp_.path + L"\\elsewhere"},
                             {L"junction", kind_mount_point, temp_.path + L"\\elsewhere"},
                             {L"sub", kind_directory, L""}};
  // inner.txt points at the same good target as link.txt, so its absence from the results can only
  // come from its depth.
  g_scripts[L"\\links\\sub\\"] = {{L"inner.txt", kind_symlink_file, temp_.path + L"\\elsewhere\\Target.txt"},
                                  {L"d.txt", kind_file, L""}};
  // The folders must exist on disk: the opener receives a folder object, and only the entries are
  // scripted.
  temp_.Folder(L"links");
  temp_.Folder(L"links\\sub");
  const std::wstring links = folder_ + L"links\\";

  // No sorting is needed, since the script fixes the order. link.txt appears as Target.txt, with
  // both name and path taken from the target.
  EXPECT_EQ(List(temp_.path + L"\\links", false, true),
            (Calls{{L"a.txt", links + L"a.txt"}, {L"Target.txt", target_}}));
  // Recursion adds d.txt from sub, but not the link beside it.
  EXPECT_EQ(
      List(temp_.path + L"\\links", true, true),
      (Calls{{L"a.txt", links + L"a.txt"}, {L"Target.txt", target_}, {L"d.txt", links + L"sub\\d.txt"}}));
  // With following switched off even link.txt is left out, not reported under its own name.
  EXPECT_EQ(List(temp_.path + L"\\links", true, false),
            (Calls{{L"a.txt", links + L"a.txt"}, {L"d.txt", links + L"sub\\d.txt"}}));
}

TEST_F(ScriptedListing, ABrokenListingIsAnInvalidFileObject) {
  g_scripts[L"\\broken\\"] = {{L"a.txt", kind_file, L""}};
  // The iterator yields a.txt and then holds a read error where the end-of-file code would stand.
  g_end_code = Common::kFileReadErrorCode;
  temp_.Folder(L"broken");
  Calls calls;
  const Common::Error error = Thrown([&] { calls = List(temp_.path + L"\\broken", false, false); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kEnumerateDirectoryCode);
  // Three errors are nested: the enumeration failure holds the invalid file object, which holds
  // the read error.
  const Common::Error invalid = Common::Error::GetInner(error);
  EXPECT_EQ(Common::Error::GetCode(invalid), Common::kInvalidFileObjectErrorCode);
  EXPECT_EQ(Common::Error::ToString(invalid), L"Invalid file object.");
  EXPECT_EQ(invalid.Record()->location.line, 246u);
  EXPECT_EQ(CauseCode(invalid), Common::kFileReadErrorCode);
}

// The error must hold a record, unlike for PathField, which also accepts one without.
std::uint64_t NumberField(const Common::Error& error, const char* name) {
  return error.Record()->kind->GetNumberField(error.Record(), name);
}

TEST(SettingsXmlFiles, LoadReadsADocumentAndNamesWhereOneBreaks) {
  TempFolder temp;
  const std::wstring good = temp.Write(L"good.xml", "<config>\n  <a>1</a>\n</config>\n");
  const std::unique_ptr<xml_parser::tag> root = FileUtils::LoadXmlFile(good);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name, "config");
  EXPECT_EQ(root->FindChild("a")->texts[0], L"1");

  const std::wstring broken = temp.Write(L"broken.xml", "<config>\n  <a>1</a>\n  <b>2</c>\n</config>\n");
  Common::Error error = Thrown([&] { FileUtils::LoadXmlFile(broken); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kLoadXmlFileCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Cannot load XML file.");
  EXPECT_EQ(PathField(error), LongPath(broken));
  // 45 is the number written into the error site in LoadXmlFile, not a position the compiler
  // counts, so it stays the same when code there moves.
  EXPECT_EQ(error.Record()->location.line, 45u);
  const Common::Error parse = Common::Error::GetInner(error);
  EXPECT_EQ(Common::Error::GetCode(parse), xml_parser::kParseErrorCode);
  EXPECT_EQ(NumberField(parse, "line"), 3u);
  EXPECT_GT(NumberField(parse, "column"), 1u);

  error = Thrown([&] { FileUtils::LoadXmlFile(temp.path + L"\\missing.xml"); });
  // Opening fails before any parsing, so the error carries the opener's code and not
  // kLoadXmlFileCode.
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kOpenFileCode);
}

TEST(SettingsXmlFiles, SaveReplacesTheFileAndAStaleTemporaryOne) {
  TempFolder temp;
  const std::wstring path = temp.Write(L"s.xml", "<old/>");
  // Far longer than the new document: if the old content were not cut off, the remaining x
  // characters would follow the root and the load below would fail.
  temp.Write(L"s.xml.tmp", std::string(5000, 'x'));
  xml_parser::tag root("config");
  root.GetOrAddChild("a")->SetValue(L"1");
  FileUtils::SaveXmlFile(path, root, 0);
  // The temporary file is gone because the rename moved it over s.xml.
  EXPECT_EQ(GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  const std::unique_ptr<xml_parser::tag> back = FileUtils::LoadXmlFile(path);
  EXPECT_EQ(back->name, "config");
  EXPECT_EQ(back->FindChild("a")->texts[0], L"1");
  // Nine bytes: three of the UTF-8 byte order mark and six of the start of the XML declaration.
  EXPECT_EQ(temp.Read(L"s.xml").substr(0, 9), "\xEF\xBB\xBF<?xml ");

  // The path already holds a document, so this also checks that the old root and its child are
  // replaced.
  FileUtils::CreateEmptyXmlFile(path, "empty", 0);
  const std::unique_ptr<xml_parser::tag> empty = FileUtils::LoadXmlFile(path);
  EXPECT_EQ(empty->name, "empty");
  EXPECT_TRUE(empty->children.empty());
}

TEST(SettingsXmlFiles, AFolderInTheTemporaryFilesPlaceLeavesTheOldFile) {
  TempFolder temp;
  const std::wstring path = temp.Write(L"s.xml", "<old/>");
  // A folder with the temporary file's name makes CreateFileIO fail, which is before anything is
  // written or renamed; s.xml therefore keeps its content.
  temp.Folder(L"s.xml.tmp");
  const xml_parser::tag root("new");
  const Common::Error error = Thrown([&] { FileUtils::SaveXmlFile(path, root, 0); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kCreateFileCode);
  // The path named is that of the temporary file, since that is the one that could not be created.
  EXPECT_EQ(PathField(error), LongPath(temp.path) + L"\\s.xml.tmp");
  EXPECT_STREQ(error.Record()->location.function, "FileUtils::CreateFileIO");
  EXPECT_EQ(error.Record()->location.line, 76u);
  EXPECT_EQ(temp.Read(L"s.xml"), "<old/>");
}

TEST(SettingsXmlFiles, ARenameThatFailsNamesItsTarget) {
  TempFolder temp;
  const std::wstring target = temp.path + L"\\no\\such\\place.xml";
  const Common::Error error =
      Thrown([&] { FileUtils::Detail::RenameFile(temp.Write(L"from.xml", "<a/>"), target); });
  EXPECT_EQ(Common::Error::GetCode(error), FileUtils::kSaveXmlFileCode);
  EXPECT_EQ(PathField(error), target);
  EXPECT_NE(CauseCode(error), 0u);  // the library's code for the system's answer
  EXPECT_EQ(error.Record()->location.line, 29u);
  // A failed rename must leave the source where it was.
  EXPECT_TRUE(FileUtils::FileExist(temp.path + L"\\from.xml"));
}

TEST(SettingsXmlFiles, ParentFolder) {
  EXPECT_EQ(FileUtils::GetParentFolder(L"C:\\a\\b.xml"), L"C:\\a");
  // Without a separator the input comes back unchanged, not as an empty string.
  EXPECT_EQ(FileUtils::GetParentFolder(L"b.xml"), L"b.xml");
}

}  // namespace
