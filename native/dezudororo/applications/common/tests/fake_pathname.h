// Test helper: the ADSI Pathname object as its X.500 DN handling behaves (Wine's splits at escaped commas and
// answers most calls E_NOTIMPL), handed out by Windows::detail::g_com_calls.CoCreateInstance for
// CLSID_Pathname while a PathnameScope lives. Elements are kept as set (escaped), leaf first; "\x" and "\XX"
// (hex) are escapes.
//
//   app_backup_test::PathnameScope pathnames;
//   pathnames.fail_set = E_FAIL;            // every Set answers that
#pragma once

#include <windows.h>

#include <ole2.h>

#include <adserr.h>
#include <iads.h>

#include <atomic>
#include <cwctype>
#include <string>
#include <vector>

#include "dezudororo/applications/common/tests/fake_com.h"
#include "testing/override.h"
#include "winex/com.h"

namespace app_backup_test {

struct PathnameScript {
  HRESULT fail_set = S_OK;
  HRESULT fail_create = S_OK;
  HRESULT fail_retrieve = S_OK;
  int created = 0;
  int alive = 0;
};
inline PathnameScript* g_pathnames = nullptr;

inline bool IsDnSpecial(wchar_t unit) {
  return unit == L',' || unit == L'+' || unit == L'"' || unit == L'\\' || unit == L'<' || unit == L'>' ||
         unit == L';' || unit == L'=';
}

// The value with its escapes resolved; false for a backslash with nothing after it.
inline bool Unescape(const std::wstring& value, std::wstring& out) {
  out.clear();
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != L'\\') {
      out.push_back(value[at]);
      continue;
    }
    if (at + 1 >= value.size()) return false;
    if (at + 2 < value.size() && std::iswxdigit(value[at + 1]) && std::iswxdigit(value[at + 2])) {
      out.push_back(static_cast<wchar_t>(std::stoi(value.substr(at + 1, 2), nullptr, 16)));
      at += 2;
    } else {
      out.push_back(value[++at]);
    }
  }
  return true;
}

// Special characters not yet escaped get a backslash; escapes already there stay as they are.
inline std::wstring EscapeValue(const std::wstring& value) {
  std::wstring out;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == L'\\' && at + 1 < value.size()) {
      out += value.substr(at, 2);
      ++at;
      continue;
    }
    if (IsDnSpecial(value[at])) out.push_back(L'\\');
    out.push_back(value[at]);
  }
  return out;
}

class FakePathname final : public FakeCom<FakePathname, IADsPathname> {
 public:
  FakePathname() { ++g_pathnames->alive; }
  ~FakePathname() override { --g_pathnames->alive; }
  void* Query(REFIID iid) {
    return iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IADsPathname
               ? static_cast<IADsPathname*>(this)
               : nullptr;
  }

  HRESULT WINAPI Set(BSTR path, long type) override {
    if (FAILED(g_pathnames->fail_set)) return g_pathnames->fail_set;
    if (type != ADS_SETTYPE_DN) return E_INVALIDARG;
    std::vector<std::wstring> elements;
    const std::wstring text(path, SysStringLen(path));
    if (!text.empty()) {
      std::wstring element;
      for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == L',') {
          if (!ValidElement(element)) return E_ADS_BAD_PATHNAME;
          elements.push_back(element);
          element.clear();
          continue;
        }
        element.push_back(text[at]);
        if (text[at] == L'\\' && at + 1 < text.size()) element.push_back(text[++at]);
      }
    }
    elements_ = std::move(elements);  // the text's order: the leaf at index 0
    return S_OK;
  }
  HRESULT WINAPI SetDisplayType(long type) override {
    display_ = type;
    return S_OK;
  }
  HRESULT WINAPI Retrieve(long format, BSTR* out) override {
    if (FAILED(g_pathnames->fail_retrieve)) return g_pathnames->fail_retrieve;
    if (format != ADS_FORMAT_X500_DN) return E_INVALIDARG;
    std::wstring text;
    for (const std::wstring& element : elements_) {
      const std::size_t equals = element.find(L'=');
      std::wstring value = element.substr(equals + 1);
      if (mode_ == ADS_ESCAPEDMODE_OFF || mode_ == ADS_ESCAPEDMODE_OFF_EX) {
        std::wstring plain;
        Unescape(value, plain);
        value = plain;
      } else if (mode_ == ADS_ESCAPEDMODE_ON) {
        value = EscapeValue(value);
      }
      if (!text.empty()) text += L",";
      text += display_ == ADS_DISPLAY_VALUE_ONLY ? value : element.substr(0, equals + 1) + value;
    }
    *out = Bstr(text);
    return S_OK;
  }
  HRESULT WINAPI GetNumElements(long* count) override {
    *count = static_cast<long>(elements_.size());
    return S_OK;
  }
  HRESULT WINAPI GetElement(long index, BSTR* out) override {
    if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) return E_ADS_BAD_PARAMETER;
    const std::wstring& element = elements_[static_cast<std::size_t>(index)];
    *out = SysAllocStringLen(element.data(), static_cast<UINT>(element.size()));
    return S_OK;
  }
  HRESULT WINAPI AddLeafElement(BSTR element) override {
    const std::wstring text(element, SysStringLen(element));
    if (!ValidElement(text)) return E_ADS_BAD_PATHNAME;
    elements_.insert(elements_.begin(), text);
    return S_OK;
  }
  HRESULT WINAPI RemoveLeafElement() override { return E_NOTIMPL; }
  HRESULT WINAPI CopyPath(IDispatch**) override { return E_NOTIMPL; }
  HRESULT WINAPI GetEscapedElement(long reserved, BSTR in, BSTR* out) override {
    if (reserved != 0) return E_INVALIDARG;
    const std::wstring text(in, SysStringLen(in));
    const std::size_t equals = text.find(L'=');
    if (equals == std::wstring::npos) return E_ADS_BAD_PATHNAME;
    const std::wstring escaped = text.substr(0, equals + 1) + EscapeValue(text.substr(equals + 1));
    *out = SysAllocStringLen(escaped.data(), static_cast<UINT>(escaped.size()));
    return S_OK;
  }
  HRESULT WINAPI get_EscapedMode(long* mode) override {
    *mode = mode_;
    return S_OK;
  }
  HRESULT WINAPI put_EscapedMode(long mode) override {
    mode_ = mode;
    return S_OK;
  }

 private:
  // "type=value" with a type and a complete escape at the end.
  static bool ValidElement(const std::wstring& element) {
    const std::size_t equals = element.find(L'=');
    std::wstring plain;
    return equals != std::wstring::npos && equals > 0 && Unescape(element.substr(equals + 1), plain);
  }

  std::vector<std::wstring> elements_;  // leaf first
  long display_ = ADS_DISPLAY_FULL;
  long mode_ = ADS_ESCAPEDMODE_DEFAULT;
};

// Pathname objects from the fake while the scope lives; other classes from the system.
struct PathnameScope : PathnameScript {
  static HRESULT WINAPI Create(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
    if (clsid != CLSID_Pathname) return CoCreateInstance(clsid, outer, context, iid, object);
    if (FAILED(g_pathnames->fail_create)) return g_pathnames->fail_create;
    ++g_pathnames->created;
    auto* made = new FakePathname();
    const HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
  }
  native_testing::Override<PathnameScript*> current{g_pathnames, this};
  native_testing::Override<decltype(Windows::detail::g_com_calls.CoCreateInstance)> create{
      Windows::detail::g_com_calls.CoCreateInstance, &Create};
};

}  // namespace app_backup_test
