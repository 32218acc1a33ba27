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
