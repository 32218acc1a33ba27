#include "network/auth_handlers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/unique_handle.h"
#include "file/detail/file_api.h"
#include "network/pipe.h"
#include "winex/security.h"
#include "winex/utils.h"

namespace auth_detail {
const SecurityInterface* g_interface = nullptr;
}  // namespace auth_detail

namespace {

char kNtlm[] = "NTLM";
char kNegotiate[] = "Negotiate";

const SecurityInterface& Interface() {
  return auth_detail::g_interface != nullptr ? *auth_detail::g_interface : LoadSecurityInterface();
}
const SecurityInterface& ServerInterface() {
  return auth_detail::g_interface != nullptr ? *auth_detail::g_interface : LoadServerSecurityInterface();
}

SecurityInterface Load() {
  SecurityInterface loaded;
  Common::ModuleHandle library(LoadLibraryW(L"secur32.dll"));
  if (library == nullptr) library.reset(LoadLibraryW(L"security.dll"));
  if (library == nullptr) return loaded;
  auto init =
      reinterpret_cast<INIT_SECURITY_INTERFACE_A>(GetProcAddress(library.get(), "InitSecurityInterfaceA"));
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
    library.release();  // stays loaded for the table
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

std::uint32_t ServerCapabilityMask(std::uint32_t client_mask, bool relogon_registered, DWORD os_major,
                                   bool force_guest) {
  if (relogon_registered && os_major < 6 && !force_guest) return client_mask;
  return client_mask & ~(kAuthNtlm | kAuthNegotiate);
}

DWORD PlainLogonType(bool relogon_registered) {
  return relogon_registered ? LOGON32_LOGON_NETWORK : LOGON32_LOGON_INTERACTIVE;
}

int MapSecurityStatus(SECURITY_STATUS status) {
  if (status == SEC_E_OK || status == SEC_I_COMPLETE_NEEDED) return 0;
  if (status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) return 1;
  return 2;
}

const SecurityInterface& LoadServerSecurityInterface() {
  static const SecurityInterface loaded = [] {
    SecurityInterface state = LoadSecurityInterface();
    const DWORD version = ::GetVersion();
    state.os_major = LOBYTE(LOWORD(version));
    DWORD force_guest = 0;
    DWORD size = sizeof force_guest;
    const bool forced = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Lsa", L"ForceGuest",
                                       RRF_RT_REG_DWORD, nullptr, &force_guest, &size) == ERROR_SUCCESS &&
                        force_guest != 0;
    const bool relogon = Windows::IsRelogonSupported();
    state.server_mask = ServerCapabilityMask(state.client_mask, relogon, state.os_major, forced);
    state.logon_type = PlainLogonType(relogon);
    if (HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll")) {
      state.impersonate_anonymous = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(
          reinterpret_cast<void*>(::GetProcAddress(advapi, "ImpersonateAnonymousToken")));
    }
    return state;
  }();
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

namespace {

// One token buffer over a byte vector.
struct TokenBuffer {
  SecBuffer buffer{};
  SecBufferDesc desc{};
  TokenBuffer(void* data, std::size_t size) {
    buffer.BufferType = SECBUFFER_TOKEN;
    buffer.cbBuffer = static_cast<unsigned long>(size);
    buffer.pvBuffer = data;
    desc.ulVersion = SECBUFFER_VERSION;
    desc.cBuffers = 1;
    desc.pBuffers = &buffer;
  }
};

// The status of an exchange step as a step result, with the token completed and the output cut to it.
int FinishStep(const SecurityInterface& loaded, SECURITY_STATUS status, CtxtHandle& context, bool& started,
               TokenBuffer& out, std::vector<unsigned char>& output) {
  const int result = MapSecurityStatus(status);
  if (result == 2) return 2;
  started = true;
  if ((status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) &&
      loaded.table->CompleteAuthToken != nullptr) {
    loaded.table->CompleteAuthToken(&context, &out.desc);
  }
  output.resize(std::min<std::size_t>(out.buffer.cbBuffer, output.size()));
  return result;
}

}  // namespace

int WinClientAuthHandler::ProcessToken(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
  if (!blob_.empty()) {
    if (output.size() < blob_.size()) return 2;
    std::memcpy(output.data(), blob_.data(), blob_.size());
    output.resize(blob_.size());
    SecureZeroMemory(blob_.data(), blob_.size());
    std::vector<unsigned char>().swap(blob_);
    return 0;
  }
  if (type_ == kAuthNone) return 0;
  if (!credentials_acquired_) return 2;
  const SecurityInterface& loaded = Interface();
  SavedImpersonation saved;
  if (logon_token_ && TokenSubstitutionExecutor::Impersonate(saved, logon_token_.get())) return 2;
  std::vector<unsigned char> in_copy(input);
  TokenBuffer in(in_copy.data(), in_copy.size());
  TokenBuffer out(output.data(), output.size());
  ULONG attributes = 0;
  TimeStamp expiry{};
  const SECURITY_STATUS status = loaded.table->InitializeSecurityContextA(
      &credentials_, context_started_ ? &context_ : nullptr,
      target_name_.empty() ? nullptr : const_cast<char*>(target_name_.c_str()), ISC_REQ_DELEGATE, 0,
      SECURITY_NATIVE_DREP, context_started_ ? &in.desc : nullptr, 0, &context_, &out.desc, &attributes, &expiry);
  saved.Restore();
  if (status == SEC_I_INCOMPLETE_CREDENTIALS || status == SEC_E_INCOMPLETE_MESSAGE) {
    context_started_ = true;
    return 2;
  }
  return FinishStep(loaded, status, context_, context_started_, out, output);
}

WinServerAuthHandler::WinServerAuthHandler(std::uint32_t type) : type_(type) {
  char* package = Package(type, max_token_size_);
  if (package == nullptr || ServerInterface().table == nullptr) return;
  TimeStamp expiry{};
  credentials_acquired_ = ServerInterface().table->AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_INBOUND, nullptr,
                                                                      nullptr, nullptr, nullptr, &credentials_,
                                                                      &expiry) == SEC_E_OK;
}

WinServerAuthHandler::~WinServerAuthHandler() {
  logon_token_.reset();
  if (context_started_) ServerInterface().table->DeleteSecurityContext(&context_);
  if (credentials_acquired_) ServerInterface().table->FreeCredentialsHandle(&credentials_);
}

// "user\0password\0" in UTF-16LE; the user may carry "domain\" in front, else the local computer's (".").
// An empty message is refused: no logon with empty credentials.
int WinServerAuthHandler::LogOn(const std::vector<unsigned char>& input) {
  if (input.empty() || input.size() % 2 != 0) return 2;
  std::wstring text(input.size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(input[2 * i] | (input[2 * i + 1] << 8));
  }
  if (text.back() != L'\0') return 2;
  const std::size_t end = text.find(L'\0');
  std::wstring user = text.substr(0, end);
  std::wstring password = end + 1 < text.size() ? text.substr(end + 1, text.find(L'\0', end + 1) - end - 1) : L"";
  SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  std::wstring domain = L".";
  if (const std::size_t slash = user.rfind(L'\\'); slash != std::wstring::npos) {
    domain = user.substr(0, slash);
    user = user.substr(slash + 1);
  }
  const SecurityInterface& loaded = ServerInterface();
  HANDLE token = nullptr;
  const BOOL logged_on = Common::detail::g_file_calls.logon_user(
      user.c_str(), domain.c_str(), password.c_str(), loaded.logon_type, LOGON32_PROVIDER_DEFAULT, &token);
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  if (!logged_on || token == nullptr) return 2;
  // A filtered administrator's token: its full linked token, when that is a primary one (else kept as it is).
  if (loaded.os_major >= 6 && loaded.logon_type == LOGON32_LOGON_INTERACTIVE) Windows::GetLinkedTokenIfLimited(token);
  logon_token_.reset(token);
  return 0;
}

int WinServerAuthHandler::ProcessToken(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
  if (type_ == kAuthPlain) {
    const int result = LogOn(input);
    if (result == 0) output.clear();
    return result;
  }
  if (type_ == kAuthNone || type_ == kAuthAnonymous) return 0;
  if (!credentials_acquired_) return 2;
  const SecurityInterface& loaded = ServerInterface();
  std::vector<unsigned char> in_copy(input);
  TokenBuffer in(in_copy.data(), in_copy.size());
  TokenBuffer out(output.data(), output.size());
  ULONG attributes = 0;
  TimeStamp expiry{};
  const SECURITY_STATUS status =
      loaded.table->AcceptSecurityContext(&credentials_, context_started_ ? &context_ : nullptr, &in.desc,
                                          ASC_REQ_DELEGATE, SECURITY_NATIVE_DREP, &context_, &out.desc, &attributes,
                                          &expiry);
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    context_started_ = true;
    return 2;
  }
  return FinishStep(loaded, status, context_, context_started_, out, output);
}

bool WinServerAuthHandler::ImpersonateClient() {
  if (logon_token_ != nullptr) return ::ImpersonateLoggedOnUser(logon_token_.get()) != FALSE;
  if (type_ == kAuthAnonymous) {
    // Without the system's anonymous impersonation the client would run as this process: refused.
    const SecurityInterface& loaded = ServerInterface();
    return loaded.impersonate_anonymous != nullptr && loaded.impersonate_anonymous(::GetCurrentThread()) != FALSE;
  }
  if (type_ == kAuthNone) return true;
  if (!context_started_ || ServerInterface().table->ImpersonateSecurityContext == nullptr) return false;
  return ServerInterface().table->ImpersonateSecurityContext(&context_) == SEC_E_OK;
}

bool WinServerAuthHandler::RevertToSelf() {
  if (logon_token_ != nullptr || type_ == kAuthAnonymous) return ::RevertToSelf() != FALSE;
  if (type_ == kAuthNone) return true;
  if (!context_started_ || ServerInterface().table->RevertSecurityContext == nullptr) return false;
  return ServerInterface().table->RevertSecurityContext(&context_) == SEC_E_OK;
}

namespace {

constexpr DWORD kPipeTokenAccess = TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY;
constexpr std::uint32_t kPipeMessageSize = 8;

// The caller's identity as an impersonation token the server may take from this process; its own user and
// SYSTEM may use it.
class WinPipeClientAuthHandler final : public ClientAuthHandler {
 public:
  WinPipeClientAuthHandler() {
    const Common::KernelHandle current(Windows::OpenCurrentToken(kPipeTokenAccess, true));
    if (!current) return;
    Windows::SecurityAttributes security(L"!CurUser", TOKEN_ALL_ACCESS, 0, L"S-1-5-18", TOKEN_ALL_ACCESS, 0,
                                         nullptr);
    HANDLE duplicate = nullptr;
    if (security.status == 0 && ::DuplicateTokenEx(current.get(), kPipeTokenAccess, security,
                                                   SecurityImpersonation, TokenImpersonation, &duplicate)) {
      token_.reset(duplicate);
    }
  }
  std::uint32_t GetMaxTokenSize() const override { return kPipeMessageSize; }
  int ProcessToken(const std::vector<unsigned char>&, std::vector<unsigned char>& output) override {
    if (!token_ || output.size() < kPipeMessageSize) return 2;
    const std::uint32_t values[2] = {
        ::GetCurrentProcessId(), static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(token_.get()))};
    output.resize(kPipeMessageSize);
    std::memcpy(output.data(), values, kPipeMessageSize);
    return 0;
  }

 private:
  Common::KernelHandle token_;
};

// Takes the client's token out of the pipe client's own process, and no other.
class WinPipeServerAuthHandler final : public ServerAuthHandler {
 public:
  explicit WinPipeServerAuthHandler(DWORD client_process_id) : client_process_id_(client_process_id) {}
  std::uint32_t GetMaxTokenSize() const override { return 1; }
  int ProcessToken(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) override {
    if (input.size() != kPipeMessageSize) return 2;
    output.clear();
    std::uint32_t values[2] = {};
    std::memcpy(values, input.data(), kPipeMessageSize);
    if (values[0] == 0 || values[1] == 0xFFFFFFFF || values[0] != client_process_id_) return 2;
    HANDLE taken = Network::Pipe::DuplicateHandleFrom(
        values[0], reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(values[1])));
    if (taken == INVALID_HANDLE_VALUE) return 2;
    token_.reset(taken);
    return 0;
  }
  bool ImpersonateClient() override { return token_ && ::ImpersonateLoggedOnUser(token_.get()) != FALSE; }
  bool RevertToSelf() override { return token_ && ::RevertToSelf() != FALSE; }

 private:
  DWORD client_process_id_;
  Common::KernelHandle token_;
};

class WinClientAuthProvider final : public ClientAuthProvider {
 public:
  std::uint16_t GetSupportedMethods() override { return static_cast<std::uint16_t>(Interface().client_mask); }
  std::unique_ptr<ClientAuthHandler> CreateHandler(std::uint32_t type, const wchar_t* target, const wchar_t* user,
                                                   const wchar_t* password) override {
    if (type == kAuthPipe) return std::make_unique<WinPipeClientAuthHandler>();
    return std::make_unique<WinClientAuthHandler>(type, target, user, password);
  }
};

class WinServerAuthProvider final : public ServerAuthProvider {
 public:
  std::uint16_t GetSupportedMethods() override {
    return static_cast<std::uint16_t>(ServerInterface().server_mask);
  }
  std::unique_ptr<ServerAuthHandler> CreateHandler(std::uint32_t type, DWORD client_process_id) override {
    if (type == kAuthPipe) return std::make_unique<WinPipeServerAuthHandler>(client_process_id);
    return std::make_unique<WinServerAuthHandler>(type);
  }
};

}  // namespace

ClientAuthProvider& GetClientAuthProvider() {
  static WinClientAuthProvider provider;
  return provider;
}

ServerAuthProvider& GetServerAuthProvider() {
  static WinServerAuthProvider provider;
  return provider;
}
