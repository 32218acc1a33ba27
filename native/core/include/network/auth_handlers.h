// The authentication handlers of the named-pipe ends: one handler per connection and type, which produces and
// consumes the tokens the two ends exchange; on the server end it then acts as the client.
//
//   WinClientAuthHandler handler(kAuthNtlm, nullptr, L"DOMAIN\\user", password);
//   if (!handler.CredentialsAcquired()) ...;             // its token exchange will fail
//   std::vector<unsigned char> buffer(handler.GetMaxTokenSize());
//
// Types: 0 plain (user and password as a blob), 1 and 8 "NTLM", 2 and 16 "Negotiate", 32 none, 64 the pipe's
// own identity, 0xFFFF anonymous (server end).
//
// The exchange: each side asks its provider's GetSupportedMethods first (it loads the security interface),
// makes a handler for an offered type (or 0, 32, 64, 0xFFFF), and calls ProcessToken with the peer's last
// message (empty at first) and an output buffer of GetMaxTokenSize bytes until it answers 0 (done) or 2
// (failed), sending each non-empty output; the server then runs the client's work between ImpersonateClient
// and RevertToSelf on one thread. Nothing here throws.
#pragma once

#define SECURITY_WIN32
#include <windows.h>

#include "network/detail/logon_type_name.h"

#include <security.h>
#include <sspi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/unique_handle.h"
#include "file/subst_token.h"

inline constexpr std::uint32_t kAuthPlain = 0;
inline constexpr std::uint32_t kAuthNtlm = 1;
inline constexpr std::uint32_t kAuthNegotiate = 2;
inline constexpr std::uint32_t kAuthNtlmOnly = 8;
inline constexpr std::uint32_t kAuthNegotiateOnly = 16;
inline constexpr std::uint32_t kAuthNone = 32;
inline constexpr std::uint32_t kAuthPipe = 64;
inline constexpr std::uint32_t kAuthAnonymous = 0xFFFF;

// Capacity of a Negotiate target name in the ANSI code page, terminator included.
inline constexpr int kTargetNameCapacity = 256;

// The system's security interface, loaded once per process: its ANSI function table (kept only when NTLM or
// Negotiate is usable) and the two packages' largest token sizes.
struct SecurityInterface {
  PSecurityFunctionTableA table = nullptr;
  ULONG ntlm_max_token = 0;
  ULONG negotiate_max_token = 0;
  std::uint32_t client_mask = kAuthPipe;  // the usable types as bits
  // The server side, worked out by the server's mask query.
  std::uint32_t server_mask = kAuthPipe;
  DWORD logon_type = LOGON32_LOGON_INTERACTIVE;  // of type 0's logon
  BOOL(WINAPI* impersonate_anonymous)(HANDLE thread) = nullptr;  // null when the system has none
  DWORD os_major = 0;
};

// Loads the interface on the first call (secur32, else security) and returns it on every call.
const SecurityInterface& LoadSecurityInterface();
// The same with the server side worked out (once): the relogon probe, "ForceGuest", the anonymous entry.
const SecurityInterface& LoadServerSecurityInterface();

// The server's types from the client's: 1 and 2 stay only with the relogon package registered, Windows
// below 6 and "ForceGuest" not set.
std::uint32_t ServerCapabilityMask(std::uint32_t client_mask, bool relogon_registered, DWORD os_major,
                                   bool force_guest);
// The logon type of type 0 on the server: network with the relogon package, else interactive.
DWORD PlainLogonType(bool relogon_registered);
// SEC_E_OK and SEC_I_COMPLETE_NEEDED 0, the two continue answers 1, everything else 2.
int MapSecurityStatus(SECURITY_STATUS status);

class ClientAuthHandler {
 public:
  ClientAuthHandler() = default;
  ClientAuthHandler(const ClientAuthHandler&) = delete;
  ClientAuthHandler& operator=(const ClientAuthHandler&) = delete;

  virtual std::uint32_t GetMaxTokenSize() const = 0;
  // One step of the exchange: 0 done, 1 send output and call again with the peer's next token, 2 failed.
  virtual int ProcessToken(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) = 0;
  virtual ~ClientAuthHandler();

  std::uint32_t BaseValue() const { return base_value_; }

 private:
  std::uint32_t base_value_ = 1;
};

class ServerAuthHandler : public ClientAuthHandler {
 public:
  virtual bool ImpersonateClient() = 0;
  virtual bool RevertToSelf() = 0;
  virtual bool Reserved1() { return false; }
  virtual std::uint32_t Reserved2() { return 0; }
  virtual std::uint32_t Reserved3() { return 0; }
};

// The explicit identity of a credentials request, split from a "domain\user" or "user@domain" text.
struct AuthIdentity {
  std::wstring user;
  std::wstring domain;
  std::wstring password;
  bool has_domain = false;
  SEC_WINNT_AUTH_IDENTITY_W Fill();  // Flags SEC_WINNT_AUTH_IDENTITY_UNICODE; points into this object
  static AuthIdentity Split(const std::wstring& user, const std::wstring& password);
};

class WinClientAuthHandler final : public ClientAuthHandler {
 public:
  // target, user and password may be null (empty).
  WinClientAuthHandler(std::uint32_t type, const wchar_t* target, const wchar_t* user, const wchar_t* password);
  ~WinClientAuthHandler() override;

  std::uint32_t GetMaxTokenSize() const override { return size_; }
  // output holds the buffer's size on entry and the message to send on return (type 32 leaves it alone).
  int ProcessToken(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) override;

  const std::vector<unsigned char>& Blob() const { return blob_; }
  const std::string& TargetName() const { return target_name_; }
  bool CredentialsAcquired() const { return credentials_acquired_; }
  bool HasLogonToken() const { return static_cast<bool>(logon_token_); }

 private:
  std::vector<unsigned char> blob_;  // type 0 only
  std::uint32_t size_ = 0;
  std::string target_name_;
  CredHandle credentials_{};
  bool credentials_acquired_ = false;
  CtxtHandle context_{};
  bool context_started_ = false;
  std::uint32_t type_;
  LogonToken logon_token_;
};

class WinServerAuthHandler final : public ServerAuthHandler {
 public:
  explicit WinServerAuthHandler(std::uint32_t type);
  ~WinServerAuthHandler() override;

  std::uint32_t GetMaxTokenSize() const override { return max_token_size_; }
  int ProcessToken(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) override;
  bool ImpersonateClient() override;
  bool RevertToSelf() override;

  bool CredentialsAcquired() const { return credentials_acquired_; }
  bool HasLogonToken() const { return logon_token_ != nullptr; }

 private:
  int LogOn(const std::vector<unsigned char>& input);

  std::uint32_t type_;
  std::uint32_t max_token_size_ = 0;
  CredHandle credentials_{};
  bool credentials_acquired_ = false;
  CtxtHandle context_{};
  bool context_started_ = false;
  Common::KernelHandle logon_token_;
};

class ClientAuthProvider {
 public:
  virtual ~ClientAuthProvider() = default;
  virtual std::uint16_t GetSupportedMethods() = 0;
  // Type 64 gives the pipe handler, every other type a WinClientAuthHandler; the texts may be null.
  virtual std::unique_ptr<ClientAuthHandler> CreateHandler(std::uint32_t type, const wchar_t* target,
                                                           const wchar_t* user, const wchar_t* password) = 0;
};

class ServerAuthProvider {
 public:
  virtual ~ServerAuthProvider() = default;
  virtual std::uint16_t GetSupportedMethods() = 0;
  // client_process_id: the pipe client's process, which alone may hand a token over (type 64).
  virtual std::unique_ptr<ServerAuthHandler> CreateHandler(std::uint32_t type, DWORD client_process_id) = 0;
};

// The process-wide providers.
ClientAuthProvider& GetClientAuthProvider();
ServerAuthProvider& GetServerAuthProvider();

namespace auth_detail {
// The interface the handlers use; replaceable by tests (null: the loaded one).
extern const SecurityInterface* g_interface;
}  // namespace auth_detail
