// Token substitution: file operations of a directory given credentials run under that account's logon token.
//
// The logon token keeps the caller's local identity and uses the credentials for network access only. Every
// object made from the directory shares the token; each operation impersonates it on the calling thread and
// returns to the thread's earlier identity afterwards, an impersonation of the thread's own included:
//
//   SavedImpersonation saved;
//   ImpersonateObjectToken(saved, token_, *this);
//   if (HasError()) return;
//   ...  // the Windows call, under the token
//   saved.Restore();   // also done by the destructor
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "file/file_object.h"

// A logon token handle in a shared holder that closes it with the last copy; empty without credentials.
using LogonToken = std::shared_ptr<void>;

inline constexpr std::uint32_t kInvalidFileHandleErrorCode = 0x40025;
inline constexpr std::uint32_t kFileAccessDeniedErrorCode = 0x40014;

namespace SubstToken {

// user is "domain\name" (split at the first backslash) or a bare name (empty domain). On success token holds
// a new logon token and its earlier holder is released; a refused logon is 0x40025 with the Windows error as
// its cause, the slot unchanged.
Common::Error CreateLogonToken(const wchar_t* user, const wchar_t* password, LogonToken& token);

}  // namespace SubstToken

class SavedImpersonation;

namespace TokenSubstitutionExecutor {

// Makes the calling thread impersonate token, keeping its earlier identity in saved (which must hold
// nothing). Failures are 0x40014 with the Windows error: one to open the thread's token leaves the thread as
// it was; one to impersonate leaves it as the process until saved is restored.
Common::Error Impersonate(SavedImpersonation& saved, HANDLE token);

}  // namespace TokenSubstitutionExecutor

// What a thread ran as before an impersonation: nothing changed (0), no token of its own (-1: the process's
// identity), or its earlier impersonation token, owned here.
class SavedImpersonation {
 public:
  SavedImpersonation() = default;
  SavedImpersonation(const SavedImpersonation&) = delete;
  SavedImpersonation& operator=(const SavedImpersonation&) = delete;
  ~SavedImpersonation() { Restore(); }

  // Puts the saved identity back once; later calls do nothing.
  void Restore() noexcept;
  HANDLE Value() const { return value_; }

 private:
  friend Common::Error TokenSubstitutionExecutor::Impersonate(SavedImpersonation& saved, HANDLE token);
  HANDLE value_ = nullptr;
};

// The first step of every file operation under an object's token: with a token, impersonates it; the outcome
// (success too) replaces object's error state. Without a token nothing changes and the state becomes success.
void ImpersonateObjectToken(SavedImpersonation& saved, const LogonToken& token, file_object& object);
