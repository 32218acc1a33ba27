#include "winex/wmi.h"

#include <cstring>

#include "common/assert.h"
#include "common/text_format.h"
#include "winex/utils.h"

namespace Windows {
namespace {

constexpr char kNextFailedText[] = "Failed to enumerate the WMI class object.";
constexpr char kQueryFailedText[] = "WMI 'ExecQuery' failed executing query.";
constexpr char kInvalidCredentialsText[] = "Invalid credentials for WMI call are specified.";

Common::Error MakeHResultError(const Common::ErrorLocation& location, std::uint32_t code, const char* text,
                               HRESULT result) {
  Common::Error error = Common::MakeErrorWithText(location, code, text);
  Common::Error::AddHResult(error, static_cast<std::uint32_t>(result));
  return error;
}

// The query error: the message (slot 0) and the WQL text (slot 1).
Common::WideString QueryErrorText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? Common::WideString(text) : Common::WideString();
}

const Common::WideChar* QueryField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "Query") == 0) {
    return static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 1));
  }
  return nullptr;
}

const Common::ErrorKind kWmiQueryErrorKind = {Common::DestroyErrorRecord,
                                              Common::CloneSizedErrorRecord,
                                              QueryErrorText,
                                              Common::NoNumberField,
                                              Common::ErrorRecord::GetModuleField,
                                              QueryField,
                                              [](const Common::ErrorRecord*) { return "Query,$module"; }};

// The Unicode identity of a user name and password; none for an empty user.
class AuthIdentity {
 public:
  AuthIdentity(const std::wstring& user, const std::wstring& password) {
    if (user.empty()) return;
    split_ = SplitDomainUser(user);
    password_ = password;
    identity_.User = reinterpret_cast<unsigned short*>(split_.user.data());
    identity_.UserLength = static_cast<unsigned long>(split_.user.size());
    if (split_.has_domain) {
      identity_.Domain = reinterpret_cast<unsigned short*>(split_.domain.data());
      identity_.DomainLength = static_cast<unsigned long>(split_.domain.size());
    }
    identity_.Password = reinterpret_cast<unsigned short*>(password_.data());
    identity_.PasswordLength = static_cast<unsigned long>(password_.size());
    identity_.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    used_ = true;
  }
  AuthIdentity(const AuthIdentity&) = delete;
  AuthIdentity& operator=(const AuthIdentity&) = delete;
  ~AuthIdentity() { SecureZeroMemory(password_.data(), password_.size() * sizeof(wchar_t)); }

  RPC_AUTH_IDENTITY_HANDLE handle() { return used_ ? &identity_ : nullptr; }

 private:
  DomainUser split_;
  std::wstring password_;
  SEC_WINNT_AUTH_IDENTITY_W identity_ = {};
  bool used_ = false;
};

HRESULT SetBlanket(IUnknown* proxy, DWORD authentication_level, DWORD impersonation_level,
                   const std::wstring& user, const std::wstring& password) {
  AuthIdentity identity(user, password);
  return detail::g_com_calls.CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr,
                                               authentication_level, impersonation_level, identity.handle(),
                                               EOAC_DYNAMIC_CLOAKING);
}

HRESULT InitializeSecurity() {
  return detail::g_com_calls.CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING,
                                                  nullptr);
}

HRESULT Connect(IWbemLocator* locator, const std::wstring& path, const std::wstring& user,
                const std::wstring& password, ComRef<IWbemServices>& services) {
  const ComBstr resource(path);
  const ComBstr user_name(user);
  const ComBstr user_password(password);
  const ComBstr locale(L"MS_409");
  if (!resource.ok() || !user_name.ok() || !user_password.ok() || !locale.ok()) return E_OUTOFMEMORY;
  return locator->ConnectServer(resource.get(), user_name.get_or_null(), user_password.get_or_null(),
                                locale.get(), 0, nullptr, nullptr, services.put());
}

// The error of a failed step: its HRESULT as code (E_FAIL for none), traced before it is thrown.
void TraceWmiError(const char* text, HRESULT result) {
  const std::uint32_t code =
      result != 0 ? static_cast<std::uint32_t>(result) : static_cast<std::uint32_t>(E_FAIL);
  Common::TraceError(1, MakeHResultError(COMMON_ERROR_SITE, code, text, result));
}

}  // namespace

Common::Error MakeWmiQueryError(const Common::ErrorLocation& location, std::uint32_t code,
                                const char* message, const std::wstring& query, HRESULT result) {
  const std::wstring text(message, message + std::strlen(message));
  const Common::ErrorText texts[] = {{text.c_str(), true}, {query.c_str(), true}};
  Common::Error error(Common::MakeTextsErrorRecord(location, code, &kWmiQueryErrorKind, texts));
  Common::Error::AddHResult(error, static_cast<std::uint32_t>(result));
  return error;
}

DomainUser SplitDomainUser(const std::wstring& name) {
  const std::size_t slash = name.find(L'\\');
  if (slash == std::wstring::npos) return {false, {}, name};
  return {true, name.substr(0, slash), name.substr(slash + 1)};
}

Common::Error InitializeWMIServiceProvider(const std::wstring& server, const std::wstring& user,
                                           const std::wstring& password, const std::wstring& name_space,
                                           ComRef<IWbemServices>& services, DWORD authentication_level,
                                           DWORD impersonation_level) {
  HRESULT result = InitializeSecurity();
  if (result == CO_E_NOTINITIALIZED) {
    // COM stays initialised on this thread: the connection lives on after the call.
    const HRESULT initialized = detail::g_com_calls.CoInitialize(nullptr);
    if (SUCCEEDED(initialized)) result = InitializeSecurity();
  }
  if (FAILED(result) && result != RPC_E_TOO_LATE) {
    return MakeHResultError(COMMON_ERROR_SITE, kWmiSecurityFailed, "'CoInitializeSecurity' failed.", result);
  }

  ComRef<IWbemLocator> locator;
  const auto create = [&] {
    return detail::g_com_calls.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IWbemLocator, locator.put_void());
  };
  result = create();
  // A system whose security set-up does not tell of COM missing on the thread: the same remedy here.
  if (result == CO_E_NOTINITIALIZED && SUCCEEDED(detail::g_com_calls.CoInitialize(nullptr)))
    result = create();
  if (FAILED(result)) {
    return MakeHResultError(COMMON_ERROR_SITE, kWmiLocatorFailed,
                            "'CoCreateInstance' for 'CLSID_WbemLocator' failed.", result);
  }

  const std::wstring path = server.empty() ? name_space : L"\\\\" + server + L"\\" + name_space;
  ComRef<IWbemServices> connected;
  result = Connect(locator.get(), path, user, password, connected);
  if (result == static_cast<HRESULT>(WBEM_E_LOCAL_CREDENTIALS)) {
    result = Connect(locator.get(), path, std::wstring(), std::wstring(), connected);
  }
  if (FAILED(result))
    return MakeHResultError(COMMON_ERROR_SITE, kWmiConnectFailed, "WMI 'ConnectServer' failed.", result);

  result = SetBlanket(connected.get(), authentication_level, impersonation_level, user, password);
  if (FAILED(result)) {
    return MakeHResultError(COMMON_ERROR_SITE, kWmiSecurityFailed, "WMI 'CoSetProxyBlanket' failed.", result);
  }
  services = std::move(connected);
  return Common::Error();
}

Common::Error WmiInstance::GetProperty(const std::wstring& name, std::wstring& value) const {
  VARIANT property;
  VariantInit(&property);
  const HRESULT result = object_ ? object_->Get(name.c_str(), 0, &property, nullptr, nullptr) : E_POINTER;
  Common::Error error;
  if (FAILED(result)) {
    error =
        MakeHResultError(COMMON_ERROR_SITE, kWmiPropertyFailed,
                         ("Failed to obtain property '" + Core::ConvertToUtf8(name) + "'.").c_str(), result);
  } else if (property.vt == VT_EMPTY || property.vt == VT_NULL) {
    value.clear();
  } else if (property.vt == VT_BSTR) {
    value = property.bstrVal != nullptr ? std::wstring(property.bstrVal, SysStringLen(property.bstrVal))
                                        : std::wstring();
  } else {
    error = Common::MakeErrorWithText(
        COMMON_ERROR_SITE, kWmiPropertyFailed,
        ("Mismatch of parameter type '" + Core::ConvertToUtf8(name) + "'.").c_str());
  }
  VariantClear(&property);
  return error;
}

bool WmiIterator::Next(WmiInstance& object) {
  if (!objects_) return false;
  ComRef<IWbemClassObject> next;
  ULONG returned = 0;
  const HRESULT result = objects_->Next(static_cast<LONG>(WBEM_INFINITE), 1, next.put(), &returned);
  if (FAILED(result)) {
    TraceWmiError(kNextFailedText, result);
    throw MakeWmiQueryError(COMMON_ERROR_SITE, kWmiNextFailed, kNextFailedText, query_, result);
  }
  if (returned == 0 || !next) return false;
  object = WmiInstance(std::move(next));
  return true;
}

WMIClass::WMIClass(IWbemServices* services, std::wstring class_name)
    : services_(ComRef<IWbemServices>::Share(services)), class_name_(std::move(class_name)) {}

void WMIClass::SetCredentials(std::wstring user, std::wstring password) {
  user_ = std::move(user);
  password_ = std::move(password);
}

void WMIClass::SetLevels(DWORD authentication_level, DWORD impersonation_level) {
  authentication_level_ = authentication_level;
  impersonation_level_ = impersonation_level;
}

std::wstring WMIClass::QueryText(const std::wstring& condition) const {
  std::wstring text = L"SELECT * FROM " + class_name_;
  if (!condition.empty()) text += L" WHERE " + condition;
  return text;
}

HRESULT WMIClass::SetProxyBlanket(IUnknown* proxy) const {
  return SetBlanket(proxy, authentication_level_, impersonation_level_, user_, password_);
}

std::unique_ptr<WmiIterator> WMIClass::Finish(HRESULT result, ComRef<IEnumWbemClassObject> objects,
                                              std::wstring query, std::uint32_t code) const {
  if (FAILED(result)) throw MakeWmiQueryError(COMMON_ERROR_SITE, code, kQueryFailedText, query, result);
  result = SetProxyBlanket(objects.get());
  if (FAILED(result)) throw MakeHResultError(COMMON_ERROR_SITE, code, kInvalidCredentialsText, result);
  return std::make_unique<WmiIterator>(std::move(objects), std::move(query));
}

std::unique_ptr<WmiIterator> WMIClass::Select(const std::wstring& condition) const {
  std::wstring query = QueryText(condition);
  const ComBstr language(L"WQL");
  const ComBstr text(query);
  ComRef<IEnumWbemClassObject> objects;
  HRESULT result = E_OUTOFMEMORY;
  if (language.ok() && text.ok()) {
    result = services_ ? services_->ExecQuery(language.get(), text.get(),
                                              WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_ENSURE_LOCATABLE, nullptr,
                                              objects.put())
                       : E_POINTER;
  }
  return Finish(result, std::move(objects), std::move(query), kWmiQueryFailed);
}

std::unique_ptr<WmiIterator> WMIClass::GetInstances() const {
  std::wstring query = QueryText(std::wstring());
  const ComBstr name(class_name_);
  ComRef<IEnumWbemClassObject> objects;
  HRESULT result = E_OUTOFMEMORY;
  if (name.ok()) {
    result = services_
                 ? services_->CreateInstanceEnum(name.get(), WBEM_FLAG_FORWARD_ONLY, nullptr, objects.put())
                 : E_POINTER;
  }
  return Finish(result, std::move(objects), std::move(query), kWmiInstancesFailed);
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
  return detail::g_machine_calls.VerifyVersionInfoW(
             &version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, conditions) != FALSE;
}

}  // namespace Windows
