/*
 * Checks three things the launcher rests on: arguments joined into one command line, a temporary
 * folder with a restricted access list, and the message catalogue. Quoting is tested both against
 * Windows' own parser and against literal text. The folder tests hand a recording security
 * provider to TemporaryResources, put files or bad names in the way of its copies, and read the
 * raised Common::Error as a code through ExtractionError. The catalogue test damages copies of the
 * Russian block, one property at a time.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "common/messages.h"
#include "common/module_resources.h"
#include "common/translate.h"
#include "dezudororo/installer/include/installer/common.h"
#include "dezudororo/installer/include/installer/temporary_directory.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "ruskel_helper/launcher.h"
#include "testing/folders.h"
#include "testing/security_text.h"

namespace RuskelHelper {
namespace {

using DezudororoInstaller::TemporaryResources;
using native_testing::DaclText;
using native_testing::ReadAll;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The arguments CommandLineToArgvW finds after the program name in "prog" and the joined text.
std::vector<std::wstring> ReadBack(const std::wstring& joined) {
  int count = 0;
  // Joined text starts with a blank unless it is empty, so "prog" stays a token of its own and the
  // arguments start at index 1.
  LPWSTR* parsed = CommandLineToArgvW((L"prog" + joined).c_str(), &count);
  std::vector<std::wstring> arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(parsed[i]);
  // CommandLineToArgvW returns the pointers and their strings in one block, so a single LocalFree
  // is enough, but only after the strings have been copied.
  LocalFree(parsed);
  return arguments;
}

TEST(JoinQuotedArguments, EveryArgumentReadsBackUnchanged) {
  const std::vector<std::vector<std::wstring>> cases = {
      {},
      {L"--quiet", L"--log-dir=C:\\Logs"},
      {L"b c"},
      {L"--log-dir=C:\\Logs\\", L"--quiet"},
      {L"x\"y", L"\\\"", L"a\\\\\"b"},
      {L""},
      {L"\\\\server\\share\\"},
      {L"--language=\u0440\u0443", L"\u00dcber \u4e2d\u6587"},
  };
  for (const std::vector<std::wstring>& arguments : cases) {
    // JoinQuotedArguments skips the first element, as it does a program name, so the result has to
    // match the case's arguments alone. The pointers added next borrow from the case's strings,
    // which outlive the call.
    std::vector<const wchar_t*> argv = {L"ruskel_helper.exe"};
    for (const std::wstring& argument : arguments) argv.push_back(argument.c_str());
    const std::wstring joined = JoinQuotedArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(ReadBack(joined), arguments) << std::string(joined.begin(), joined.end());
  }
}

TEST(JoinQuotedArguments, PlainArgumentsAreABlankAndTheirTextInQuotes) {
  const wchar_t* argv[] = {L"ruskel_helper.exe", L"--quiet", L"--status=C:\\s.json", L""};
  EXPECT_EQ(JoinQuotedArguments(1, argv), L"");
  EXPECT_EQ(JoinQuotedArguments(3, argv), L" \"--quiet\" \"--status=C:\\s.json\"");
  EXPECT_EQ(JoinQuotedArguments(4, argv), L" \"--quiet\" \"--status=C:\\s.json\" \"\"");
  // A backslash before the closing quote would escape it, so the trailing one is doubled. The
  // inner one stands before a letter and stays single.
  EXPECT_EQ(QuoteArgument(L"C:\\Logs\\"), L"\"C:\\Logs\\\\\"");
  EXPECT_EQ(QuoteArgument(L"x\"y"), L"\"x\\\"y\"");
}

// Wine keeps no access lists on folders: what the folder's creation is handed is recorded as SDDL text.
class RecordingSecurity final : public security_provider {
 public:
  _SECURITY_ATTRIBUTES* Get() override {
    _SECURITY_ATTRIBUTES* attributes = inner_.Get();
    // Each call adds an entry, so the length of seen also tells how often the attributes were
    // fetched.
    if (attributes != nullptr) seen.push_back(DaclText(attributes->lpSecurityDescriptor));
    return attributes;
  }
  std::uint32_t Prepare() override { return 0; }
  void Release() override {}

  std::vector<std::wstring> seen;

 private:
  DezudororoInstaller::SddlSecurity inner_{kLauncherFolderSddl};
};

DezudororoInstaller::TemporaryFolderOptions LauncherOptions(security_provider* security) {
  // Folders made with these options are expected to refuse a file that already exists, while a
  // default TemporaryResources writes over it.
  return {security, true};
}

TEST(LauncherFolder, IsCreatedProtectedForSystemAndAdministratorsOnlyUnderAFreshNameEachRun) {
  RecordingSecurity first_security;
  RecordingSecurity second_security;
  TemporaryResources first(LauncherOptions(&first_security));
  TemporaryResources second(LauncherOptions(&second_security));
  // P blocks entries inherited from the parent folder, OICI passes these on to files and
  // subfolders, and FA gives full access to SYSTEM (SY) and the administrators (BA). The single
  // element also shows that one folder fetches its attributes once.
  EXPECT_EQ(first_security.seen, std::vector<std::wstring>{L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"});
  EXPECT_EQ(second_security.seen, first_security.seen);
  EXPECT_NE(first.GetPath(), second.GetPath());
  EXPECT_TRUE(Exists(first.GetPath()));
  EXPECT_TRUE(Exists(second.GetPath()));
  // The engine's default stays the one with the process's user.
  DezudororoInstaller::detail::TemporaryFolderSecurity default_security;
  ASSERT_NE(default_security.Get(), nullptr);
  const std::wstring default_text = DaclText(default_security.Get()->lpSecurityDescriptor);
  // rfind with position 0 is a starts-with test. The user's SID differs between machines, so only
  // its leading part is compared.
  EXPECT_EQ(default_text.rfind(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-", 0), 0u);
}

void Plant(const std::wstring& path, const std::string& bytes) {
  // CREATE_NEW fails when the file exists, so a successful Plant proves that the name was free
  // beforehand.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// The extraction raises; 0 when it did not, else the error's code.
std::uint32_t ExtractionError(const std::function<void()>& extract) {
  try {
    extract();
    return 0;
  } catch (const Common::Error& error) {
    return Common::Error::GetCode(error);
  }
}

void ExpectInternalError(const std::function<void()>& extract, const std::string& what) {
  EXPECT_EQ(ExtractionError(extract), DezudororoInstaller::kInternalErrorCode) << what;
}

TEST(LauncherFolder, TheCopyIsANewFileAndNothingPlantedIsFollowed) {
  RecordingSecurity security;
  TemporaryResources resources(LauncherOptions(&security));
  // The name is appended without a separator, so GetPath has to end in one.
  const std::wstring planted = resources.GetPath() + kUninstallerEntry;
  Plant(planted, "planted");
  // The file library's creation error.
  EXPECT_NE(ExtractionError([&] { resources.ExtractFile(kUninstallerEntry); }), 0u);
  // The refused extraction must also leave the planted bytes as they were, not truncate them
  // before failing.
  EXPECT_EQ(ReadAll(planted), "planted");
  const std::wstring copy = resources.ExtractFile(kUninstallerEntry, L"second.exe");
  EXPECT_EQ(ReadAll(copy), "not a program\n");
  // The folder's own earlier copy is refused in the same way as a planted file.
  EXPECT_NE(ExtractionError([&] { resources.ExtractFile(kUninstallerEntry, L"second.exe"); }), 0u);
  // The engine's other folders still write over a file of the same name.
  TemporaryResources other;
  Plant(other.GetPath() + kUninstallerEntry, "old");
  EXPECT_EQ(ReadAll(other.ExtractFile(kUninstallerEntry)), "not a program\n");
}

TEST(LauncherFolder, NamesLeavingTheFolderAreRefusedWritingNothing) {
  RecordingSecurity security;
  TemporaryResources resources(LauncherOptions(&security));
  const std::wstring temp = native_testing::TempFolder();
  // The names are a step to the parent, an absolute path, a climb with forward slashes, and a
  // stream name, which would create x.exe with a stream s.
  for (const std::wstring name : {L"..\\x.exe", L"C:\\x.exe", L"a/../../x", L"x.exe:s"}) {
    ExpectInternalError([&] { resources.ExtractFile(name); }, std::string(name.begin(), name.end()));
    // Here the entry exists and only the target name is bad, so the refusal cannot come from a
    // failed lookup in the archive.
    ExpectInternalError([&] { resources.ExtractFile(kUninstallerEntry, name); },
                        std::string(name.begin(), name.end()));
  }
  EXPECT_FALSE(Exists(temp + L"\\x.exe"));
  EXPECT_FALSE(Exists(L"C:\\x.exe"));
  EXPECT_FALSE(Exists(resources.GetPath() + L"x.exe"));
  WIN32_FIND_DATAW found{};
  // The folder lists "." and ".." even when it is empty, so the search succeeds, and the loop must
  // take the first result before asking for the next.
  HANDLE search = FindFirstFileW((resources.GetPath() + L"*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
      names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_TRUE(names.empty());
}

std::vector<unsigned char> ArchiveEntry(const char* name) {
  std::uint32_t size = 0;
  std::unique_ptr<unsigned char[]> block = Common::ReadModuleZipEntry(name, size);
  // A missing entry becomes an empty vector, which is how the test sees that English has no block
  // in the archive.
  if (block == nullptr) return {};
  return std::vector<unsigned char>(block.get(), block.get() + size);
}

void PutWord(std::vector<unsigned char>& block, std::size_t at, std::uint32_t value) {
  // memcpy writes the word at any alignment. The caller must make sure that four bytes from at lie
  // inside the block.
  std::memcpy(block.data() + at, &value, sizeof value);
}

TEST(LauncherCatalogue, IsAcceptedOnlyWithItsSizeAndTheLaunchersMessageCount) {
  const unsigned char* built_in = Common::detail::BuiltInCatalogue();
  const std::uint32_t count = Common::CatalogueEntryCount(built_in);
  // The fixed number makes a change in the launcher's set of messages show up here.
  EXPECT_EQ(count, 447u);
  EXPECT_EQ(Common::CatalogueIdentifier(built_in), count);
  EXPECT_TRUE(ArchiveEntry("ruskel_helper.msg").empty());  // English: the built-in texts
  const std::vector<unsigned char> russian = ArchiveEntry("ru/ruskel_helper.msg");
  // Stops the test before the word writes at offsets 0 and 4 and the 7-byte slice could reach past
  // a short block.
  ASSERT_GT(russian.size(), 8u);
  const auto accepted = [&](const std::vector<unsigned char>& block) {
    return Common::CheckMessageCatalogue(block.data(), block.size(), count, count);
  };
  EXPECT_TRUE(accepted(russian));
  std::vector<unsigned char> size_off = russian;
  // The first word holds the block's own size, so one more than the real length must be refused.
  PutWord(size_off, 0, static_cast<std::uint32_t>(russian.size() + 1));
  EXPECT_FALSE(accepted(size_off));
  // Seven bytes cannot hold both leading words, so the check has to refuse the block on its
  // length.
  std::vector<unsigned char> short_block(russian.begin(), russian.begin() + 7);
  EXPECT_FALSE(accepted(short_block));
  std::vector<unsigned char> wrong_count = russian;
  // The second word is the message count: 446 against the expected 447 is refused although the
  // size is right.
  PutWord(wrong_count, 4, count - 1);
  EXPECT_FALSE(accepted(wrong_count));
  EXPECT_EQ(Common::TranslateTextTo(CustomActionFramework::Msg::InternalError, "ru"),
            L"\u0412\u043d\u0443\u0442\u0440\u0435\u043d\u043d\u044f\u044f \u043e\u0448\u0438\u0431\u043a\u0430.");
  EXPECT_EQ(Common::TranslateTextTo(CustomActionFramework::Msg::InternalError, "en"), L"An internal error.");
  // English is listed although it has no archive entry.
  EXPECT_EQ(Common::GetAvailableLocales(), (std::vector<std::string>{"en", "ru"}));
}

}  // namespace
}  // namespace RuskelHelper
