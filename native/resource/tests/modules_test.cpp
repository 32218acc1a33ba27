// Resource modules and their files: the archive beside or inside a program, files by language, reads, errors
// and blocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/error_binary.h"
#include "common/resource/modules.h"
#include "resource/tests/resource_test_support.h"

namespace {

using resource_test::Fixture;

// Lets unique_ptr own a handle, so a failed assertion that leaves the test early still closes it.
// unique_ptr does not call the deleter for null.
struct ModuleCloser {
  void operator()(ResourceApi::ModuleHandle* module) const { ResourceApi::CloseModule(module); }
};
struct FileCloser {
  void operator()(ResourceApi::FileHandle* file) const { ResourceApi::CloseFile(file); }
};
using Module = std::unique_ptr<ResourceApi::ModuleHandle, ModuleCloser>;
using File = std::unique_ptr<ResourceApi::FileHandle, FileCloser>;

Module Open(const char* name) { return Module(ResourceApi::OpenModule(Fixture(name).c_str())); }

// The file loaded whole, "<null>" when LoadFile gives nothing.
std::string Load(ResourceApi::ModuleHandle* module, const char* name, const char* language) {
  // The odd starting value shows that LoadFile leaves the size alone when it returns null. Callers
  // therefore can't read a failure from the size.
  std::uint32_t size = 0xABCD;
  std::unique_ptr<char[]> block(static_cast<char*>(ResourceApi::LoadFile(module, name, language, &size)));
  if (!block) {
    EXPECT_EQ(size, 0xABCDu) << name;
    return "<null>";
  }
  return std::string(block.get(), size);
}

// Must match the fixture's big.txt byte for byte. Each line is 27 bytes with its newline, so the
// text is 4000 * 27 = 108000 bytes.
std::string BigText() {
  std::string text;
  char line[64];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(line, sizeof line, "line %05d of the big file\n", i);
    text += line;
  }
  return text;
}

// Reads until 0 bytes or false (the bytes of a failing read kept); ok tells which.
std::string ReadAll(ResourceApi::FileHandle* file, bool& ok, std::uint32_t chunk = 4096) {
  std::string data;
  std::string buffer(chunk, '\0');
  for (;;) {
    // Set to zero on every round, since a failing read may leave it untouched; an old count would
    // append stale bytes from the buffer.
    std::uint32_t read = 0;
    ok = ResourceApi::ReadFile(file, buffer.data(), chunk, &read);
    // Appended before the result is checked, because a read can deliver bytes and still fail, as
    // with a bad checksum.
    data.append(buffer.data(), read);
    if (!ok || read == 0) return data;
  }
}

// Taking the error also clears it from the handle, after which reads work again. A null block
// fails the test and gives an empty error.
Common::Error TakeError(ResourceApi::FileHandle* file) {
  std::uint32_t length = 0;
  std::unique_ptr<char[]> block(ResourceApi::GetFileError(file, &length));
  EXPECT_TRUE(block);
  return block ? Common::DeserializeError(block.get(), length) : Common::Error();
}

TEST(Modules, TheArchiveBesideAProgramReplacesItsExtension) {
  // The text from the last dot on is replaced, unless a forward slash follows that dot or the dot
  // is the first character; then ".dat" is appended. A backslash does not count as a separator
  // here: "C:\\dir.old\\tool" is cut at the dot in the folder name, while "C:/dir.old/tool" keeps
  // its folder.
  const struct {
    const wchar_t* path;
    const wchar_t* archive;
  } cases[] = {
      {L"C:\\tools\\app.exe", L"C:\\tools\\app.dat"}, {L"C:\\tools\\app", L"C:\\tools\\app.dat"},
      {L"C:\\dir.old\\tool", L"C:\\dir.dat"},         {L"C:/dir.old/tool", L"C:/dir.old/tool.dat"},
      {L".cfg", L".cfg.dat"},                         {L"", L".dat"},
      {L"a.b.c", L"a.b.dat"},                         {L"C:/x.y/z.exe", L"C:/x.y/z.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResourceApi::ModuleArchivePath(c.path), c.archive);
}

TEST(Modules, TheDatArchiveWinsAndADamagedOneGivesNull) {
  EXPECT_EQ(ResourceApi::OpenModule(nullptr), nullptr);
  // The temporary Module lives to the end of the full expression, so the handle is still open
  // while Load uses it.
  EXPECT_EQ(Load(Open("app.exe").get(), "settings.msg", "en"), "archive beside");
  EXPECT_EQ(Load(Open("alone.exe").get(), "settings.msg", "en"), "appended archive");
  // broken.dat is there and no archive: the program's own archive is not tried.
  EXPECT_EQ(Open("broken.exe"), nullptr);
  EXPECT_EQ(Open("plain.txt"), nullptr);
  EXPECT_EQ(Open("missing.exe"), nullptr);
}

// Each test gets a new fixture, hence newly opened modules. SetUp checks only main.zip; tests that
// need damaged.zip assert it themselves.
class Files : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_); }
  Module module_ = Open("main.zip");
  Module damaged_ = Open("damaged.zip");
};

TEST_F(Files, AGivenLanguageIsTakenAsItStands) {
  // No fallback happens when a language is given: the root has this file, yet "ru" finds nothing.
  // "en" stands for the root itself.
  EXPECT_EQ(Load(module_.get(), "corvell.msg", "ru"), "<null>");
  EXPECT_EQ(Load(module_.get(), "corvell.msg", "en"), "root corvell catalogue");
  EXPECT_EQ(Load(module_.get(), "settings.msg", "ru"), "ru settings catalogue");
  EXPECT_EQ(Load(module_.get(), "locales", "en"), "en,ru,de");
  // An empty language is not the same as null: it doesn't start the search through the list.
  EXPECT_EQ(Load(module_.get(), "settings.msg", ""), "<null>");
  EXPECT_EQ(Load(module_.get(), nullptr, "en"), "<null>");
  EXPECT_EQ(Load(nullptr, "settings.msg", "en"), "<null>");
}

TEST_F(Files, WithoutALanguageTheListThenTheRootIsSearched) {
  char tag[8];
  resource_test::SetProcessLanguages({"de", "en"});
  // "de" has no settings.msg, so the search moves on to "en", which is the root. other.msg does
  // exist under "de" and is found there first.
  EXPECT_EQ(Load(module_.get(), "settings.msg", nullptr), "root settings catalogue");
  EXPECT_EQ(Load(module_.get(), "other.msg", nullptr), "de other");
  ResourceApi::GetLanguage(module_.get(), "settings.msg", tag, sizeof tag);
  EXPECT_STREQ(tag, "en");
  // "en" stands before "ru": ru/settings.msg is never reached.
  resource_test::SetProcessLanguages({"de", "en", "ru"});
  EXPECT_EQ(Load(module_.get(), "settings.msg", nullptr), "root settings catalogue");
  resource_test::SetProcessLanguages({"ru"});
  EXPECT_EQ(Load(module_.get(), "settings.msg", nullptr), "ru settings catalogue");
  // Neither "ru" nor the list offers this file; the root is tried last even though "en" is not in
  // the list.
  EXPECT_EQ(Load(module_.get(), "corvell.msg", nullptr), "root corvell catalogue");
  // An empty file loads as nothing.
  EXPECT_EQ(Load(module_.get(), "empty.msg", nullptr), "<null>");
  // Opening tells an empty file from a missing one, which a null from LoadFile can't: the handle
  // is valid and its size is 0.
  File empty(ResourceApi::OpenFile(module_.get(), "empty.msg", nullptr));
  std::uint64_t size = 99;
  EXPECT_TRUE(ResourceApi::GetFileSize(empty.get(), &size));
  EXPECT_EQ(size, 0u);
}

TEST_F(Files, TheLanguageUsedIsCutToTheBuffer) {
  resource_test::SetProcessLanguages({"ru"});
  // The size counts the terminator: 2 leaves room for "r" alone, 1 gives an empty string, and 0
  // writes nothing, so "xyz" stays. A file found nowhere reports "en".
  const struct {
    std::uint32_t size;
    const char* name;
    const char* text;
  } cases[] = {{0, "settings.msg", "xyz"},   {1, "settings.msg", ""},   {2, "settings.msg", "r"},
               {3, "settings.msg", "ru"},    {8, "missing.msg", "en"},  {2, "missing.msg", "e"}};
  for (const auto& c : cases) {
    char buffer[8] = "xyz";
    ResourceApi::GetLanguage(module_.get(), c.name, buffer, c.size);
    EXPECT_STREQ(buffer, c.text) << c.size << " " << c.name;
  }
  // A null buffer with a nonzero size must simply return.
  ResourceApi::GetLanguage(module_.get(), "settings.msg", nullptr, 4);
  char untouched[4] = "xyz";
  ResourceApi::GetLanguage(nullptr, "settings.msg", untouched, sizeof untouched);
  EXPECT_STREQ(untouched, "xyz");
}

TEST_F(Files, DeflatedFilesReadWholeAndInChunks) {
  const std::string expected = BigText();
  EXPECT_EQ(Load(module_.get(), "big.txt", "en"), expected);
  File file(ResourceApi::OpenFile(module_.get(), "big.txt", "en"));
  std::uint64_t size = 0;
  ASSERT_TRUE(ResourceApi::GetFileSize(file.get(), &size));
  EXPECT_EQ(size, expected.size());
  bool ok = false;
  // The chunk divides the size evenly: 108 full reads of 1000 bytes, then one of 0 bytes that ends
  // the loop with ok still true.
  EXPECT_EQ(ReadAll(file.get(), ok, 1000), expected);
  EXPECT_TRUE(ok);
}

TEST_F(Files, ABadChecksumFailsTheReadAtTheEnd) {
  ASSERT_TRUE(damaged_);
  std::string expected;
  // 200 * 19 = 3800 bytes, less than one chunk of ReadAll.
  for (int i = 0; i < 200; ++i) expected += "checked by its CRC ";
  File file(ResourceApi::OpenFile(damaged_.get(), "badcrc.txt", "en"));
  bool ok = true;
  // All the bytes come out although the checksum is wrong; only the false result tells the caller
  // not to use them. LoadFile checks before it returns and gives null instead.
  EXPECT_EQ(ReadAll(file.get(), ok), expected);
  EXPECT_FALSE(ok);
  const Common::Error error = TakeError(file.get());
  EXPECT_EQ(Common::Error::GetCode(error), 0x4000Du);
  EXPECT_EQ(Common::Error::ToString(error), L"The file is corrupted.");
  EXPECT_EQ(Load(damaged_.get(), "badcrc.txt", "en"), "<null>");
  // One damaged member does not spoil the rest of the archive.
  EXPECT_EQ(Load(damaged_.get(), "good.txt", "en"), "good member");
}

TEST_F(Files, EntriesThatFailAtOpeningHoldTheirErrorFromTheStart) {
  ASSERT_TRUE(damaged_);
  const struct {
    const char* name;
    std::uint32_t code;
    const wchar_t* text;
  } cases[] = {{"badheader.txt", 0x4000D, L"The file is corrupted."},
               {"packed.txt", 0x4000E, L"The operation is not supported."}};
  for (const auto& c : cases) {
    File file(ResourceApi::OpenFile(damaged_.get(), c.name, "en"));
    // Opening still returns a handle for an entry that can't be read. A caller that checks only
    // for null learns of the failure at its first read or size query.
    ASSERT_TRUE(file) << c.name;
    char byte = 0;
    std::uint32_t read = 77;
    EXPECT_FALSE(ResourceApi::ReadFile(file.get(), &byte, 1, &read)) << c.name;
    EXPECT_EQ(read, 77u);
    std::uint64_t size = 5;
    EXPECT_FALSE(ResourceApi::GetFileSize(file.get(), &size));
    EXPECT_EQ(size, 5u);
    // Two calls have failed by now and the error is still held: only taking it clears it.
    const Common::Error error = TakeError(file.get());
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.name;
    EXPECT_EQ(Common::Error::ToString(error), c.text) << c.name;
    EXPECT_EQ(Load(damaged_.get(), c.name, "en"), "<null>") << c.name;
  }
}

TEST_F(Files, ARewindFailsUntilTheErrorIsTakenThenReadsGoOn) {
  File file(ResourceApi::OpenFile(module_.get(), "big.txt", "en"));
  char chunk[10];
  std::uint32_t read = 0;
  ASSERT_TRUE(ResourceApi::ReadFile(file.get(), chunk, 10, &read));
  // The failed rewind leaves its error on the handle, and that error blocks the next read although
  // data remains.
  EXPECT_FALSE(ResourceApi::RewindFile(file.get()));
  EXPECT_FALSE(ResourceApi::ReadFile(file.get(), chunk, 10, &read));
  EXPECT_FALSE(ResourceApi::RewindFile(file.get()));
  const Common::Error error = TakeError(file.get());
  EXPECT_EQ(Common::Error::ToString(error), L"The operation is not supported.");
  ASSERT_TRUE(ResourceApi::ReadFile(file.get(), chunk, 10, &read));
  EXPECT_EQ(std::string(chunk, read), BigText().substr(10, 10));
  // A clean handle gives the format byte alone.
  std::uint32_t length = 0;
  std::unique_ptr<char[]> clean(ResourceApi::GetFileError(file.get(), &length));
  ASSERT_EQ(length, 1u);
  EXPECT_EQ(clean[0], 1);
}

TEST_F(Files, FilesOutliveTheirModule) {
  // One deflated and one stored file, so both ways of reading are tried after the module is
  // closed.
  File file(ResourceApi::OpenFile(module_.get(), "big.txt", "en"));
  File stored(ResourceApi::OpenFile(module_.get(), "settings.msg", "en"));
  module_.reset();
  bool ok = false;
  EXPECT_EQ(ReadAll(file.get(), ok), BigText());
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadAll(stored.get(), ok), "root settings catalogue");
  module_ = Open("main.zip");
}

// A subscriber that loads its catalogue again, as the libraries that cache texts do.
ResourceApi::ModuleHandle* g_catalogue_module = nullptr;
std::string g_catalogue;
// The null language makes the load use the current list, so the library must have stored the new
// language before it calls subscribers, and must let them call back in.
void ReloadCatalogue() { g_catalogue = Load(g_catalogue_module, "settings.msg", nullptr); }

TEST_F(Files, ASubscriberLoadsFromInsideTheSwitch) {
  resource_test::SetProcessLanguages({"en"});
  g_catalogue_module = module_.get();
  // Subscribing calls the function at once, which is why the catalogue is filled before any
  // switch. The module pointer must therefore be set first.
  ResourceApi::SubscribeLanguageEvents(&ReloadCatalogue);
  EXPECT_EQ(g_catalogue, "root settings catalogue");
  // A tag with a region still reaches the files under "ru".
  ASSERT_TRUE(ResourceApi::SwitchLanguage("ru_RU"));
  EXPECT_EQ(g_catalogue, "ru settings catalogue");
  // The fixture closes the module after this test. A subscriber left behind would load from a
  // closed handle at the next switch.
  ResourceApi::UnsubscribeLanguageEvents(&ReloadCatalogue);
}

TEST(FilesNull, EveryExportTakesNullHandles) {
  // Nonzero starting values show that the failing calls write nothing through their output
  // pointers.
  std::uint32_t value = 3;
  std::uint64_t size = 4;
  char byte = 0;
  EXPECT_EQ(ResourceApi::OpenFile(nullptr, "a", nullptr), nullptr);
  EXPECT_FALSE(ResourceApi::ReadFile(nullptr, &byte, 1, &value));
  EXPECT_FALSE(ResourceApi::RewindFile(nullptr));
  EXPECT_FALSE(ResourceApi::GetFileSize(nullptr, &size));
  EXPECT_EQ(ResourceApi::GetFileError(nullptr, &value), nullptr);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(size, 4u);
  ResourceApi::CloseFile(nullptr);
  ResourceApi::CloseModule(nullptr);
}

}  // namespace
