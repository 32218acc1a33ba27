#include "network/auth_handlers.h"

#include <cstring>
#include <new>

namespace auth_detail {
const SecurityInterface* g_interface = nullptr;
}  // namespace auth_detail

namespace {

char kNtlm[] = "NTLM";
char kNegotiate[] = "Negotiate";

const SecurityInterface& Interface() {
  return auth_detail::g_interface != nullptr ? *auth_detail::g_interface : LoadSecurityInterface();
}

SecurityInterface Load() {
  SecurityInterface loaded;
  HMODULE library = LoadLibraryW(L"secur32.dll");
  if (library == nullptr) library = LoadLibraryW(L"security.dll");
  if (library == nullptr) return loaded;
  auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(GetProcAddress(library, "InitSecurityInterfaceA"));
  PSecurityFunctionTableA table = init != nullptr ? init() : nullptr;
  if (table != nullptr && table->QuerySecurityPackageInfoA != nullptr && table->FreeContextBuffer != nullptr &&
      table->AcquireCredentialsHandleA != nullptr && table->FreeCredentialsHandle != nullptr &&
      table->InitializeSecurityContextA != nullptr && table->AcceptSecurityContext != nullptr &&
      table->DeleteSecurityContext != nullptr) {
    const auto query = [table](char* package, ULONG& max_token) {
      PSecPkgInfoA info = nullptr;
      if (table->QuerySecurityPackageInfoA(package, &info) != SEC_E_OK || info == nullptr) return false;
      max_token = info->cbMaxToken;
      table->FreeContextBuffer(info);
      return true;
    };
    if (query(kNtlm, loaded.ntlm_max_token)) loaded.client_mask |= kAuthNtlm | kAuthNtlmOnly;
    if (query(kNegotiate, loaded.negotiate_max_token)) loaded.client_mask |= kAuthNegotiate | kAuthNegotiateOnly;
  }
  if ((loaded.client_mask & (kAuthNtlm | kAuthNegotiate)) != 0) {
    loaded.table = table;
  } else {
    FreeLibrary(library);
  }
  return loaded;
}

// The package of a security-package type and its largest token; null for the other types.
char* Package(std::uint32_t type, std::uint32_t& max_token) {
  const SecurityInterface& loaded = Interface();
  if (type == kAuthNtlm || type == kAuthNtlmOnly) {
    max_token = loaded.ntlm_max_token;
    return kNtlm;
  }
  if (type == kAuthNegotiate || type == kAuthNegotiateOnly) {
    max_token = loaded.negotiate_max_token;
    return kNegotiate;
  }
  return nullptr;
}

void AppendUtf16(std::vector<unsigned char>& blob, const std::wstring& text) {
  const std::size_t at = blob.size();
  blob.resize(at + 2 * (text.size() + 1), 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    blob[at + 2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    blob[at + 2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
}

}  // namespace

const SecurityInterface& LoadSecurityInterface() {
  static const SecurityInterface loaded = Load();
  return loaded;
}

ClientAuthHandler::~ClientAuthHandler() = default;

AuthIdentity AuthIdentity::Split(const std::wstring& user, const std::wstring& password) {
  AuthIdentity identity;
  identity.password = password;
  if (const std::size_t slash = user.rfind(L'\\'); slash != std::wstring::npos) {
    identity.domain = user.substr(0, slash);
    identity.user = user.substr(slash + 1);
    identity.has_domain = true;
  } else if (const std::size_t at = user.rfind(L'@'); at != std::wstring::npos) {
    identity.user = user.substr(0, at);
    identity.domain = user.substr(at + 1);
    identity.has_domain = true;
  } else {
    identity.user = user;
  }
  return identity;
}

SEC_WINNT_AUTH_IDENTITY_W AuthIdentity::Fill() {
  SEC_WINNT_AUTH_IDENTITY_W out{};
  out.User = reinterpret_cast<unsigned short*>(user.data());
  out.UserLength = static_cast<unsigned long>(user.size());
  out.Domain = has_domain ? reinterpret_cast<unsigned short*>(domain.data()) : nullptr;
  out.DomainLength = has_domain ? static_cast<unsigned long>(domain.size()) : 0;
  out.Password = reinterpret_cast<unsigned short*>(password.data());
  out.PasswordLength = static_cast<unsigned long>(password.size());
  out.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  return out;
}

WinClientAuthHandler::WinClientAuthHandler(std::uint32_t type, const wchar_t* target, const wchar_t* user,
                                           const wchar_t* password)
    : type_(type) {
  const std::wstring user_text = user != nullptr ? user : L"";
  const std::wstring password_text = password != nullptr ? password : L"";
  if (type == kAuthPlain) {
    try {
      AppendUtf16(blob_, user_text);
      AppendUtf16(blob_, password_text);
      size_ = static_cast<std::uint32_t>(blob_.size());
    } catch (const std::bad_alloc&) {
      blob_.clear();
      size_ = 0;
    }
    return;
  }
  char* package = Package(type, size_);
  if (package == nullptr || Interface().table == nullptr) return;
  if (package == kNegotiate) {
    char name[kTargetNameCapacity] = {};
    if (WideCharToMultiByte(CP_ACP, 0, target != nullptr ? target : L"", -1, name, sizeof name, nullptr, nullptr) >
        0) {
      target_name_ = name;
    }
  }
  if (!user_text.empty() && !password_text.empty()) {
    if (SubstToken::CreateLogonToken(user_text.c_str(), password_text.c_str(), logon_token_)) return;
  }
  SavedImpersonation saved;
  if (logon_token_ && TokenSubstitutionExecutor::Impersonate(saved, logon_token_.get())) return;
  AuthIdentity identity = AuthIdentity::Split(user_text, password_text);
  SEC_WINNT_AUTH_IDENTITY_W filled = identity.Fill();
  TimeStamp expiry{};
  credentials_acquired_ =
      Interface().table->AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                   user_text.empty() ? nullptr : &filled, nullptr, nullptr,
                                                   &credentials_, &expiry) == SEC_E_OK;
  SecureZeroMemory(identity.password.data(), identity.password.size() * sizeof(wchar_t));
}

WinClientAuthHandler::~WinClientAuthHandler() {
  if (!blob_.empty()) SecureZeroMemory(blob_.data(), blob_.size());
  if (context_started_) Interface().table->DeleteSecurityContext(&context_);
  if (credentials_acquired_) Interface().table->FreeCredentialsHandle(&credentials_);
}

// The exchange itself belongs to the pipe transport, which is not built yet: every step fails.
int WinClientAuthHandler::ProcessToken(const std::vector<unsigned char>&, std::vector<unsigned char>&) { return 2; }

WinServerAuthHandler::WinServerAuthHandler(std::uint32_t type) : type_(type) {
  char* package = Package(type, max_token_size_);
  if (package == nullptr || Interface().table == nullptr) return;
  TimeStamp expiry{};
  credentials_acquired_ = Interface().table->AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_INBOUND, nullptr,
                                                                      nullptr, nullptr, nullptr, &credentials_,
                                                                      &expiry) == SEC_E_OK;
}

WinServerAuthHandler::~WinServerAuthHandler() {
  if (context_started_) Interface().table->DeleteSecurityContext(&context_);
  if (credentials_acquired_) Interface().table->FreeCredentialsHandle(&credentials_);
  if (logon_token_ != nullptr) CloseHandle(logon_token_);
}

int WinServerAuthHandler::ProcessToken(const std::vector<unsigned char>&, std::vector<unsigned char>&) { return 2; }
bool WinServerAuthHandler::ImpersonateClient() { return false; }
bool WinServerAuthHandler::RevertToSelf() { return false; }
