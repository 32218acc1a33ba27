#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <thread>

#include "file/windows/shell_guard.h"

namespace {

using Common::GuardedShellCall;

// A shell folder whose display names crash, as a faulty shell extension's would; its comparison answers.
class CrashingFolder final : public IShellFolder {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IShellFolder) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override { return --count_; }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, PIDLIST_RELATIVE*, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM parameter, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override {
    return MAKE_HRESULT(0, 0, parameter);
  }
  HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF*) override {
    RaiseException(0xC0000094, 0, 0, nullptr);  // integer division by zero
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET* name) override {
    volatile int* nowhere = nullptr;
    name->uType = static_cast<UINT>(*nowhere);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override {
    return E_NOTIMPL;
  }

 private:
  ULONG count_ = 1;
};

TEST(GuardedShellCall, AccessViolationBecomesTheResult) {
  CrashingFolder folder;
  STRRET name{};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<DWORD>(GuardedShellCall::GetDisplayNameOf(&folder, nullptr, SHGDN_NORMAL, &name)),
              0xC0000005u);
  }
  SFGAOF attributes = 0;
  EXPECT_EQ(static_cast<DWORD>(GuardedShellCall::GetAttributesOf(&folder, 0, nullptr, &attributes)), 0xC0000094u);
  // Calls that do not raise return their own results, also after a crash on the same thread.
  EXPECT_EQ(GuardedShellCall::CompareIDs(&folder, 7, nullptr, nullptr), 7);
  EXPECT_EQ(GuardedShellCall::EnumObjects(&folder, nullptr, SHCONTF_FOLDERS, nullptr), E_NOTIMPL);
  void* out = nullptr;
  EXPECT_EQ(GuardedShellCall::QueryInterface(&folder, IID_IShellFolder, &out), S_OK);
  EXPECT_EQ(GuardedShellCall::Release(&folder), 1u);
}

TEST(GuardedShellCall, GuardsNestAndStayPerThread) {
  CrashingFolder folder;
  const LONG outer = Common::CallGuarded([&] {
    STRRET name{};
    const HRESULT inner = GuardedShellCall::GetDisplayNameOf(&folder, nullptr, SHGDN_NORMAL, &name);
    return inner == static_cast<HRESULT>(0xC0000005) ? 1 : 0;
  });
  EXPECT_EQ(outer, 1);
  LONG other = 0;
  std::thread([&] {
    STRRET name{};
    other = GuardedShellCall::GetDisplayNameOf(&folder, nullptr, SHGDN_NORMAL, &name);
  }).join();
  EXPECT_EQ(static_cast<DWORD>(other), 0xC0000005u);
}

#ifndef _WIN64
// Exception frames pushed by hand on the thread's chain (the frames i686 code links through NT_TIB).
struct HandFrame {
  HandFrame* next;
  EXCEPTION_DISPOSITION(__cdecl* handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
};

NT_TIB* Tib() { return reinterpret_cast<NT_TIB*>(NtCurrentTeb()); }
void Push(HandFrame& frame) {
  frame.next = reinterpret_cast<HandFrame*>(Tib()->ExceptionList);
  Tib()->ExceptionList = reinterpret_cast<_EXCEPTION_REGISTRATION_RECORD*>(&frame);
}
void Pop(HandFrame& frame) { Tib()->ExceptionList = reinterpret_cast<_EXCEPTION_REGISTRATION_RECORD*>(frame.next); }

constexpr DWORD kHandledCode = 0xE0000133;
int g_stale_calls = 0, g_handled = 0;

EXCEPTION_DISPOSITION __cdecl StaleHandler(EXCEPTION_RECORD*, void*, CONTEXT*, void*) {
  ++g_stale_calls;
  return ExceptionContinueSearch;
}

EXCEPTION_DISPOSITION __cdecl HandlingHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionCode != kHandledCode || (record->ExceptionFlags & EXCEPTION_UNWINDING) != 0) {
    return ExceptionContinueSearch;
  }
  ++g_handled;
  return ExceptionContinueExecution;
}

// Pushes a frame of its own, then faults: the guard resumes without popping it.
__attribute__((noinline)) LONG FaultWithAFrame(void*) {
  HandFrame frame{};
  frame.handler = StaleHandler;
  Push(frame);
  volatile int* nowhere = nullptr;
  return *nowhere;
}

__attribute__((noinline)) void GuardThenRaise(void*& chain_after) {
  HandFrame outer{};
  outer.handler = HandlingHandler;
  Push(outer);
  EXPECT_EQ(static_cast<DWORD>(Common::RunGuarded(FaultWithAFrame, nullptr)), 0xC0000005u);
  chain_after = Tib()->ExceptionList;
  // Without the guard's repair the walk would start in dead stack; set it right so the test can go on.
  Tib()->ExceptionList = reinterpret_cast<_EXCEPTION_REGISTRATION_RECORD*>(&outer);
  if (chain_after == &outer) RaiseException(kHandledCode, 0, 0, nullptr);
  Pop(outer);
}
#endif

TEST(GuardedShellCall, TheThreadsExceptionChainIsRestored) {
#ifdef _WIN64
  GTEST_SKIP() << "x86_64 finds its handlers in tables, not in a chain on the stack";
#else
  void* const before = Tib()->ExceptionList;
  void* after = nullptr;
  g_stale_calls = g_handled = 0;
  GuardThenRaise(after);
  EXPECT_EQ(Tib()->ExceptionList, before);
  EXPECT_NE(after, nullptr);
  EXPECT_EQ(g_handled, 1) << "the chain after the guard: " << after;
  EXPECT_EQ(g_stale_calls, 0);
#endif
}

TEST(GuardedShellCall, SettingsAreNoneUnlessSet) {
  EXPECT_EQ(Common::ShellOwnerWindow::Get(), nullptr);
  EXPECT_EQ(Common::ShellShareConnectHandler::Get(), nullptr);
  const HWND window = reinterpret_cast<HWND>(0x1234);
  Common::ShellOwnerWindow::SetDefault(window);
  HWND seen = nullptr, seen_after_set = window;
  std::thread([&] {
    seen = Common::ShellOwnerWindow::Get();
    Common::ShellOwnerWindow::Set(nullptr);
    seen_after_set = Common::ShellOwnerWindow::Get();
  }).join();
  EXPECT_EQ(seen, window);
  EXPECT_EQ(seen_after_set, nullptr);
  Common::ShellOwnerWindow::SetDefault(nullptr);
}

}  // namespace
