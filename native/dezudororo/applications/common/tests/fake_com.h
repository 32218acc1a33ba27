// Test helper: the IUnknown (and IDispatch) part of the tests' fake COM objects, and BSTR copies.
#pragma once

#include <windows.h>

#include <ole2.h>

#include <atomic>
#include <string>

namespace app_backup_test {

// IUnknown (and IDispatch) of a fake implementing the interfaces; Self::Query answers which.
template <typename Self, typename... Interfaces>
class FakeCom : public Interfaces... {
 public:
  virtual ~FakeCom() = default;
  HRESULT WINAPI QueryInterface(REFIID iid, void** object) override {
    *object = static_cast<Self*>(this)->Query(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG WINAPI AddRef() override { return ++count_; }
  ULONG WINAPI Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // IDispatch's, for the interfaces that derive from it.
  virtual HRESULT WINAPI GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
  virtual HRESULT WINAPI GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
  virtual HRESULT WINAPI GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
  virtual HRESULT WINAPI Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
  }

 private:
  std::atomic<ULONG> count_{1};
};

inline BSTR Bstr(const std::wstring& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace app_backup_test
