// Change notification of shell-folder directories. Wine's shell delivers a change to a window of another
// thread only when it names the registered folder itself (it matches the items inside a folder for recursive
// registrations alone), so the update-directory events of the first test travel through Wine; the others post
// change messages of their own, read through the table's lock entries.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/sync.h"
#include "file/detail/shell_notify.h"
#include "file/windows/win32_shell.h"
#include "testing/override.h"
#include "win32_dir_test_support.h"

namespace {

using Common::Error;
using Common::detail::GetShellNotifyApi;
using Common::detail::ShellNotifyApi;
using Common::detail::ShellNotifySnapshot;

std::vector<ShellNotifySnapshot> Registrations() {
  UINT highest = 0;
  return Common::detail::SnapshotShellNotifications(highest);
}

UINT Highest() {
  UINT highest = 0;
  Common::detail::SnapshotShellNotifications(highest);
  return highest;
}

std::wstring PathOf(i_dir* dir) {
  return dir->GetPath() != nullptr ? dir->GetPath() : L"";
}

std::string ListOf(i_dir& dir) {
  const auto* list = dir.GetIDList(nullptr, false);
  return std::string(reinterpret_cast<const char*>(list), Common::GetIDListSize(list));
}

bool SameList(const std::string& a, const std::string& b) {
  return GetShellNotifyApi().lists_equal(reinterpret_cast<PCIDLIST_ABSOLUTE>(a.data()),
                                         reinterpret_cast<PCIDLIST_ABSOLUTE>(b.data())) != FALSE;
}

std::unique_ptr<i_dir> OpenShellFolder(const std::wstring& path) {
  std::unique_ptr<win32_shell_dir> desktop(CreateDesktopDir());
  return std::unique_ptr<i_dir>(desktop->OpenDir(path.c_str()));
}

// A folder made under C:\ and removed with its contents.
struct DriveFolder {
  DriveFolder() : path(L"C:\\shellnotify" + std::to_wstring(GetCurrentProcessId())) {
    CreateDirectoryW(path.c_str(), nullptr);
  }
  ~DriveFolder() { dir_test::RemoveTree(path); }
  std::wstring Sub(const std::wstring& name) const {
    CreateDirectoryW((path + L"\\" + name).c_str(), nullptr);
    return path + L"\\" + name;
  }
  std::wstring File(const std::wstring& name) const {
    const std::wstring file = path + L"\\" + name;
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return file;
  }
  const std::wstring path;
};

// An absolute item list parsed by the shell.
struct ParsedList {
  explicit ParsedList(const std::wstring& path) {
    SHParseDisplayName(path.c_str(), nullptr, &list, 0, nullptr);
  }
  ~ParsedList() { CoTaskMemFree(list); }
  ParsedList(const ParsedList&) = delete;
  std::string Bytes() const {
    return std::string(reinterpret_cast<const char*>(list), Common::GetIDListSize(list));
  }
  PIDLIST_ABSOLUTE list = nullptr;
};

// Counts its calls and where they ran; action, when set, runs inside OnChange.
class RecordingNotifier final : public change_notifier {
 public:
  explicit RecordingNotifier(std::atomic<bool>* destroyed = nullptr) : destroyed_(destroyed) {}

  void OnChange(i_dir* dir) override {
    if (inside_.exchange(true)) overlapped_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(PathOf(dir));
      threads_.insert(GetCurrentThreadId());
    }
    if (action) action(dir);
    inside_ = false;
    ++calls_;
  }

  int Calls() const { return calls_; }
  bool Overlapped() const { return overlapped_; }
  std::vector<std::wstring> Paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  std::set<DWORD> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // Polls until count calls were made, for at most ten seconds.
  bool WaitCalls(int count) const {
    for (int i = 0; i < 1000 && calls_ < count; ++i) Sleep(10);
    return calls_ >= count;
  }

  std::function<void(i_dir*)> action;

 private:
  ~RecordingNotifier() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  std::atomic<bool>* destroyed_;
  std::atomic<bool> inside_{false};
  std::atomic<bool> overlapped_{false};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::vector<std::wstring> paths_;
  std::set<DWORD> threads_;
};

struct ReleaseNotifier {
  void operator()(RecordingNotifier* notifier) const { notifier->Release(); }
};
using NotifierRef = std::unique_ptr<RecordingNotifier, ReleaseNotifier>;

NotifierRef MakeNotifier(std::atomic<bool>* destroyed = nullptr) {
  return NotifierRef(new RecordingNotifier(destroyed));
}

// A change message of the tests: the message's first parameter points at it.
struct ChangeBlock {
  LONG event;
  PIDLIST_ABSOLUTE lists[2];
};

HANDLE WINAPI BlockLock(HANDLE change, DWORD, PIDLIST_ABSOLUTE** lists, LONG* event) {
  auto* block = reinterpret_cast<ChangeBlock*>(change);
  *lists = block->lists;
  *event = block->event;
  return change;
}

BOOL WINAPI BlockUnlock(HANDLE) {
  return TRUE;
}

// What the directories asked of the shell's registration entries, which still run unless refused.
struct Registered {
  HWND window;
  int sources;
  LONG events;
  UINT message;
  BOOL recursive;
  std::string list;
  ULONG number;
};

struct Spy {
  std::mutex mutex;
  std::vector<Registered> registered;
  std::vector<ULONG> deregistered;
  bool refuse = false;
} g_spy;
ShellNotifyApi g_real_api;

ULONG WINAPI SpyRegister(HWND window, int sources, LONG events, UINT message, int count,
                         const SHChangeNotifyEntry* entries) {
  const ULONG number =
      g_spy.refuse ? 0 : g_real_api.change_notify_register(window, sources, events, message, count, entries);
  std::lock_guard<std::mutex> lock(g_spy.mutex);
  g_spy.registered.push_back(
      {window, sources, events, message, entries[0].fRecursive,
       std::string(reinterpret_cast<const char*>(entries[0].pidl), Common::GetIDListSize(entries[0].pidl)),
       number});
  return number;
}

BOOL WINAPI SpyDeregister(ULONG number) {
  {
    std::lock_guard<std::mutex> lock(g_spy.mutex);
    g_spy.deregistered.push_back(number);
  }
  return g_real_api.change_notify_deregister(number);
}

std::vector<Registered> RegisteredCalls() {
  std::lock_guard<std::mutex> lock(g_spy.mutex);
  return g_spy.registered;
}

std::vector<ULONG> DeregisteredCalls() {
  std::lock_guard<std::mutex> lock(g_spy.mutex);
  return g_spy.deregistered;
}

// Every test starts with no registration and watches the registration entries; posted: the change messages
// come from the tests.
class ShellNotify : public ::testing::Test {
 protected:
  void SetUp() override { Install(false); }
  void TearDown() override {
    GetShellNotifyApi() = g_real_api;
    EXPECT_TRUE(Registrations().empty());
  }

  void Install(bool posted) {
    ShellNotifyApi& api = GetShellNotifyApi();
    ASSERT_NE(api.change_notify_register, nullptr);
    ASSERT_NE(api.notification_lock, nullptr);
    if (api.change_notify_register != SpyRegister) g_real_api = api;
    ASSERT_TRUE(Registrations().empty());
    {
      std::lock_guard<std::mutex> lock(g_spy.mutex);
      g_spy.registered.clear();
      g_spy.deregistered.clear();
      g_spy.refuse = false;
    }
    api.change_notify_register = SpyRegister;
    api.change_notify_deregister = SpyDeregister;
    api.notification_lock = posted ? BlockLock : g_real_api.notification_lock;
    api.notification_unlock = posted ? BlockUnlock : g_real_api.notification_unlock;
  }

  // Handled by the proxy window before this returns, the reports it starts included.
  static void Send(const Registered& registration, ChangeBlock& block) {
    SendMessageA(registration.window, registration.message, reinterpret_cast<WPARAM>(&block),
                 GetCurrentProcessId());
  }
};

// Over a folder made under C:\.
class PostedShellNotify : public ShellNotify {
 protected:
  void SetUp() override {
    Install(true);
    watched = OpenShellFolder(folder.path);
    ASSERT_NE(watched, nullptr);
  }
  void TearDown() override {
    watched.reset();
    ShellNotify::TearDown();
  }

  // Watches the folder for the notifier and keeps the shell's registration.
  void Watch(RecordingNotifier* notifier) {
    watched->EnableNotification(notifier);
    ASSERT_FALSE(watched->HasError());
    registration = RegisteredCalls().back();
  }

  DriveFolder folder;
  std::unique_ptr<i_dir> watched;
  Registered registration{};
};

// The proxy window of this process; other test programs may have theirs.
HWND OwnProxyWindow() {
  for (HWND window = FindWindowExA(nullptr, nullptr, "ShellNotificationProxy", nullptr); window != nullptr;
       window = FindWindowExA(nullptr, window, "ShellNotificationProxy", nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

std::uintptr_t NoThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<std::uintptr_t>(-1);
}

// First in the program: the proxy thread is made once, by the first enabling that succeeds.
TEST_F(ShellNotify, AProxyThreadThatCannotStartIsAnOpenErrorAndTheNextEnablingMakesIt) {
  if (OwnProxyWindow() != nullptr) GTEST_SKIP() << "the proxy runs already";
  std::unique_ptr<i_dir> drive = OpenShellFolder(L"C:\\");
  ASSERT_NE(drive, nullptr);
  NotifierRef notifier = MakeNotifier();
  {
    native_testing::SetOverride no_thread(Common::SetThreadStartFunction, NoThread);
    drive->EnableNotification(notifier.get());
  }
  EXPECT_EQ(Error::GetCode(drive->TakeError()), 0x40007u);
  EXPECT_TRUE(Registrations().empty());
  EXPECT_TRUE(RegisteredCalls().empty());
  EXPECT_EQ(OwnProxyWindow(), nullptr);

  drive->EnableNotification(notifier.get());
  EXPECT_FALSE(drive->HasError());
  EXPECT_NE(OwnProxyWindow(), nullptr);
}

TEST_F(ShellNotify, TwoFoldersShareOneRegistrationAndWineDeliversTheirChanges) {
  DriveFolder folder;
  std::unique_ptr<i_dir> drive = OpenShellFolder(L"C:\\");
  std::unique_ptr<i_dir> watched = OpenShellFolder(folder.path);
  ASSERT_NE(drive, nullptr);
  ASSERT_NE(watched, nullptr);
  NotifierRef notifier = MakeNotifier();
  drive->EnableNotification(notifier.get());
  EXPECT_FALSE(drive->HasError()) << dir_test::Narrow(Error::ToString(drive->TakeError()));
  watched->EnableNotification(notifier.get());
  EXPECT_FALSE(watched->HasError());

  const std::vector<Registered> calls = RegisteredCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].message, 1024u);
  EXPECT_EQ(calls[1].message, 1024u);
  EXPECT_EQ(calls[0].window, calls[1].window);
  char class_name[64] = {};
  GetClassNameA(calls[0].window, class_name, sizeof class_name);
  EXPECT_STREQ(class_name, "ShellNotificationProxy");
  const DWORD proxy_thread = GetWindowThreadProcessId(calls[0].window, nullptr);
  EXPECT_NE(proxy_thread, GetCurrentThreadId());
  for (const Registered& call : calls) {
    EXPECT_EQ(call.sources, 0x8003);
    EXPECT_EQ(call.events, 0x7FFFFFFF);
    EXPECT_FALSE(call.recursive);
    EXPECT_NE(call.number, 0u);
  }
  EXPECT_TRUE(SameList(calls[0].list, ListOf(*drive)));
  EXPECT_TRUE(SameList(calls[1].list, ListOf(*watched)));
  std::vector<ShellNotifySnapshot> registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].use_count, 2u);

  // Announced by item list: Wine makes a path into a list of a file item, which no folder binds.
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, ListOf(*watched).data(), nullptr);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, ListOf(*drive).data(), nullptr);
  ASSERT_TRUE(notifier->WaitCalls(2));
  const std::vector<std::wstring> paths = notifier->Paths();
  EXPECT_EQ(std::set<std::wstring>(paths.begin(), paths.end()),
            (std::set<std::wstring>{L"C:\\", folder.path + L"\\"}));
  EXPECT_EQ(notifier->Threads(), std::set<DWORD>{proxy_thread});

  drive.reset();
  watched.reset();
  EXPECT_EQ(DeregisteredCalls(), (std::vector<ULONG>{calls[0].number, calls[1].number}));
}

TEST_F(PostedShellNotify, ChangesOfOneFolderFoldIntoOneReportUntilAcknowledged) {
  NotifierRef notifier = MakeNotifier();
  Watch(notifier.get());

  for (int i = 0; i < 10; ++i) {
    ParsedList file(folder.File(L"file" + std::to_wstring(i) + L".txt"));
    ASSERT_NE(file.list, nullptr);
    // Changes the file system reports carry the interrupt flag.
    ChangeBlock block = {static_cast<LONG>(i % 2 == 0 ? SHCNE_CREATE : SHCNE_CREATE | SHCNE_INTERRUPT),
                         {file.list, nullptr}};
    Send(registration, block);
  }
  EXPECT_EQ(notifier->Calls(), 1);
  EXPECT_EQ(notifier->Paths(), std::vector<std::wstring>{folder.path + L"\\"});
  std::vector<ShellNotifySnapshot> registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  ASSERT_EQ(registrations[0].pending.size(), 1u);
  EXPECT_TRUE(registrations[0].pending[0].reported);
  EXPECT_TRUE(SameList(registrations[0].pending[0].list, ListOf(*watched)));

  watched->AcknowledgeNotification();
  EXPECT_TRUE(Registrations()[0].pending.empty());
  ParsedList next(folder.File(L"next.txt"));
  ChangeBlock block = {SHCNE_CREATE, {next.list, nullptr}};
  Send(registration, block);
  EXPECT_EQ(notifier->Calls(), 2);
}

TEST_F(PostedShellNotify, EachEventNamesTheParentOfItsItemTheItemOrNothing) {
  enum Expect { parent, item, none };
  struct Case {
    LONG event;
    Expect folder;
  };
  const Case cases[] = {
      {SHCNE_RENAMEITEM, parent},  {SHCNE_CREATE, parent},       {SHCNE_MKDIR, parent},
      {SHCNE_RMDIR, parent},       {SHCNE_DRIVEADD, parent},     {SHCNE_UPDATEITEM, parent},
      {SHCNE_DRIVEADDGUI, parent}, {SHCNE_RENAMEFOLDER, parent}, {SHCNE_DELETE, item},
      {SHCNE_MEDIAINSERTED, item}, {SHCNE_MEDIAREMOVED, item},   {SHCNE_DRIVEREMOVED, item},
      {SHCNE_UPDATEDIR, item},     {SHCNE_ATTRIBUTES, none},     {SHCNE_NETSHARE, none},
      {SHCNE_FREESPACE, none},     {SHCNE_ASSOCCHANGED, none},
  };
  ParsedList sub(folder.Sub(L"sub"));
  ASSERT_NE(sub.list, nullptr);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.event);
    // A notifier of its own each time, so that the registration and its entries go with the case.
    NotifierRef notifier = MakeNotifier();
    Watch(notifier.get());
    ChangeBlock block = {test.event, {sub.list, nullptr}};
    Send(registration, block);
    const std::vector<ShellNotifySnapshot> registrations = Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    if (test.folder == none) {
      EXPECT_TRUE(registrations[0].pending.empty());
      EXPECT_EQ(notifier->Calls(), 0);
    } else {
      ASSERT_EQ(registrations[0].pending.size(), 1u);
      const std::string expected = test.folder == parent ? ListOf(*watched) : sub.Bytes();
      EXPECT_TRUE(SameList(registrations[0].pending[0].list, expected));
      EXPECT_EQ(
          notifier->Paths(),
          std::vector<std::wstring>{test.folder == parent ? folder.path + L"\\" : folder.path + L"\\sub\\"});
    }
    watched->EnableNotification(nullptr);
  }

  // An item right under the desktop changes the desktop, whose list is the empty one.
  NotifierRef notifier = MakeNotifier();
  Watch(notifier.get());
  ParsedList computer(L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  ASSERT_NE(computer.list, nullptr);
  ChangeBlock block = {SHCNE_UPDATEITEM, {computer.list, nullptr}};
  Send(registration, block);
  ASSERT_EQ(Registrations().at(0).pending.size(), 1u);
  EXPECT_EQ(Registrations()[0].pending[0].list, std::string(2, '\0'));
  EXPECT_EQ(notifier->Calls(), 1);
}

TEST_F(PostedShellNotify, ADeletedItemReachesNoNotifierAndItsEntryStays) {
  NotifierRef notifier = MakeNotifier();
  Watch(notifier.get());
  ParsedList file(folder.File(L"gone.txt"));
  ASSERT_NE(file.list, nullptr);
  DeleteFileW((folder.path + L"\\gone.txt").c_str());

  ChangeBlock deleted = {SHCNE_DELETE, {file.list, nullptr}};
  Send(registration, deleted);
  Send(registration, deleted);
  EXPECT_EQ(notifier->Calls(), 0);
  std::vector<ShellNotifySnapshot> registrations = Registrations();
  ASSERT_EQ(registrations.at(0).pending.size(), 1u);
  EXPECT_TRUE(registrations[0].pending[0].reported);
  EXPECT_EQ(registrations[0].use_count, 1u);

  // Later changes are reported past it; acknowledging the folder leaves it.
  ParsedList self(folder.path);
  ChangeBlock updated = {SHCNE_UPDATEDIR, {self.list, nullptr}};
  Send(registration, updated);
  EXPECT_EQ(notifier->Calls(), 1);
  watched->AcknowledgeNotification();
  registrations = Registrations();
  ASSERT_EQ(registrations.at(0).pending.size(), 1u);
  EXPECT_TRUE(SameList(registrations[0].pending[0].list, file.Bytes()));
}

TEST_F(ShellNotify, EnablingAgainMovingAndMessageNumbers) {
  DriveFolder folder;
  std::unique_ptr<i_dir> first = OpenShellFolder(folder.path);
  std::unique_ptr<i_dir> second = OpenShellFolder(L"C:\\");
  std::unique_ptr<i_dir> third = OpenShellFolder(folder.Sub(L"third"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  std::atomic<bool> old_destroyed{false};
  NotifierRef old_notifier = MakeNotifier(&old_destroyed);
  NotifierRef new_notifier = MakeNotifier();

  third->EnableNotification(nullptr);
  EXPECT_FALSE(third->HasError());

  first->EnableNotification(old_notifier.get());
  second->EnableNotification(old_notifier.get());
  first->EnableNotification(old_notifier.get());
  EXPECT_FALSE(first->HasError());
  EXPECT_EQ(RegisteredCalls().size(), 2u);
  EXPECT_TRUE(DeregisteredCalls().empty());
  const ULONG first_number = RegisteredCalls()[0].number;

  first->EnableNotification(new_notifier.get());
  EXPECT_FALSE(first->HasError());
  ASSERT_EQ(RegisteredCalls().size(), 3u);
  EXPECT_EQ(RegisteredCalls()[2].message, 1025u);
  EXPECT_EQ(DeregisteredCalls(), std::vector<ULONG>{first_number});
  std::vector<ShellNotifySnapshot> registrations = Registrations();
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[0].message, 1024u);
  EXPECT_EQ(registrations[0].use_count, 1u);
  EXPECT_EQ(registrations[1].message, 1025u);
  EXPECT_EQ(registrations[1].use_count, 1u);

  // 1024 goes with its last folder, and the registry's reference on its notifier with it.
  old_notifier.reset();
  EXPECT_FALSE(old_destroyed);
  second->EnableNotification(nullptr);
  EXPECT_TRUE(old_destroyed);
  ASSERT_EQ(Registrations().size(), 1u);
  EXPECT_EQ(Registrations()[0].message, 1025u);
  NotifierRef third_notifier = MakeNotifier();
  third->EnableNotification(third_notifier.get());
  EXPECT_EQ(RegisteredCalls().back().message, 1024u);
  EXPECT_GE(Highest(), 1025u);

  // A refusal of the shell gives the use back: the new registration goes again.
  {
    std::lock_guard<std::mutex> lock(g_spy.mutex);
    g_spy.refuse = true;
  }
  NotifierRef refused = MakeNotifier();
  second->EnableNotification(refused.get());
  EXPECT_EQ(Error::GetCode(second->TakeError()), 0x40007u);
  EXPECT_EQ(RegisteredCalls().back().message, 1026u);
  EXPECT_EQ(Registrations().size(), 2u);

  // The highest number ever used stays when its registrations go.
  first.reset();
  ASSERT_EQ(Registrations().size(), 1u);
  EXPECT_GE(Highest(), 1026u);
}

TEST_F(PostedShellNotify, NotifierRunsAloneOnTheProxyThreadAndMayCallBack) {
  std::atomic<bool> destroyed{false};
  NotifierRef notifier = MakeNotifier(&destroyed);
  RecordingNotifier* raw = notifier.get();
  Watch(raw);

  ParsedList created(folder.File(L"created.txt"));
  ParsedList first(folder.Sub(L"one"));
  ParsedList second(folder.Sub(L"two"));
  ChangeBlock queued[] = {{SHCNE_UPDATEDIR, {first.list, nullptr}},
                          {SHCNE_UPDATEDIR, {second.list, nullptr}}};
  std::unique_ptr<i_dir> inner;
  std::vector<std::uint32_t> inner_codes;
  raw->action = [&](i_dir* dir) {
    if (raw->Calls() != 0) return;
    // Changes that arrive while the notifier lets the thread take messages wait for the next pass.
    for (ChangeBlock& block : queued) {
      PostMessageA(registration.window, registration.message, reinterpret_cast<WPARAM>(&block),
                   GetCurrentProcessId());
    }
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    dir->AcknowledgeNotification();
    dir->EnableNotification(raw);
    inner_codes.push_back(Error::GetCode(dir->TakeError()));
    inner = OpenShellFolder(folder.path + L"\\one");
    inner->EnableNotification(raw);
    inner_codes.push_back(Error::GetCode(inner->TakeError()));
  };
  ChangeBlock block = {SHCNE_CREATE, {created.list, nullptr}};
  Send(registration, block);

  EXPECT_EQ(notifier->Calls(), 3);
  EXPECT_FALSE(notifier->Overlapped());
  EXPECT_EQ(notifier->Paths(), (std::vector<std::wstring>{folder.path + L"\\", folder.path + L"\\one\\",
                                                          folder.path + L"\\two\\"}));
  EXPECT_EQ(notifier->Threads(), std::set<DWORD>{GetWindowThreadProcessId(registration.window, nullptr)});
  EXPECT_EQ(inner_codes, (std::vector<std::uint32_t>{0, 0}));
  // The folder acknowledged from inside its report; the two queued ones wait.
  std::vector<ShellNotifySnapshot> registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].use_count, 2u);
  EXPECT_EQ(registrations[0].pending.size(), 2u);

  notifier.release()->Release();
  EXPECT_FALSE(destroyed);
  watched.reset();
  inner.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
