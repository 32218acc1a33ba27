// Calls into shell folders and other in-process extension code, guarded: a structured exception raised by the
// callee (an access violation in a shell extension, say) becomes the call's result, its exception code, instead
// of ending the process. Beside them, the per-thread settings the shell directory reads.
//
//   HRESULT result = GuardedShellCall::GetDisplayNameOf(folder, item, SHGDN_FORPARSING, &name);
//   if (FAILED(result)) ...  // also 0xC0000005 after a crash inside the folder
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <utility>

#include "common/text.h"

namespace Common {

// Runs body(context) under the calling thread's exception guard; the exception code when it raised one.
// Guards nest. Exceptions that only carry information (debug output, thread names) and C++ exceptions pass
// through to the callee's own handlers.
LONG RunGuarded(LONG (*body)(void* context), void* context) noexcept;

// The same for any callable returning a value that fits a LONG.
template <typename Call>
LONG CallGuarded(Call&& call) noexcept {
  return RunGuarded([](void* context) { return static_cast<LONG>((*static_cast<Call*>(context))()); },
                    static_cast<void*>(&call));
}

// RunGuarded where catches(code) decides which exceptions end the body (the RPC runtime raises its status
// codes, which have no severity bits).
LONG RunGuardedFor(bool (*catches)(DWORD code), LONG (*body)(void* context), void* context) noexcept;

template <typename Call>
LONG CallGuardedFor(bool (*catches)(DWORD code), Call&& call) noexcept {
  return RunGuardedFor(
      catches, [](void* context) { return static_cast<LONG>((*static_cast<Call*>(context))()); },
      static_cast<void*>(&call));
}

// A per-thread value over a process-wide default; a value set by a thread, even none, counts as set.
template <typename Value, typename Tag>
class ThreadSetting {
 public:
  static Value Get() noexcept { return thread_set_ ? thread_value_ : default_value_; }
  static void Set(Value value) noexcept {
    thread_value_ = value;
    thread_set_ = true;
  }
  static void Unset() noexcept { thread_set_ = false; }
  static void SetDefault(Value value) noexcept { default_value_ = value; }

 private:
  static inline thread_local Value thread_value_{};
  static inline thread_local bool thread_set_ = false;
  static inline Value default_value_{};
};

// The owner window of shell calls that may show a window (EnumObjects, ParseDisplayName, GetUIObjectOf).
using ShellOwnerWindow = ThreadSetting<HWND, struct ShellOwnerWindowTag>;
// Asked to connect the share at a path when listing its root is refused; true: list again.
using ShareConnectFunction = bool (*)(const WideChar* path);
using ShellShareConnectHandler = ThreadSetting<ShareConnectFunction, struct ShellShareConnectTag>;

// One guarded call per shell method; each returns the method's own result or the exception code.
struct GuardedShellCall {
  static HRESULT QueryInterface(IUnknown* object, REFIID iid, void** out) noexcept;
  static ULONG Release(IUnknown* object) noexcept;
  static HRESULT ParseDisplayName(IShellFolder* folder, HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten,
                                  PIDLIST_RELATIVE* list, ULONG* attributes) noexcept;
  static HRESULT Next(IEnumIDList* items, ULONG count, PITEMID_CHILD* lists, ULONG* fetched) noexcept;
  static HRESULT EnumObjects(IShellFolder* folder, HWND owner, SHCONTF flags, IEnumIDList** items) noexcept;
  static HRESULT BindToObject(IShellFolder* folder, PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID iid,
                              void** out) noexcept;
  static HRESULT CompareIDs(IShellFolder* folder, LPARAM parameter, PCUIDLIST_RELATIVE first,
                            PCUIDLIST_RELATIVE second) noexcept;
  static HRESULT GetAttributesOf(IShellFolder* folder, UINT count, PCUITEMID_CHILD_ARRAY lists,
                                 SFGAOF* attributes) noexcept;
  static HRESULT GetUIObjectOf(IShellFolder* folder, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY lists,
                               REFIID iid, UINT* reserved, void** out) noexcept;
  static HRESULT GetDisplayNameOf(IShellFolder* folder, PCUITEMID_CHILD list, SHGDNF flags,
                                  STRRET* name) noexcept;
};

}  // namespace Common
