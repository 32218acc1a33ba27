/*
 * Runs win32_dir against the real file system and the real drives, and compares results and error
 * codes with what Windows itself answers. Most tests make a TempFolder, open it through
 * OpenFolder, call the directory object and then take the error it holds, which leaves the object
 * clear for the next call. Probe looks at an open file from outside, and CountingNotifier turns
 * change callbacks into an event that a test can wait for. The machine must have a fixed drive C:,
 * a drive Z: and at least one free drive letter.
 */
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/path.h"
#include "file/windows/win32_dir.h"
#include "file/windows/win32_file.h"
#include "file/windows/winnt_dir.h"
#include "win32_dir_test_support.h"
#include "winex_test_support.h"

namespace {

using Common::Error;
using Common::WideChar;
using Common::WideString;
using dir_test::Narrow;
using dir_test::TempFolder;

// Taking the error also clears it, so a test calls this once per failure and keeps the result if
// it needs the code twice.
std::uint32_t CodeOf(file_object& object) {
  return Error::GetCode(object.TakeError());
}

std::string FunctionOf(const Error& error) {
  const char* text =
      error.Record() != nullptr ? error.Record()->kind->GetTextField(error.Record(), "function") : nullptr;
  return text != nullptr ? text : "<none>";
}

// The root is needed only for the open and is destroyed on return, while the directory lives on
// with the caller as its owner. A failed open gives null, and its error is gone with the root.
std::unique_ptr<win32_dir> OpenFolder(const std::wstring& path) {
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  return std::unique_ptr<win32_dir>(static_cast<win32_dir*>(root->OpenDir(path.c_str())));
}

// What a second open of the same file may do while the first is held.
struct SecondOpens {
  // The remove field stands for an open with DELETE access; the probe deletes nothing.
  bool read, write, remove;
  bool operator==(const SecondOpens&) const = default;
};

// The share mode 7 allows reading, writing and deleting, so the probe itself objects to nothing
// and a refusal comes from the handle already held. Each probe handle is closed at once to keep it
// out of the next attempt.
SecondOpens Probe(const std::wstring& path) {
  const auto can = [&](DWORD access) {
    HANDLE handle = CreateFileW(path.c_str(), access, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  };
  return {can(GENERIC_READ), can(GENERIC_WRITE), can(DELETE)};
}

// Without the share flag, a file opened for reading still lets others read, while one opened for
// writing lets nobody in. With the flag all three kinds of second open succeed, whatever the first
// one's access.
TEST(Win32DirOpen, ShareModesFollowTheFlagAndTheAccess) {
  TempFolder folder;
  const std::wstring file = folder.Write(L"a.txt", "abc");
  auto dir = OpenFolder(folder.path);
  ASSERT_NE(dir, nullptr);
  struct Case {
    const char* name;
    std::function<file_object*(bool)> open;
    bool share;
    SecondOpens expected;
  } cases[] = {
      {"OpenI", [&](bool s) { return dir->OpenI(L"a.txt", s); }, false, {true, false, false}},
      {"OpenI shared", [&](bool s) { return dir->OpenI(L"a.txt", s); }, true, {true, true, true}},
      {"OpenO", [&](bool s) { return dir->OpenO(L"a.txt", s); }, false, {false, false, false}},
      {"OpenO shared", [&](bool s) { return dir->OpenO(L"a.txt", s); }, true, {true, true, true}},
      {"OpenIO", [&](bool s) { return dir->OpenIO(L"a.txt", s); }, false, {false, false, false}},
      {"OpenIO shared", [&](bool s) { return dir->OpenIO(L"a.txt", s); }, true, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file must stay open while Probe runs, and it closes at the end of the pass so that the
    // next case starts with no handle held.
    std::unique_ptr<file_object> opened(c.open(c.share));
    ASSERT_NE(opened, nullptr) << Narrow(Error::ToString(dir->TakeError()));
    EXPECT_FALSE(dir->HasError());
    EXPECT_TRUE(Probe(file) == c.expected);
  }
  // The file opened for reading reads.
  std::unique_ptr<si_file> input(dir->OpenI(L"a.txt", false));
  // The three bytes leave no room for a final zero, so the string below is built with its length.
  char buffer[3] = {};
  input->Read(buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(Win32DirOpen, CreateEmptiesAnExistingFile) {
  TempFolder folder;
  folder.Write(L"full.txt", "some content");
  auto dir = OpenFolder(folder.path);
  std::unique_ptr<rio_file> file(dir->CreateO(L"full.txt", false, nullptr));
  ASSERT_NE(file, nullptr);
  // The size is checked before the write, because "xy" over the old content could otherwise leave
  // "xyme content".
  EXPECT_EQ(file->Size(), 0u);
  file->Write("xy", 2);
  // The file was created without the share flag, so it is closed before Read opens it by name.
  file.reset();
  EXPECT_EQ(folder.Read(L"full.txt"), "xy");
  // A new file in a missing folder cannot be made.
  EXPECT_EQ(dir->CreateO(L"missing\\x.txt", false, nullptr), nullptr);
  // The error is taken once into a variable, since both the code and the function name are read
  // from it.
  const Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x4002Du);
  EXPECT_EQ(FunctionOf(error), "CreateFileW");
}

TEST(Win32DirOpen, NullIdentifiersAndIteratorsInErrorAreRefused) {
  TempFolder folder;
  folder.Write(L"a.txt", "abc");
  auto dir = OpenFolder(folder.path);
  // The casts choose the overload, as a bare nullptr would fit several. A null argument is refused
  // with an error on the directory and not with a crash.
  EXPECT_EQ(dir->OpenI(static_cast<const file_identifier*>(nullptr), false), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);
  EXPECT_EQ(dir->OpenIO(static_cast<i_dir::iterator*>(nullptr), false), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);
  EXPECT_EQ(dir->OpenDir(static_cast<i_dir::iterator*>(nullptr)), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);
  // An iterator in error opens nothing, though it names a drive.
  std::unique_ptr<win32_dir::letter_iterator> letters(dir->GetLetterIterator());
  // No drive has the letter '?', so Find puts the iterator in error. The refusal that follows is
  // reported by the directory and not by the iterator.
  letters->Find('?');
  EXPECT_EQ(dir->OpenO(letters.get(), false), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);
  // An identifier names its file; a missing file is the system's answer.
  std::unique_ptr<the_identifier> id(the_identifier::Create(L"a.txt"));
  std::unique_ptr<si_file> file(dir->OpenI(id.get(), false));
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(dir->OpenI(L"none.txt", false), nullptr);
  const Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40011u);
  // Opening an existing file names OpenFileW where CreateO names CreateFileW, so the function
  // field tells the two paths apart.
  EXPECT_EQ(FunctionOf(error), "OpenFileW");
}

TEST(Win32DirOpen, NoCacheNeedsTheSectorSizeAndAPlainName) {
  TempFolder folder;
  folder.Write(L"n.bin", std::string(512, 'n'));
  auto dir = OpenFolder(folder.path);
  // This must run before GetSectorSize. That call does more than answer: the same open that fails
  // here with 0x4000E succeeds after it.
  EXPECT_EQ(dir->OpenNoCache(L"n.bin", 1, false), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x4000Eu);
  EXPECT_GE(dir->GetSectorSize(), 512u);
  std::unique_ptr<rio_file> file(dir->OpenNoCache(L"n.bin", 1, false));
  ASSERT_NE(file, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  EXPECT_NE(dynamic_cast<win32_nocache_file*>(file.get()), nullptr);
  file.reset();
  // The sector size is known by now, so the refusal can only be due to the backslash in the name.
  EXPECT_EQ(dir->OpenNoCache(L"sub\\n.bin", 1, false), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x4000Eu);
  // Mode 3 reaches the system, which refuses the disposition.
  EXPECT_EQ(dir->OpenNoCache(L"n.bin", 3, false), nullptr);
  // Taking the error clears it, so the code is kept for two checks: it is neither the directory's
  // own refusal 0x4000E nor 0 for no error.
  const std::uint32_t code = CodeOf(*dir);
  EXPECT_NE(code, 0x4000Eu);
  EXPECT_NE(code, 0u);
  // At the namespace root only a drive is a name.
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  // The root belongs to no drive and answers 512. Asking here also makes sure that the refusals
  // below concern the names and not a missing sector size.
  EXPECT_EQ(root->GetSectorSize(), 512u);
  // Whether the volume opens depends on the machine and on the rights of the user. The test asks
  // only that the name is not refused as such, in either letter case.
  for (const WideChar* name : {L"D:", L"d:"}) {
    std::unique_ptr<rio_file> volume(root->OpenNoCache(name, 1, true));
    EXPECT_NE(CodeOf(*root), 0x4000Eu) << Narrow(name);
  }
  // A final backslash, a path relative to a drive and a plain file name are each more or less than
  // a bare drive.
  for (const WideChar* name : {L"D:\\", L"D:x", L"x.bin"}) {
    EXPECT_EQ(root->OpenNoCache(name, 1, true), nullptr);
    EXPECT_EQ(CodeOf(*root), 0x4000Eu) << Narrow(name);
  }
}

TEST(Win32DirRelation, Table) {
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  std::unique_ptr<win32_dir> other_root(CreateEmptyRootDir());
  auto c = OpenFolder(L"C:\\");
  auto data = OpenFolder(L"C:\\Data");
  auto data_upper = OpenFolder(L"c:\\DATA");
  auto inner = OpenFolder(L"C:\\Data\\inner");
  auto database = OpenFolder(L"C:\\Database");
  auto z = OpenFolder(L"Z:\\");
  struct Case {
    const char* name;
    i_dir* a;
    i_dir* b;
    int expected;
  } cases[] = {
      {"root and a path", root.get(), data.get(), relation_inside},
      {"two roots", root.get(), other_root.get(), relation_same},
      {"a path and the root", data.get(), root.get(), relation_unrelated},
      {"inside", c.get(), inner.get(), relation_inside},
      {"same object", data.get(), data.get(), relation_same},
      {"same path", data.get(), OpenFolder(L"C:\\Data\\").release(), relation_same},
      {"letter case", data.get(), data_upper.get(), relation_same},
      {"longer name", data.get(), database.get(), relation_unrelated},
      {"other drive", c.get(), z.get(), relation_unrelated},
      {"parent", inner.get(), data.get(), relation_unrelated},
      {"null", data.get(), nullptr, relation_unrelated},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(static_cast<win32_dir*>(k.a)->GetRelation(k.b), k.expected) << k.name;
  }
  // Row 5, "same path", holds the one directory that was released from its unique_ptr; the others
  // still have owners. A row inserted above it moves this index.
  delete cases[5].b;
}

// Counts changes; signals each.
class CountingNotifier final : public change_notifier {
 public:
  // The event resets itself, so one successful Wait uses up one signal.
  CountingNotifier() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  // The path and the count are stored before the event is set, so a test that returns from Wait
  // finds both filled in.
  void OnChange(i_dir* directory) override {
    path = directory->GetPath();
    directory->AcknowledgeNotification();
    ++changes;
    SetEvent(event_);
  }
  bool Wait(DWORD milliseconds = 10000) { return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0; }
  std::atomic<int> changes{0};
  std::wstring path;

 private:
  // The private destructor rules out a local variable of this type. The object goes away through
  // Release, which the Notifier holder below calls.
  ~CountingNotifier() override { CloseHandle(event_); }
  HANDLE event_;
};

// Holds one reference for the length of a test, so the count can still be read after the directory
// has dropped the notifier. Tests declare it before the directory, which is therefore destroyed
// first.
struct Notifier {
  Notifier() : n(new CountingNotifier) {}
  ~Notifier() { n->Release(); }
  CountingNotifier* n;
};

TEST(Win32DirNotification, ChangesReachTheNotifier) {
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  Notifier first, second;
  // The namespace root has no folder to watch, so a notifier is refused there.
  root->EnableNotification(first.n);
  EXPECT_EQ(CodeOf(*root), 0x40007u);
  // Off without a registration succeeds.
  root->EnableNotification(nullptr);
  EXPECT_FALSE(root->HasError());

  TempFolder folder;
  auto dir = OpenFolder(folder.path);
  dir->EnableNotification(first.n);
  ASSERT_FALSE(dir->HasError()) << Narrow(Error::ToString(dir->TakeError()));
  // The cookie stands for the registration: nonzero while one exists, the same after the notifier
  // is exchanged, and 0 once it is switched off.
  const std::uint32_t cookie = dir->GetNotificationCookie();
  EXPECT_NE(cookie, 0u);
  folder.Write(L"new.txt", "x");
  ASSERT_TRUE(first.n->Wait());
  // GetPath ends in a backslash, while the path of TempFolder does not.
  EXPECT_EQ(first.n->path, folder.path + L"\\");
  // A second notifier takes the same registration.
  dir->EnableNotification(second.n);
  EXPECT_FALSE(dir->HasError());
  EXPECT_EQ(dir->GetNotificationCookie(), cookie);
  dir->AcknowledgeNotification();
  folder.Write(L"other.txt", "y");
  ASSERT_TRUE(second.n->Wait());
  dir->EnableNotification(nullptr);
  EXPECT_FALSE(dir->HasError());
  EXPECT_EQ(dir->GetNotificationCookie(), 0u);
  // A directory destroyed with its registration takes it along (a folder of its own, where no earlier change
  // can still arrive).
  TempFolder quiet;
  Notifier third;
  auto watched = OpenFolder(quiet.path);
  watched->EnableNotification(third.n);
  ASSERT_FALSE(watched->HasError());
  // The directory has to go before the file is written, since the write is what would raise a late
  // notification.
  watched.reset();
  quiet.Write(L"after.txt", "z");
  // Only a timeout can show that nothing arrived, so a passing run spends the full 500 ms here.
  EXPECT_FALSE(third.n->Wait(500));
  EXPECT_EQ(third.n->changes, 0);
}

TEST(Win32DirControl, Codes) {
  TempFolder folder;
  folder.Write(L"b.txt", "backup");
  auto dir = OpenFolder(folder.path);
  struct {
    std::uint32_t code = 0x4B4E5558;  // "XUNK"
    std::uint32_t field = 77;
  } unknown;
  // A request is a record that starts with its code, and IOCTL picks the action by it. For an
  // unknown code the rest of the record must stay as it was, hence the 77.
  dir->IOCTL(&unknown);
  EXPECT_EQ(CodeOf(*dir), 0x4000Eu);
  EXPECT_EQ(unknown.field, 77u);

  Common::GetSystemPathRequest path;
  dir->IOCTL(&path);
  EXPECT_FALSE(dir->HasError());
  EXPECT_EQ(path.path, dir->GetPath());
  Common::NoCacheDirRequest nocache;
  dir->IOCTL(&nocache);
  // The request gives back the directory itself as its nocache_dir part, not a new object, so
  // there is nothing to free.
  EXPECT_EQ(nocache.dir, static_cast<nocache_dir*>(dir.get()));

  for (const bool share : {false, true}) {
    Common::BackupOpenRequest backup;
    backup.path = L"b.txt";
    backup.share = share;
    dir->IOCTL(&backup);
    ASSERT_NE(backup.file, nullptr) << Narrow(Error::ToString(dir->TakeError()));
    // An opened file belongs to the caller. It is held until the end of the pass because Probe has
    // to meet it open: a second writer gets in exactly when share was set.
    std::unique_ptr<rio_file> file(backup.file);
    char text[6] = {};
    file->Read(text, 6);
    EXPECT_EQ(std::string(text, 6), "backup");
    EXPECT_EQ(Probe(folder.path + L"\\b.txt").write, share);
  }
  Common::BackupOpenRequest missing;
  missing.path = L"none.txt";
  dir->IOCTL(&missing);
  EXPECT_EQ(missing.file, nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40011u);

  // A plain file has no reparse data.
  std::uint8_t buffer[1024];
  Common::ReparsePointRequest reparse;
  reparse.path = L"b.txt";
  reparse.buffer = buffer;
  reparse.buffer_size = sizeof buffer;
  dir->IOCTL(&reparse);
  const Error error = dir->TakeError();
  EXPECT_EQ(Error::GetCode(error), 0x40001u);
  // The system's own code may vary, so the test asks only that some Windows error was recorded as
  // the cause.
  EXPECT_NE(winex_test::WindowsCause(error), 0u);
}

TEST(Win32DirLetters, FollowTheLogicalDrives) {
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  std::unique_ptr<win32_dir::letter_iterator> letters(root->GetLetterIterator());
  const DWORD mask = GetLogicalDrives();
  std::wstring expected, listed;
  for (int i = 0; i < 26; ++i) {
    // Bit 0 of the mask is A, so a mask with bits 2 and 3 set gives "CD". The iterator must list
    // the same letters, in capitals and in this order.
    if ((mask & (1u << i)) != 0) expected += static_cast<wchar_t>('A' + i);
  }
  // A new iterator stands before the first drive, so Next comes first. The end shows as error
  // 0x40002 in the iterator, which is what stops the loop.
  for (letters->Next(); !letters->HasError(); letters->Next()) {
    const WideChar* name = letters->GetName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name[1], ':');
    EXPECT_EQ(name[2], 0);
    listed += name[0];
    EXPECT_EQ(letters->GetChildrenHint(), children_present);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(Error::GetCode(letters->TakeError()), 0x40002u);
  // Past the end it stays at the end.
  letters->Next();
  EXPECT_EQ(Error::GetCode(letters->TakeError()), 0x40002u);

  // Find works from any position, even past the end, and a small letter finds the drive under its
  // capital name.
  letters->Find('z');
  ASSERT_FALSE(letters->HasError());
  EXPECT_EQ(std::wstring(letters->GetName()), L"Z:");
  std::unique_ptr<file_identifier> id(letters->GetIdentifier());
  const auto* identifier = dynamic_cast<the_identifier*>(id.get());
  ASSERT_NE(identifier, nullptr);
  EXPECT_EQ(std::wstring(identifier->GetName()), L"Z:");
  // The extra data is the narrow name with its final zero: 'Z', ':' and 0 make 3 bytes.
  ASSERT_EQ(identifier->GetExtraSize(), 3u);
  EXPECT_EQ(std::memcmp(identifier->GetExtra(), "Z:", 3), 0);

  letters->Find('c');
  EXPECT_EQ(letters->GetType(), kind_fixed);
  const std::uint64_t index = letters->InodeId();
  EXPECT_FALSE(letters->HasError());
  EXPECT_EQ(letters->InodeId(), index);

  int missing = -1;
  for (int i = 0; i < 26 && missing < 0; ++i) {
    if ((mask & (1u << i)) == 0) missing = i;
  }
  // The checks below need a letter without a drive, so a machine that uses all 26 stops here.
  ASSERT_GE(missing, 0);
  letters->Find(static_cast<WideChar>('a' + missing));
  EXPECT_EQ(Error::GetCode(letters->TakeError()), 0x40002u);
  // Taking the error just above cleared it, so Find runs again: the getters are to be tried while
  // the iterator is in error, where they give null, unknown or 0.
  letters->Find(static_cast<WideChar>('a' + missing));
  EXPECT_EQ(letters->GetName(), nullptr);
  EXPECT_EQ(letters->GetType(), kind_unknown_drive);
  EXPECT_EQ(letters->GetIdentifier(), nullptr);
  EXPECT_EQ(letters->InodeId(), 0u);
}

// The first root created fixes the current folder for later ones, so moving to another folder
// between the two calls must not show in the second. A test that left the process in another
// folder could upset this one.
TEST(Win32DirRoot, KeepsTheFirstCurrentFolder) {
  WideChar before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  std::unique_ptr<win32_dir> first(CreateRootDir());
  TempFolder folder;
  ASSERT_TRUE(SetCurrentDirectoryW(folder.path.c_str()));
  std::unique_ptr<win32_dir> second(CreateRootDir());
  // The old folder is restored before anything can fail, also because Windows does not remove a
  // folder that is a process's current one, and TempFolder removes its own at the end.
  SetCurrentDirectoryW(before);
  WideString expected;
  ASSERT_TRUE(Common::ResolvePath(L"", before, expected, false, false));
  EXPECT_EQ(std::wstring(second->GetPath()), std::wstring(expected.begin(), expected.end()));
  EXPECT_EQ(std::wstring(first->GetPath()), std::wstring(second->GetPath()));
  std::unique_ptr<win32_dir> empty(CreateEmptyRootDir());
  EXPECT_EQ(empty->GetPath()[0], 0);
}

TEST(Win32DirSpecial, ComputerAndApplicationData) {
  auto dir = OpenFolder(L"C:\\windows");
  std::unique_ptr<i_dir> computer(dir->OpenSpecialDir(special_computer));
  ASSERT_NE(computer, nullptr);
  // The computer is the root of the namespace, which has an empty path.
  EXPECT_EQ(computer->GetPath()[0], 0);
  for (const auto& [number, csidl] :
       {std::pair{special_appdata, CSIDL_APPDATA}, std::pair{special_local_appdata, CSIDL_LOCAL_APPDATA},
        std::pair{special_common_appdata, CSIDL_COMMON_APPDATA}}) {
    WideChar path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path), S_OK);
    WideString expected;
    // The system's answer goes through ResolvePath to get the form in which a directory keeps its
    // path.
    ASSERT_TRUE(Common::ResolvePath(L"", path, expected, false, false));
    std::unique_ptr<i_dir> special(dir->OpenSpecialDir(number));
    ASSERT_NE(special, nullptr) << Narrow(Error::ToString(dir->TakeError()));
    EXPECT_TRUE(special->IsWindowsDir());
    EXPECT_EQ(std::wstring(special->GetPath()), std::wstring(expected.begin(), expected.end()));
  }
  EXPECT_EQ(dir->OpenSpecialDir(special_documents), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x4000Eu);
}

TEST(WinntDir, PrimitivesOnLongPaths) {
  TempFolder folder;
  auto dir = OpenFolder(folder.path);
  std::unique_ptr<rio_dir> parent(dir->OpenDir(L".."));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(static_cast<win32_dir*>(parent.get())->GetRelation(dir.get()), relation_inside);
  std::unique_ptr<rio_dir> top(OpenFolder(L"C:\\")->OpenDir(L".."));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(static_cast<win32_dir*>(top.get())->GetPath()[0], 0);
  EXPECT_EQ(dir->OpenDir(L"bad|name"), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40007u);
  // Failures name the call; names of more than MAX_PATH characters in all open through the long form.
  EXPECT_EQ(dir->OpenFile(L"m\\x", nullptr, GENERIC_READ, 0, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING), nullptr);
  // With FILE_FLAG_NO_BUFFERING the error names another function, so a log tells the unbuffered
  // open from the plain one.
  EXPECT_EQ(FunctionOf(dir->TakeError()), "CreateFileNoCacheW");
  EXPECT_EQ(dir->OpenFile(L"a*b", nullptr, GENERIC_READ, 0, CREATE_ALWAYS, 0), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x4000Au);
  // Each name stays below the 255 characters allowed for one component, but 250 and 40 together
  // already exceed MAX_PATH, which is 260.
  const std::wstring deep = std::wstring(250, 'd');
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder.path + L"\\" + deep).c_str(), nullptr));
  std::unique_ptr<rio_dir> deep_dir(dir->OpenDir(deep.c_str()));
  std::unique_ptr<rio_file> file(deep_dir->CreateO(std::wstring(40, 'f').c_str(), false, nullptr));
  EXPECT_NE(file, nullptr) << Narrow(Error::ToString(deep_dir->TakeError()));
  file.reset();
  DeleteFileW((L"\\\\?\\" + folder.path + L"\\" + deep + L"\\" + std::wstring(40, 'f')).c_str());
  RemoveDirectoryW((L"\\\\?\\" + folder.path + L"\\" + deep).c_str());

  // The count limits the comparison to "C:\Abc\", which is 7 characters long, so the x after it is
  // ignored. Letter case is ignored too, in the last check also for accented letters.
  EXPECT_TRUE(dir->ComparePaths(L"C:\\Abc\\", L"c:\\aBC\\x", 7));
  EXPECT_FALSE(dir->ComparePaths(L"C:\\Abd\\", L"c:\\aBC\\x", 7));
  EXPECT_TRUE(dir->ComparePaths(L"C:\\\u00e9t\u00e9", L"C:\\\u00c9T\u00c9", 6));
}

}  // namespace
