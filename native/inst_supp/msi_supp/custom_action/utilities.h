// Small helpers the actions share: a set joined into one property value, a storage location text split into
// kind, location and options, bytes as base64 text, the checked read of an optional value and the factory of
// the installed-product wrapper.
//
//   CustomActionFramework::JoinList({L"a", L"b"}, L",", L"'");             // 'a','b'
//   Common::PlaceholderTemplate::Parse(L"sqlite-v2://C:\\db#ro#{a#b}");   // kind, path, {ro, a#b}
//   Common::Base64Encode({0x01, 0x02});                                    // AQI=
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "inst_supp/msi_api/product.h"

namespace CustomActionFramework {

// E a E S E b E ... for items a, b, ... (S the separator, E the enclosing text); empty for no items. Items are
// not escaped.
std::wstring JoinList(const std::set<std::wstring>& items, const std::wstring& separator,
                      const std::wstring& enclosing);

}  // namespace CustomActionFramework

namespace Common {

struct StorageLocation {
  std::wstring kind;
  std::wstring location;
  std::set<std::wstring> options;
};

class PlaceholderTemplate {
 public:
  // "<kind>://<location>#<option>#{<option with #>}...": the kind is empty without "://"; options are
  // separated by "#", an option in braces may hold "#", empty options count only in braces.
  static StorageLocation Parse(const std::wstring& text);
};

// Standard alphabet with "=" padding, no line breaks; empty for no bytes.
std::wstring Base64Encode(const std::vector<std::uint8_t>& bytes);

template <typename T>
class Optional {
 public:
  Optional() = default;
  explicit Optional(T value) : present_(true), value_(std::move(value)) {}
  bool IsPresent() const { return present_; }
  const T& Value() const { return value_; }
  // Present with the empty value.
  void Reset() {
    present_ = true;
    value_ = T();
  }

 private:
  bool present_ = false;
  T value_{};
};

}  // namespace Common

namespace Core {

inline constexpr std::uint32_t kOptionalNullErrorCode = 0xAC0001;

// The throw site of Get, named after the instantiation.
template <typename T>
struct OptionalSite;
template <>
struct OptionalSite<bool> {
  static constexpr char kFunction[] = "Core::Optional<bool>::Get";
};
template <>
struct OptionalSite<unsigned long> {
  static constexpr char kFunction[] = "Core::Optional<unsigned long>::Get";
};
template <>
struct OptionalSite<unsigned long long> {
  static constexpr char kFunction[] = "Core::Optional<unsigned __int64>::Get";
};
template <>
struct OptionalSite<GUID> {
  static constexpr char kFunction[] = "Core::Optional<struct _GUID>::Get";
};
template <>
struct OptionalSite<std::wstring> {
  static constexpr char kFunction[] =
      "Core::Optional<class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class "
      "std::allocator<wchar_t> > >::Get";
};

// 0xAC0001 "The optional value is null." at the site.
[[noreturn]] void ThrowOptionalNull(const Common::ErrorLocation& location);

template <typename T>
class Optional : public Common::Optional<T> {
 public:
  using Common::Optional<T>::Optional;
  // Throws 0xAC0001 when absent.
  const T& Get() const {
    if (!this->IsPresent()) {
      ThrowOptionalNull(COMMON_ERROR_SITE_AT("inst_supp/msi_supp/custom_action/optional", OptionalSite<T>::kFunction,
                                             0));
    }
    return this->Value();
  }
};

}  // namespace Core

