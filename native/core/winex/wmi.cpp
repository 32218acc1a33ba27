#include "winex/wmi.h"

#include "winex/utils.h"

#include <oleauto.h>

namespace Windows {
namespace {

Common::Error MakeHResultError(const Common::ErrorLocation& location, std::uint32_t code, const char* step,
                               HRESULT result) {
  Common::Error error = Common::MakeErrorWithText(location, code, step);
  Common::Error::AddHResult(error, static_cast<std::uint32_t>(result));
  return error;
}

// A BSTR copy of the text, freed at the end; throws kWmiOutOfMemory when it cannot be made.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (text_ == nullptr) {
      throw MakeHResultError(COMMON_ERROR_SITE, kWmiOutOfMemory, "SysAllocStringLen", E_OUTOFMEMORY);
    }
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }
  BSTR get() const { return text_; }
  // Null for empty text, as the connection takes absent names.
  BSTR get_or_null() const { return SysStringLen(text_) == 0 ? nullptr : text_; }

 private:
  BSTR text_;
};

HRESULT InitializeSecurity() {
  return CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
}

// COM security (set once per process: a later call is told it is too late, which is no failure) and the
// locator.
HRESULT CreateLocator(ComRef<IWbemLocator>& locator, const char*& step) {
  step = "CoInitializeSecurity";
  HRESULT result = InitializeSecurity();
  if (FAILED(result) && result != RPC_E_TOO_LATE) return result;
  step = "CoCreateInstance";
  return CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          reinterpret_cast<void**>(locator.put()));
}

}  // namespace

Common::Error InitializeWMIServiceProvider(const std::wstring& host, const std::wstring& user,
                                           const std::wstring& password, const std::wstring& name_space,
                                           ComRef<IWbemServices>& services, DWORD authentication_level,
                                           DWORD impersonation_level) {
  const char* step = nullptr;
  ComRef<IWbemLocator> locator;
  HRESULT result = CreateLocator(locator, step);
  if (result == CO_E_NOTINITIALIZED) {
    // COM stays initialised on this thread: the connection lives on after the call.
    result = CoInitialize(nullptr);
    step = "CoInitialize";
    if (SUCCEEDED(result)) result = CreateLocator(locator, step);
  }
  if (FAILED(result)) return MakeHResultError(COMMON_ERROR_SITE, kWmiConnectFailed, step, result);

  try {
    const Bstr path(host.empty() ? name_space : L"\\\\" + host + L"\\" + name_space);
    const Bstr user_name(user);
    const Bstr user_password(password);
    const Bstr locale(L"MS_409");
    ComRef<IWbemServices> connected;
    result = locator->ConnectServer(path.get(), user_name.get_or_null(), user_password.get_or_null(), locale.get(),
                                    0, nullptr, nullptr, connected.put());
    if (FAILED(result)) return MakeHResultError(COMMON_ERROR_SITE, kWmiConnectFailed, "ConnectServer", result);
    result = CoSetProxyBlanket(connected.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, authentication_level,
                               impersonation_level, nullptr, EOAC_NONE);
    if (FAILED(result)) return MakeHResultError(COMMON_ERROR_SITE, kWmiConnectFailed, "CoSetProxyBlanket", result);
    services = std::move(connected);
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

Common::Error WmiInstance::GetProperty(const std::wstring& name, std::wstring& value) const {
  VARIANT property;
  VariantInit(&property);
  HRESULT result = object_ ? object_->Get(name.c_str(), 0, &property, nullptr, nullptr) : E_POINTER;
  if (SUCCEEDED(result) && property.vt != VT_EMPTY && property.vt != VT_NULL && property.vt != VT_BSTR) {
    result = VariantChangeType(&property, &property, 0, VT_BSTR);
  }
  if (FAILED(result)) {
    VariantClear(&property);
    return MakeHResultError(COMMON_ERROR_SITE, kWmiPropertyFailed, "Windows::WmiInstance::GetProperty", result);
  }
  if (property.vt == VT_BSTR && property.bstrVal != nullptr) {
    value.assign(property.bstrVal, SysStringLen(property.bstrVal));
  } else {
    value.clear();
  }
  VariantClear(&property);
  return Common::Error();
}

bool WmiIterator::Next(WmiInstance& object) {
  ComRef<IWbemClassObject> next;
  ULONG returned = 0;
  const HRESULT result = objects_->Next(static_cast<LONG>(WBEM_INFINITE), 1, next.put(), &returned);
  if (FAILED(result)) throw MakeHResultError(COMMON_ERROR_SITE, kWmiNextFailed, "Windows::WmiIterator::Next", result);
  if (returned == 0) return false;
  object = WmiInstance(std::move(next));
  return true;
}

WMIClass::WMIClass(IWbemServices* services, std::wstring class_name)
    : services_(services), class_name_(std::move(class_name)) {}

std::wstring WMIClass::QueryText(const std::wstring& condition) const {
  std::wstring text = L"SELECT * FROM " + class_name_;
  if (!condition.empty()) text += L" WHERE " + condition;
  return text;
}

std::unique_ptr<WmiIterator> WMIClass::Select(const std::wstring& condition) const {
  const Bstr language(L"WQL");
  const Bstr query(QueryText(condition));
  ComRef<IEnumWbemClassObject> objects;
  const HRESULT result =
      services_->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                           nullptr, objects.put());
  if (FAILED(result) || !objects) return nullptr;
  return std::make_unique<WmiIterator>(std::move(objects));
}

bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD service_pack) {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = major;
  version.dwMinorVersion = minor;
  version.wServicePackMajor = service_pack;
  DWORDLONG conditions = 0;
  conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return Machine.VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                                    conditions) != FALSE;
}

}  // namespace Windows
