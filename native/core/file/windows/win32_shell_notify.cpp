// Change notification of the shell-folder directory. Each notifier has one process-wide registration with a
// window message of its own (1024 and up); the shell posts the changes of every folder registered for it to a
// hidden proxy window, whose thread folds them into pending entries, one per changed folder, and reports each
// entry once, through a temporary directory of the folder, until a directory of it acknowledges.
#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/messages.h"
#include "common/sync.h"
#include "common/unique_handle.h"
#include "file/detail/message_error.h"
#include "file/detail/shell_notify.h"
#include "file/windows/win32_shell.h"

namespace Common::detail {

struct ShellNotifyRegistration {
  UINT message;
  change_notifier* notifier;  // one reference
  std::vector<ShellNotifyPending> pending;
  std::uint32_t use_count;  // folders using it, plus one per running report
  ShellNotifyRegistration* next;
};

struct ShellNotifyAccess {
  static void Link(win32_shell_dir& dir, ShellNotifyRegistration* registration) noexcept {
    dir.notification_ = registration;
  }
};

namespace {

constexpr UINT kFirstMessage = WM_USER;
constexpr int kSources = SHCNRF_InterruptLevel | SHCNRF_ShellLevel | SHCNRF_NewDelivery;
constexpr LONG kAllEvents = 0x7FFFFFFF;
constexpr char kProxyClass[] = "ShellNotificationProxy";

// All guarded by g_lock, but g_window, which the proxy thread sets once before it signals its start.
RecursiveMutex g_lock;
ShellNotifyRegistration* g_registrations = nullptr;  // ascending message numbers
UINT g_highest = 0;                                  // never lowered
HWND g_window = nullptr;
Thread* g_proxy_thread = nullptr;  // lives as long as the process
bool g_dispatching = false;
bool g_class_registered = false;  // proxy thread only

template <typename Function>
Function Ordinal(HMODULE module, int ordinal) {
  return module != nullptr ? reinterpret_cast<Function>(
                                 reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))))
                           : nullptr;
}

const ITEMIDLIST* AsList(const std::string& bytes) {
  return reinterpret_cast<const ITEMIDLIST*>(bytes.data());
}

bool ListsEqual(const ITEMIDLIST* first, const ITEMIDLIST* second) {
  const auto equal = GetShellNotifyApi().lists_equal;
  if (equal != nullptr) return equal(first, second) != FALSE;
  const std::size_t size = GetIDListSize(first);
  return size == GetIDListSize(second) && std::memcmp(first, second, size) == 0;
}

// Takes one from the use count; at zero the registration goes, its notifier released.
void ReleaseUse(ShellNotifyRegistration* registration) {
  if (--registration->use_count != 0) return;
  for (ShellNotifyRegistration** link = &g_registrations; *link != nullptr; link = &(*link)->next) {
    if (*link == registration) {
      *link = registration->next;
      break;
    }
  }
  registration->notifier->Release();
  delete registration;
}

ShellNotifyRegistration* FindRegistration(UINT message) {
  for (ShellNotifyRegistration* r = g_registrations; r != nullptr; r = r->next) {
    if (r->message == message) return r;
  }
  return nullptr;
}

// The notifier's registration, made with the smallest free message number when it has none.
ShellNotifyRegistration* RegistrationOf(change_notifier* notifier) {
  for (ShellNotifyRegistration* r = g_registrations; r != nullptr; r = r->next) {
    if (r->notifier == notifier) return r;
  }
  UINT message = kFirstMessage;
  ShellNotifyRegistration** link = &g_registrations;
  for (; *link != nullptr && (*link)->message == message; link = &(*link)->next) ++message;
  auto* registration = new (std::nothrow) ShellNotifyRegistration{message, notifier, {}, 0, *link};
  if (registration == nullptr) return nullptr;
  notifier->AddRef();
  *link = registration;
  if (message > g_highest) g_highest = message;
  return registration;
}

// Which folder an event changed: the parent of the item it names, or the item itself.
enum class Changed { parent, item };
struct EventFolder {
  LONG event;
  Changed folder;
};
constexpr EventFolder kEventFolders[] = {
    {SHCNE_RENAMEITEM, Changed::parent},  {SHCNE_CREATE, Changed::parent},
    {SHCNE_MKDIR, Changed::parent},       {SHCNE_RMDIR, Changed::parent},
    {SHCNE_DRIVEADD, Changed::parent},    {SHCNE_UPDATEITEM, Changed::parent},
    {SHCNE_DRIVEADDGUI, Changed::parent}, {SHCNE_RENAMEFOLDER, Changed::parent},
    {SHCNE_DELETE, Changed::item},        {SHCNE_MEDIAINSERTED, Changed::item},
    {SHCNE_MEDIAREMOVED, Changed::item},  {SHCNE_DRIVEREMOVED, Changed::item},
    {SHCNE_UPDATEDIR, Changed::item},
};

const EventFolder* FolderOfEvent(LONG event) {
  // Changes the file system reports carry the interrupt flag beside the event.
  const LONG plain = static_cast<LONG>(static_cast<ULONG>(event) & ~static_cast<ULONG>(SHCNE_INTERRUPT));
  for (const EventFolder& entry : kEventFolders) {
    if (entry.event == plain) return &entry;
  }
  return nullptr;
}

// The folder a change message names, read through the shell's notification lock; false when none.
bool ChangedFolder(WPARAM wparam, LPARAM lparam, std::string& folder) {
  const ShellNotifyApi& api = GetShellNotifyApi();
  if (api.notification_lock == nullptr || api.notification_unlock == nullptr) return false;
  PIDLIST_ABSOLUTE* lists = nullptr;
  LONG event = 0;
  HANDLE lock =
      api.notification_lock(reinterpret_cast<HANDLE>(wparam), static_cast<DWORD>(lparam), &lists, &event);
  if (lock == nullptr) return false;
  const EventFolder* entry = FolderOfEvent(event);
  bool found = false;
  if (entry != nullptr && lists != nullptr && lists[0] != nullptr) {
    try {
      folder.assign(reinterpret_cast<const char*>(lists[0]), GetIDListSize(lists[0]));
      if (entry->folder == Changed::parent) {
        ILRemoveLastID(reinterpret_cast<ITEMIDLIST*>(folder.data()));
        folder.resize(GetIDListSize(AsList(folder)));
      }
      found = true;
    } catch (const std::bad_alloc&) {
    }
  }
  api.notification_unlock(lock);
  return found;
}

// A directory of the changed folder that uses the registration; null when the shell cannot bind the list.
win32_shell_dir* OpenChangedFolder(const std::string& list, ShellNotifyRegistration* registration) {
  const std::unique_ptr<win32_shell_dir> desktop(CreateDesktopDir());
  if (desktop == nullptr) return nullptr;
  const std::unique_ptr<file_identifier> id(the_identifier::Create(nullptr, list.data(), list.size()));
  if (id == nullptr) return nullptr;
  std::unique_ptr<i_dir> opened(desktop->OpenDir(id.get()));
  auto* dir = dynamic_cast<win32_shell_dir*>(opened.get());
  if (dir == nullptr) return nullptr;
  opened.release();
  ShellNotifyAccess::Link(*dir, registration);
  return dir;
}

ShellNotifyPending* FirstUnreported(ShellNotifyRegistration*& owner) {
  for (ShellNotifyRegistration* r = g_registrations; r != nullptr; r = r->next) {
    for (ShellNotifyPending& pending : r->pending) {
      if (!pending.reported) {
        owner = r;
        return &pending;
      }
    }
  }
  return nullptr;
}

// Reports the unreported entries one at a time until none is left; entered and left holding the lock, which
// is given up while the folder is bound and while the notifier runs. Change messages that arrive meanwhile on
// this thread only queue their entries.
void Dispatch() {
  g_dispatching = true;
  for (;;) {
    ShellNotifyRegistration* registration = nullptr;
    ShellNotifyPending* entry = FirstUnreported(registration);
    if (entry == nullptr) break;
    entry->reported = true;
    ++registration->use_count;
    std::string list;
    try {
      list = entry->list;
    } catch (const std::bad_alloc&) {
      ReleaseUse(registration);
      continue;
    }
    change_notifier* notifier = registration->notifier;
    g_lock.Unlock();
    // The directory gives the report's use back when it goes.
    std::unique_ptr<win32_shell_dir> dir(OpenChangedFolder(list, registration));
    const bool delivered = dir != nullptr;
    if (delivered) {
      notifier->OnChange(dir.get());
      dir.reset();
    }
    g_lock.Lock();
    if (!delivered) ReleaseUse(registration);
  }
  g_dispatching = false;
}

void OnChangeMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  ShellNotifyRegistration* registration = FindRegistration(message);
  if (registration == nullptr) return;
  std::string folder;
  if (!ChangedFolder(wparam, lparam, folder)) return;
  for (const ShellNotifyPending& pending : registration->pending) {
    if (ListsEqual(AsList(pending.list), AsList(folder))) return;
  }
  try {
    registration->pending.push_back({std::move(folder), false});
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!g_dispatching) Dispatch();
}

LRESULT CALLBACK ProxyWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= kFirstMessage) {
    RecursiveMutex::Guard guard(&g_lock);
    if (message <= g_highest) {
      OnChangeMessage(message, wparam, lparam);
      return 0;
    }
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

DWORD ProxyThread(void* argument) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!g_class_registered) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = ProxyWindowProcedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kProxyClass;
    if (RegisterClassA(&window_class) == 0) return 1;
    g_class_registered = true;
  }
  const HWND window =
      CreateWindowExA(0, kProxyClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  g_window = window;
  SetEvent(static_cast<HANDLE>(argument));
  MSG message;
  for (;;) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

Error OpenFailed(const ErrorLocation& location, DWORD windows_error) {
  Error error = MakeMessageError(location, kFileOpenErrorCode, Msg::FileOpenFailed);
  if (windows_error != 0) Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  return error;
}

// Starts the proxy thread and waits until its window is made or the thread ends; holding the lock.
Error StartProxy() {
  if (g_window != nullptr) return Error();
  KernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (ready == nullptr) return OpenFailed(COMMON_ERROR_SITE, GetLastError());
  try {
    g_proxy_thread = new Thread(ProxyThread, ready.get());
  } catch (const Error&) {
    g_proxy_thread = nullptr;
  } catch (const std::bad_alloc&) {
    g_proxy_thread = nullptr;
  }
  if (g_proxy_thread == nullptr) return OpenFailed(COMMON_ERROR_SITE, 0);
  if (const KernelHandle thread(OpenThread(SYNCHRONIZE, FALSE, g_proxy_thread->GetId())); thread) {
    const HANDLE handles[] = {ready.get(), thread.get()};
    WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  }
  const bool started = WaitForSingleObject(ready.get(), 0) == WAIT_OBJECT_0;
  ready.reset();  // closed before the thread goes
  if (started) return Error();
  delete g_proxy_thread;
  g_proxy_thread = nullptr;
  return OpenFailed(COMMON_ERROR_SITE, 0);
}

}  // namespace

ShellNotifyApi& GetShellNotifyApi() {
  static ShellNotifyApi api = [] {
    const HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    return ShellNotifyApi{
        Ordinal<decltype(ShellNotifyApi::change_notify_register)>(shell32, 2),
        Ordinal<decltype(ShellNotifyApi::change_notify_deregister)>(shell32, 4),
        Ordinal<decltype(ShellNotifyApi::lists_equal)>(shell32, 21),
        Ordinal<decltype(ShellNotifyApi::notification_lock)>(shell32, 644),
        Ordinal<decltype(ShellNotifyApi::notification_unlock)>(shell32, 645),
    };
  }();
  return api;
}

std::vector<ShellNotifySnapshot> SnapshotShellNotifications(UINT& highest) {
  RecursiveMutex::Guard guard(&g_lock);
  std::vector<ShellNotifySnapshot> snapshot;
  for (const ShellNotifyRegistration* r = g_registrations; r != nullptr; r = r->next) {
    snapshot.push_back({r->message, r->use_count, r->pending});
  }
  highest = g_highest;
  return snapshot;
}

}  // namespace Common::detail

using Common::detail::ShellNotifyRegistration;

void win32_shell_dir::EnableNotification(change_notifier* notifier) {
  const Common::detail::ShellNotifyApi& api = Common::detail::GetShellNotifyApi();
  if (notification_ != nullptr) {
    Common::RecursiveMutex::Guard guard(&Common::detail::g_lock);
    if (notification_->notifier == notifier) {
      AssignError(Common::Error());
      return;
    }
    Common::detail::ReleaseUse(notification_);
    notification_ = nullptr;
  }
  if (change_registration_ != 0) {
    if (api.change_notify_deregister != nullptr) api.change_notify_deregister(change_registration_);
    change_registration_ = 0;
  }
  if (notifier == nullptr) {
    AssignError(Common::Error());
    return;
  }
  HWND window = nullptr;
  UINT message = 0;
  {
    Common::RecursiveMutex::Guard guard(&Common::detail::g_lock);
    Common::Error error = Common::detail::StartProxy();
    if (error) {
      AssignError(error);
      return;
    }
    ShellNotifyRegistration* registration = Common::detail::RegistrationOf(notifier);
    if (registration == nullptr) {
      AssignError(Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode,
                                                   Common::Msg::FileNoMemory));
      return;
    }
    ++registration->use_count;
    notification_ = registration;
    window = Common::detail::g_window;
    message = registration->message;
  }
  const SHChangeNotifyEntry entry = {List(), FALSE};
  const ULONG number = api.change_notify_register != nullptr
                           ? api.change_notify_register(window, Common::detail::kSources,
                                                        Common::detail::kAllEvents, message, 1, &entry)
                           : 0;
  if (number != 0) {
    change_registration_ = number;
    AssignError(Common::Error());
    return;
  }
  {
    Common::RecursiveMutex::Guard guard(&Common::detail::g_lock);
    Common::detail::ReleaseUse(notification_);
    notification_ = nullptr;
  }
  AssignError(Common::detail::OpenFailed(COMMON_ERROR_SITE, 0));
}

void win32_shell_dir::AcknowledgeNotification() {
  if (notification_ == nullptr) return;
  Common::RecursiveMutex::Guard guard(&Common::detail::g_lock);
  std::vector<Common::detail::ShellNotifyPending>& pending = notification_->pending;
  for (auto entry = pending.begin(); entry != pending.end(); ++entry) {
    if (Common::detail::ListsEqual(Common::detail::AsList(entry->list), List())) {
      if (entry->reported) pending.erase(entry);
      return;
    }
  }
}
