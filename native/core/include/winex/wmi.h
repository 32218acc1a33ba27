// WMI queries on the calling thread: a connection to a namespace, a SELECT over one class, its objects one by
// one and their properties as text.
//
//   Windows::ComRef<IWbemServices> services;
//   if (auto error = Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services, 3, 3)) throw error;
//   auto objects = Windows::WMIClass(services.get(), L"Win32_Service").Select(L"Name='winmgmt'");
//   Windows::WmiInstance object;
//   if (objects && objects->Next(object)) object.GetProperty(L"State", state);
#pragma once

#include <windows.h>

#include <wbemcli.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"

namespace Windows {

// Error codes; each error carries the failing call's HRESULT.
inline constexpr std::uint32_t kWmiConnectFailed = 0x1400A1;
inline constexpr std::uint32_t kWmiNextFailed = 0x1400A2;
inline constexpr std::uint32_t kWmiPropertyFailed = 0x1400A3;
inline constexpr std::uint32_t kWmiOutOfMemory = 0x1400A4;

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

  Interface* get() const { return held_; }
  Interface* operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }
  // The slot a call fills, emptied first.
  Interface** put() {
    reset();
    return &held_;
  }
  void reset() {
    if (held_ != nullptr) held_->Release();
    held_ = nullptr;
  }

 private:
  Interface* held_ = nullptr;
};

// Initialises COM and its security on the calling thread (COM is initialised here when it was not), connects
// to the namespace (on host when one is given; empty user and password: the caller's identity) with locale
// "MS_409" and sets the proxy blanket with the two levels. The error names the failing step.
Common::Error InitializeWMIServiceProvider(const std::wstring& host, const std::wstring& user,
                                           const std::wstring& password, const std::wstring& name_space,
                                           ComRef<IWbemServices>& services, DWORD authentication_level,
                                           DWORD impersonation_level);

class WmiInstance {
 public:
  WmiInstance() = default;
  explicit WmiInstance(ComRef<IWbemClassObject> object) : object_(std::move(object)) {}
  // The property as text; an empty or null property gives empty text. On failure value is untouched.
  Common::Error GetProperty(const std::wstring& name, std::wstring& value) const;

 private:
  ComRef<IWbemClassObject> object_;
};

class WmiIterator {
 public:
  explicit WmiIterator(ComRef<IEnumWbemClassObject> objects) : objects_(std::move(objects)) {}
  // The next object, waiting as long as it takes; false at the end. Throws kWmiNextFailed.
  bool Next(WmiInstance& object);

 private:
  ComRef<IEnumWbemClassObject> objects_;
};

class WMIClass {
 public:
  // services stays the caller's and must outlive the class.
  WMIClass(IWbemServices* services, std::wstring class_name);
  // "SELECT * FROM <class>", with " WHERE <condition>" when one is given; null when the query is refused.
  // Throws kWmiOutOfMemory when the query text cannot be allocated.
  std::unique_ptr<WmiIterator> Select(const std::wstring& condition = std::wstring()) const;
  // The text Select sends.
  std::wstring QueryText(const std::wstring& condition) const;

 private:
  IWbemServices* services_;
  std::wstring class_name_;
};

// Whether the running Windows is at least major.minor with that service-pack major.
bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD service_pack);

}  // namespace Windows
