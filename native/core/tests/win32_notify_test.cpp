#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/windows/win32_notify.h"

namespace {

using Common::RearmDirNotification;
using Common::SetDirNotification;
using Common::WideChar;

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE;

// A folder that watches itself through the registry, as the Win32 directories do. Given an event, the copies
// the registry opens for its deliveries set it when they go: the last step of a delivery.
class WatchedDir final : public si_dir, public Common::NotificationCookieHolder {
 public:
  explicit WatchedDir(std::wstring path, HANDLE copy_gone = nullptr, bool copy = false)
      : path_(std::move(path)), copy_gone_(copy_gone), copy_(copy) {}
  ~WatchedDir() override {
    if (GetNotificationCookie() != 0) SetDirNotification(GetNotificationCookie(), nullptr, nullptr, nullptr);
    if (copy_ && copy_gone_ != nullptr) SetEvent(copy_gone_);
  }
  void EnableNotification(change_notifier* notifier) override {
    if (notifier == nullptr) {
      SetDirNotification(GetNotificationCookie(), nullptr, nullptr, nullptr);
      SetNotificationCookie(0);
      return;
    }
    HANDLE handle = FindFirstChangeNotificationW(path_.c_str(), FALSE, kChanges);
    SetNotificationCookie(SetDirNotification(GetNotificationCookie(), handle, this, notifier));
  }
  void AcknowledgeNotification() override { RearmDirNotification(GetNotificationCookie()); }
  const WideChar* GetPath() override { return path_.c_str(); }

  si_file* OpenI(const file_identifier*, bool) override { return nullptr; }
  si_file* OpenI(iterator*, bool) override { return nullptr; }
  si_file* OpenI(const WideChar*, bool) override { return nullptr; }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenDir(iterator*) override { return nullptr; }
  i_dir* OpenDir(const WideChar*) override { return new WatchedDir(path_, copy_gone_, true); }
  i_dir* OpenParentDir(const WideChar*&) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetIterator(const WideChar*) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  int GetRelation(i_dir*) override { return relation_unrelated; }
  int CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 0; }

 private:
  std::wstring path_;
  HANDLE copy_gone_;
  bool copy_;
};

// An auto-reset event, waited for up to ten seconds.
struct Event {
  Event() : handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle); }
  bool Wait() const { return WaitForSingleObject(handle, 10000) == WAIT_OBJECT_0; }
  HANDLE handle;
};

// Counts changes and signals each; runs an action on the fresh directory first.
class Notifier final : public change_notifier {
 public:
  Notifier() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  void OnChange(i_dir* directory) override {
    if (action) action(directory);
    ++changes;
    SetEvent(event_);
  }
  bool Wait(DWORD milliseconds = 10000) { return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0; }

  std::function<void(i_dir*)> action;
  std::atomic<int> changes{0};

 private:
  ~Notifier() override { CloseHandle(event_); }
  HANDLE event_;
};

struct NotifierRef {
  NotifierRef() : notifier(new Notifier) {}
  ~NotifierRef() { notifier->Release(); }
  Notifier* operator->() const { return notifier; }
  Notifier* notifier;
};

// A fresh folder under the temporary folder.
std::wstring MakeFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + L"notify-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

void Touch(const std::wstring& folder, const std::wstring& name) {
  HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, "x", 1, &written, nullptr);
  CloseHandle(file);
}

TEST(DirNotification, FiresOnceUntilRearmed) {
  const std::wstring folder = MakeFolder(L"once");
  const std::wstring probe_folder = MakeFolder(L"once-probe");
  NotifierRef notifier;
  NotifierRef probe_notifier;
  Event delivered;
  {
    WatchedDir dir(folder, delivered.handle);
    dir.EnableNotification(notifier.notifier);
    EXPECT_EQ(dir.GetNotificationCookie(), 1u);
    WatchedDir probe(probe_folder, delivered.handle);
    probe.EnableNotification(probe_notifier.notifier);
    Touch(folder, L"a");
    ASSERT_TRUE(notifier->Wait());
    ASSERT_TRUE(delivered.Wait());
    // A change before the rearm, then one in the probe's folder: the registry's thread takes the first
    // signalled handle in registration order, so a delivery for the first change would come before the
    // probe's.
    Touch(folder, L"b");
    Touch(probe_folder, L"p");
    ASSERT_TRUE(probe_notifier->Wait());
    ASSERT_TRUE(delivered.Wait());
    EXPECT_EQ(notifier->changes, 1);
    dir.AcknowledgeNotification();
    Touch(folder, L"c");
    ASSERT_TRUE(notifier->Wait());
    // The delivery ends before the folders go, so that the registry is empty after them.
    ASSERT_TRUE(delivered.Wait());
    EXPECT_GE(notifier->changes, 2);
  }
  // The last removal emptied the registry: cookies start again from 1.
  WatchedDir again(folder);
  again.EnableNotification(notifier.notifier);
  EXPECT_EQ(again.GetNotificationCookie(), 1u);
}

TEST(DirNotification, SecondBucketAndReuse) {
  const std::wstring base = MakeFolder(L"many");
  NotifierRef notifier;
  std::vector<std::unique_ptr<WatchedDir>> dirs;
  for (int i = 0; i < 64; ++i) {
    const std::wstring folder = base + L"\\" + std::to_wstring(i);
    CreateDirectoryW(folder.c_str(), nullptr);
    dirs.push_back(std::make_unique<WatchedDir>(folder));
    dirs.back()->EnableNotification(notifier.notifier);
    EXPECT_EQ(dirs.back()->GetNotificationCookie(), static_cast<std::uint32_t>(i + 1));
  }
  // A change in the second bucket's folder reaches its own watcher.
  Touch(base + L"\\63", L"x");
  ASSERT_TRUE(notifier->Wait());
  // A freed item of the first bucket is taken again first.
  dirs[5]->EnableNotification(nullptr);
  WatchedDir reuse(base + L"\\5");
  reuse.EnableNotification(notifier.notifier);
  EXPECT_EQ(reuse.GetNotificationCookie(), 6u);
  dirs.clear();
}

TEST(DirNotification, DisabledFromInsideTheCallback) {
  const std::wstring folder = MakeFolder(L"inside");
  NotifierRef notifier;
  std::atomic<std::uint32_t> seen_cookie{0};
  notifier->action = [&](i_dir* fresh) {
    seen_cookie = dynamic_cast<WatchedDir*>(fresh)->GetNotificationCookie();
    fresh->EnableNotification(nullptr);
  };
  WatchedDir* dir = new WatchedDir(folder);
  dir->EnableNotification(notifier.notifier);
  const std::uint32_t cookie = dir->GetNotificationCookie();
  Touch(folder, L"a");
  ASSERT_TRUE(notifier->Wait());
  EXPECT_EQ(seen_cookie, cookie);
  // The handle is closed: the registering directory cannot arm it again, and its release frees the item.
  dir->AcknowledgeNotification();
  Touch(folder, L"b");
  EXPECT_FALSE(notifier->Wait(300));
  delete dir;
  WatchedDir next(folder);
  next.EnableNotification(notifier.notifier);
  EXPECT_EQ(next.GetNotificationCookie(), 1u);
}

TEST(DirNotification, HeldItemOutlivesItsRegistration) {
  const std::wstring folder = MakeFolder(L"held");
  const std::wstring other = MakeFolder(L"held-other");
  NotifierRef notifier;
  NotifierRef other_notifier;
  WatchedDir keeper(other);  // keeps the registry alive
  keeper.EnableNotification(other_notifier.notifier);
  std::unique_ptr<i_dir> kept;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  notifier->action = [&](i_dir*) {
    SetEvent(inside);
    WaitForSingleObject(release, 10000);
  };
  auto* dir = new WatchedDir(folder);
  dir->EnableNotification(notifier.notifier);
  const std::uint32_t cookie = dir->GetNotificationCookie();
  EXPECT_EQ(cookie, 2u);
  Touch(folder, L"a");
  ASSERT_EQ(WaitForSingleObject(inside, 10000), WAIT_OBJECT_0);
  // The callback's object still holds the cookie: the registration closes but the item stays taken.
  delete dir;
  RearmDirNotification(cookie);
  WatchedDir probe(folder);
  probe.EnableNotification(notifier.notifier);
  EXPECT_EQ(probe.GetNotificationCookie(), 3u);
  SetEvent(release);
  ASSERT_TRUE(notifier->Wait());
  // With its last holder gone the item is free again.
  for (int i = 0; i < 100; ++i) {
    WatchedDir reuse(folder);
    reuse.EnableNotification(notifier.notifier);
    if (reuse.GetNotificationCookie() == cookie) break;
    Sleep(20);
    ASSERT_LT(i, 99) << "the held item was not freed";
  }
  CloseHandle(release);
  CloseHandle(inside);
}

}  // namespace
