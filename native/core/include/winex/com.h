// COM on the calling thread for the Windows layer's WMI and firewall access: interface references released on
// every path, an initialisation scope, and the COM calls the layer makes, replaceable so that a test can hand
// out objects of its own (a locator, a firewall policy) and script the security answers.
//
//   Windows::ComInitScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
//   Windows::ComRef<INetFwPolicy2> policy;
//   HRESULT result = Windows::detail::g_com_calls.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
//                                                  __uuidof(INetFwPolicy2), policy.put_void());
#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <string>

namespace Windows {

// One reference to a COM interface, released when replaced or destroyed.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(Interface* held) : held_(held) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : held_(other.held_) { other.held_ = nullptr; }
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      held_ = other.held_;
      other.held_ = nullptr;
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // A reference of its own on an interface someone else holds (null stays null).
  static ComRef Share(Interface* held) {
    if (held != nullptr) held->AddRef();
    return ComRef(held);
  }

  Interface* get() const { return held_; }
  Interface* operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }
  // The slot a call fills, emptied first.
  Interface** put() {
    reset();
    return &held_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (held_ != nullptr) held_->Release();
    held_ = nullptr;
  }

 private:
  Interface* held_ = nullptr;
};

// A BSTR copy of a text, freed at the end; null when it could not be made (see ok).
class ComBstr {
 public:
  ComBstr() = default;
  explicit ComBstr(const std::wstring& text)
      : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))), ok_(text_ != nullptr) {}
  ComBstr(const ComBstr&) = delete;
  ComBstr& operator=(const ComBstr&) = delete;
  ~ComBstr() { SysFreeString(text_); }

  bool ok() const { return ok_; }
  BSTR get() const { return text_; }
  // Null for empty text, for calls that take an absent name.
  BSTR get_or_null() const { return SysStringLen(text_) == 0 ? nullptr : text_; }
  // The slot a call fills with a string the caller frees.
  BSTR* put() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  std::wstring str() const {
    return text_ != nullptr ? std::wstring(text_, SysStringLen(text_)) : std::wstring();
  }

 private:
  BSTR text_ = nullptr;
  bool ok_ = true;
};

// The COM calls of the WMI and firewall access. A test replaces entries for its scope and puts them back.
struct ComCalls {
  HRESULT(WINAPI* CoCreateInstance)
  (REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
  HRESULT(WINAPI* CoInitializeSecurity)
  (PSECURITY_DESCRIPTOR descriptor, LONG service_count, SOLE_AUTHENTICATION_SERVICE* services,
   void* reserved1, DWORD authentication_level, DWORD impersonation_level, void* list, DWORD capabilities,
   void* reserved3);
  HRESULT(WINAPI* CoInitialize)(LPVOID reserved);
  HRESULT(WINAPI* CoSetProxyBlanket)
  (IUnknown* proxy, DWORD authentication_service, DWORD authorization_service, OLECHAR* principal,
   DWORD authentication_level, DWORD impersonation_level, RPC_AUTH_IDENTITY_HANDLE identity,
   DWORD capabilities);
};
namespace detail {
extern ComCalls g_com_calls;
}  // namespace detail

// CoInitializeEx with the flags for the scope's life; CoUninitialize at its end when the initialisation
// succeeded (S_FALSE included).
class ComInitScope {
 public:
  explicit ComInitScope(DWORD apartment_flags) : result_(CoInitializeEx(nullptr, apartment_flags)) {}
  ComInitScope(const ComInitScope&) = delete;
  ComInitScope& operator=(const ComInitScope&) = delete;
  ~ComInitScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

  HRESULT result() const { return result_; }
  bool failed() const { return FAILED(result_); }

 private:
  HRESULT result_;
};

}  // namespace Windows
