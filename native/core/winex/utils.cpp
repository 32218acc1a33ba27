// Small system utilities of the Windows layer.
#include "winex/utils.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "common/assert.h"
#include "common/error.h"
#include "common/unique_handle.h"
#include "winex/computer_name.h"
#include "winex/layer_nt.h"
#include "winex/security.h"

namespace Windows {

DWORD GetFileVersion(const wchar_t* path, DWORD* most_significant, DWORD* least_significant) {
  LayerNT& layer = *LayerNT::Instance;
  DWORD handle = 0;
  const DWORD size = layer.GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return ::GetLastError();
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (!layer.GetFileVersionInfoW(path, 0, size, block.get())) return ::GetLastError();
  void* fixed = nullptr;
  UINT length = 0;
  if (!layer.VerQueryValueW(block.get(), L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO) ||
      fixed == nullptr)
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (most_significant != nullptr) *most_significant = info->dwFileVersionMS;
  if (least_significant != nullptr) *least_significant = info->dwFileVersionLS;
  return 0;
}

int WideToAnsi(char* out, int out_size, const wchar_t* text, int max_characters) {
  int count = 0;
  while (count < max_characters && text[count] != 0) ++count;
  if (count < max_characters) ++count;  // the terminator
  return ::WideCharToMultiByte(CP_ACP, 0, text, count, out, out_size, nullptr, nullptr);
}

namespace {
constexpr DWORD kShortPathCapacity = 512;

// The short form of path (the path as given when it has none, as a target not made yet), or word when there
// is no path; at most kShortPathCapacity - 1 bytes.
std::size_t AppendShortPath(char* out, const char* path, const char* word) {
  if (path != nullptr) {
    const DWORD length = ::GetShortPathNameA(path, out, kShortPathCapacity);
    if (length > 0 && length < kShortPathCapacity) return length;
  }
  const char* text = path != nullptr ? path : word;
  const std::size_t length = strnlen(text, kShortPathCapacity - 1);
  std::memcpy(out, text, length);
  out[length] = 0;
  return length;
}
}  // namespace

void MakeWininitRenameLine(char* out, const char* target, const char* source, bool directory) {
  const char* word = directory ? "DIRNUL" : "NUL";
  std::size_t at = AppendShortPath(out, target, word);
  out[at++] = '=';
  at += AppendShortPath(out + at, source, word);
  out[at++] = '\n';
  out[at] = 0;
}

namespace {
// The operations scheduled for restart by this process.
unsigned g_scheduled = 0;

bool IsWindows9x() {
  return (detail::g_machine_calls.GetVersion() & 0x80000000u) != 0;
}

// The path in the ANSI code page; false when it does not fit the buffer with its terminator.
bool ToAnsiPath(const std::wstring& path, char (&out)[MAX_PATH]) {
  if (path.size() >= MAX_PATH) return false;
  const int written = WideToAnsi(out, MAX_PATH, path.c_str(), MAX_PATH);
  return written > 0 && out[written - 1] == 0;
}
}  // namespace

bool MoveFileAtReboot(std::wstring source, const std::wstring& target, unsigned flags) {
  LayerNT& layer = *LayerNT::Instance;
  if (!source.empty() && source.front() == L'"') {
    if (source.size() < 2 || source.back() != L'"') {
      Common::AssertionFailed("Path[Path.length()-1] == '\\\"'", __FILE__, __LINE__);
    } else {
      source.pop_back();
    }
    source.erase(0, 1);
  }
  if ((flags & kMoveSourceMustExist) != 0 &&
      layer.GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES)
    return false;
  const bool directory = (flags & kMoveDirectory) != 0;
  // Before NT the ANSI functions take the paths.
  const bool before_nt = IsWindows9x();
  char ansi_source[MAX_PATH] = {};
  char ansi_target[MAX_PATH] = {};
  if (before_nt && (!ToAnsiPath(source, ansi_source) || (!target.empty() && !ToAnsiPath(target, ansi_target))))
    return false;
  if ((flags & kMoveAtRebootOnly) == 0) {
    if (before_nt) {
      auto remove = [&](const char* path) { return directory ? ::RemoveDirectoryA(path) : ::DeleteFileA(path); };
      if (!target.empty()) {
        remove(ansi_target);
        if (::MoveFileA(ansi_source, ansi_target)) return true;
      } else if (remove(ansi_source)) {
        return true;
      }
    } else {
      auto remove = [&](const std::wstring& path) {
        return directory ? layer.RemoveDirectoryW(path.c_str()) : layer.DeleteFileW(path.c_str());
      };
      if (!target.empty()) {
        remove(target);
        if (layer.MoveFileW(source.c_str(), target.c_str())) return true;
      } else if (remove(source)) {
        return true;
      }
    }
  }
  ++g_scheduled;
  if (before_nt) {
    // No MoveFileExW scheduling before NT: the rename goes into WININIT.INI.
    char line[kWininitLineCapacity];
    MakeWininitRenameLine(line, target.empty() ? nullptr : ansi_target, ansi_source, directory);
    char windows[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryA(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    return WriteWininitRename(windows, line, g_scheduled - 1);
  }
  const DWORD move = MOVEFILE_DELAY_UNTIL_REBOOT | (directory ? 0 : MOVEFILE_REPLACE_EXISTING);
  return layer.MoveFileExW(source.c_str(), target.empty() ? nullptr : target.c_str(), move) != FALSE;
}

namespace {
// An entry of netapi32 (loaded for it and kept), looked up at its first use; null when missing.
template <typename Pointer>
Pointer NetapiEntry(const char* name) {
  static const HMODULE netapi = ::LoadLibraryW(L"netapi32.dll");
  return netapi == nullptr ? nullptr
                           : reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(netapi, name)));
}

DWORD WINAPI BoundDsRoleGetPrimaryDomainInformation(LPCWSTR server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                                    PBYTE* out) {
  static const auto bound = NetapiEntry<decltype(MachineCalls::DsRoleGetPrimaryDomainInformation)>(
      "DsRoleGetPrimaryDomainInformation");
  return bound != nullptr ? bound(server, level, out) : ERROR_PROC_NOT_FOUND;
}

void WINAPI BoundDsRoleFreeMemory(PVOID block) {
  static const auto bound = NetapiEntry<decltype(MachineCalls::DsRoleFreeMemory)>("DsRoleFreeMemory");
  if (bound != nullptr) bound(block);
}

DWORD WINAPI BoundDsGetDcNameW(LPCWSTR computer, LPCWSTR domain, GUID* domain_guid, LPCWSTR site, ULONG flags,
                               PDOMAIN_CONTROLLER_INFOW* out) {
  static const auto bound = NetapiEntry<decltype(MachineCalls::DsGetDcNameW)>("DsGetDcNameW");
  return bound != nullptr ? bound(computer, domain, domain_guid, site, flags, out) : ERROR_PROC_NOT_FOUND;
}
}  // namespace

MachineCalls detail::g_machine_calls = {
    &::GetVersionExA,       &::VerifyVersionInfoW, &BoundDsRoleGetPrimaryDomainInformation,
    &BoundDsRoleFreeMemory, &BoundDsGetDcNameW,    &::GetComputerNameExW,
    &::GetVersion};

BOOL GetMachineComputerName(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
  return detail::g_machine_calls.GetComputerNameExW(format, buffer, size);
}

bool WriteWininitRename(const std::string& folder, const char* line, unsigned earlier) {
  const std::string path = folder + "\\WININIT.INI";
  const std::string copy = folder + "\\WININIT.IN$";
  std::FILE* in = std::fopen(path.c_str(), "rb");
  std::FILE* out = std::fopen(copy.c_str(), "wb");
  if (out == nullptr) {
    if (in != nullptr) std::fclose(in);
    return false;
  }
  bool written = true;
  auto put = [&](const char* text) { written = written && std::fputs(text, out) >= 0; };
  char buffer[1024];
  auto next = [&] { return in != nullptr && std::fgets(buffer, sizeof buffer, in) != nullptr; };
  bool section = false;
  while (!section && next()) {
    put(buffer);
    section = _stricmp(buffer, "[Rename]\n") == 0;
  }
  if (!section) put(in != nullptr ? "\n[Rename]\n" : "[Rename]\n");
  for (unsigned i = 0; i < earlier && next(); ++i) put(buffer);
  put(line);
  while (next()) put(buffer);
  if (in != nullptr) {
    written = written && !std::ferror(in);
    std::fclose(in);
  }
  written = std::fclose(out) == 0 && written;
  if (!written) {
    ::DeleteFileA(copy.c_str());
    return false;
  }
  ::DeleteFileA(path.c_str());
  return ::MoveFileA(copy.c_str(), path.c_str()) != FALSE;
}

bool IsDomainController() {
  OSVERSIONINFOEXA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  return detail::g_machine_calls.GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)) &&
         info.wProductType == VER_NT_DOMAIN_CONTROLLER;
}

namespace {
// The role record, freed with the role functions' own release.
class BasicDomainInfoHolder {
 public:
  ~BasicDomainInfoHolder() {
    if (record_ != nullptr) detail::g_machine_calls.DsRoleFreeMemory(record_);
  }
  PBYTE* Out() { return &record_; }
  const DSROLE_PRIMARY_DOMAIN_INFO_BASIC& Get() const {
    if (record_ == nullptr)
      throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kDomainRoleMissing,
                                      "The domain role query gave no record.");
    return *reinterpret_cast<const DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(record_);
  }

 private:
  PBYTE record_ = nullptr;
};
}  // namespace

bool IsRODC() {
  BasicDomainInfoHolder holder;
  const DWORD result = detail::g_machine_calls.DsRoleGetPrimaryDomainInformation(
      nullptr, DsRolePrimaryDomainInfoBasic, holder.Out());
  // A "file not found" that still returned a record is read like a success.
  if (result != 0 && !(result == ERROR_FILE_NOT_FOUND && *holder.Out() != nullptr)) {
    Common::Error error = Common::MakeErrorWithText(COMMON_ERROR_SITE, kDomainRoleQueryFailed,
                                                    "The domain role cannot be read.");
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
    throw error;
  }
  return (holder.Get().Flags & kDomainRoleReadOnly) != 0;
}

HWND FindTopLevelWindow(const char* class_name) {
  return ::FindWindowA(class_name, nullptr);
}

void ServiceConfigFree::operator()(QUERY_SERVICE_CONFIGW* block) const noexcept {
  delete[] reinterpret_cast<unsigned char*>(block);
}

DWORD QueryServiceConfigAlloc(SC_HANDLE service, ServiceConfigBlock* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  out->reset();
  DWORD needed = 0;
  if (::QueryServiceConfigW(service, nullptr, 0, &needed)) return 0;
  const DWORD error = ::GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) return error;
  ServiceConfigBlock config(reinterpret_cast<QUERY_SERVICE_CONFIGW*>(new (std::nothrow) unsigned char[needed]()));
  if (config == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (!::QueryServiceConfigW(service, config.get(), needed, &needed)) return ::GetLastError();
  *out = std::move(config);
  return 0;
}

DWORD GetServiceConfig(const wchar_t* service_name, ServiceConfigBlock& config, const wchar_t* machine) {
  const Common::ServiceHandle manager(::OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (manager == nullptr) return ::GetLastError();
  const Common::ServiceHandle service(::OpenServiceW(manager.get(), service_name, SERVICE_QUERY_CONFIG));
  if (service == nullptr) return ::GetLastError();
  ServiceConfigBlock read;
  if (const DWORD error = QueryServiceConfigAlloc(service.get(), &read)) return error;
  if (read == nullptr) return ERROR_INVALID_DATA;
  config = std::move(read);
  return 0;
}

DWORD GetServiceStartName(const wchar_t* service_name, std::wstring& account, const wchar_t* machine) {
  account.clear();
  ServiceConfigBlock config;
  if (const DWORD error = GetServiceConfig(service_name, config, machine)) return error;
  const wchar_t* name = config->lpServiceStartName;
  if (name == nullptr) return ERROR_INVALID_DATA;
  if (name[0] == L'.' && name[1] == L'\\') name += 2;
  if (name[0] == 0) return ERROR_INVALID_DATA;
  account = name;
  return 0;
}

RelogonCalls detail::g_relogon_calls = {};

namespace {
constexpr char kRelogonPackage[] = "QUENLOR_RELOGON_AUTHENTICATION_PACKAGE";

template <typename Pointer>
bool Bind(HMODULE module, const char* name, Pointer& slot) {
  if (slot == nullptr && module != nullptr)
    slot = reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return slot != nullptr;
}

struct RelogonState {
  std::mutex lock;
  bool done = false;
  DWORD result = 0;
  ULONG package = 0;
  PSECURITY_DESCRIPTOR owner = nullptr;  // on the process heap, kept for the process
};
RelogonState g_relogon;
}  // namespace

DWORD InitRelogonSupport() {
  HMODULE advapi = ::GetModuleHandleW(L"advapi32");
  if (!Bind(advapi, "LsaNtStatusToWinError", detail::g_relogon_calls.LsaNtStatusToWinError))
    return ::GetLastError();
  const bool bound = detail::g_relogon_calls.LsaConnectUntrusted != nullptr &&
                     detail::g_relogon_calls.LsaLookupAuthenticationPackage != nullptr &&
                     detail::g_relogon_calls.LsaDeregisterLogonProcess != nullptr &&
                     detail::g_relogon_calls.LsaLogonUser != nullptr &&
                     detail::g_relogon_calls.LsaFreeReturnBuffer != nullptr;
  if (!bound) {
    HMODULE secur = ::LoadLibraryA("secur32");
    if (secur == nullptr) return ::GetLastError();
    if (!Bind(secur, "LsaConnectUntrusted", detail::g_relogon_calls.LsaConnectUntrusted) ||
        !Bind(secur, "LsaLookupAuthenticationPackage",
              detail::g_relogon_calls.LsaLookupAuthenticationPackage) ||
        !Bind(secur, "LsaDeregisterLogonProcess", detail::g_relogon_calls.LsaDeregisterLogonProcess) ||
        !Bind(secur, "LsaLogonUser", detail::g_relogon_calls.LsaLogonUser) ||
        !Bind(secur, "LsaFreeReturnBuffer", detail::g_relogon_calls.LsaFreeReturnBuffer))
      return ::GetLastError();
  }
  HANDLE connection = nullptr;
  NTSTATUS status = detail::g_relogon_calls.LsaConnectUntrusted(&connection);
  if (status != 0) return detail::g_relogon_calls.LsaNtStatusToWinError(status);
  char name[sizeof kRelogonPackage];
  std::memcpy(name, kRelogonPackage, sizeof name);
  LSA_STRING package = {static_cast<USHORT>(sizeof name - 1), static_cast<USHORT>(sizeof name - 1), name};
  status = detail::g_relogon_calls.LsaLookupAuthenticationPackage(connection, &package, &g_relogon.package);
  detail::g_relogon_calls.LsaDeregisterLogonProcess(connection);
  if (status != 0) return detail::g_relogon_calls.LsaNtStatusToWinError(status);

  std::unique_ptr<unsigned char[]> user;
  DWORD query_error = 0;
  {
    Common::KernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return ::GetLastError();
    user.reset(QueryTokenInformation(TokenUser, token.get()));
    query_error = ::GetLastError();
  }
  if (user == nullptr) return query_error;
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.get())->User.Sid;
  const DWORD sid_length = ::GetLengthSid(sid);
  auto* block = static_cast<unsigned char*>(
      ::HeapAlloc(::GetProcessHeap(), 0, SECURITY_DESCRIPTOR_MIN_LENGTH + sid_length));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  PSID owner = block + SECURITY_DESCRIPTOR_MIN_LENGTH;
  if (!::CopySid(sid_length, owner, sid) ||
      !::InitializeSecurityDescriptor(block, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorOwner(block, owner, FALSE)) {
    const DWORD error = ::GetLastError();
    ::HeapFree(::GetProcessHeap(), 0, block);
    return error;
  }
  g_relogon.owner = block;
  return 0;
}

bool IsRelogonSupported() {
  std::lock_guard<std::mutex> guard(g_relogon.lock);
  if (!g_relogon.done) {
    g_relogon.result = InitRelogonSupport();
    g_relogon.done = true;
  }
  if (g_relogon.owner != nullptr) return true;
  ::SetLastError(g_relogon.result);
  return false;
}

}  // namespace Windows
