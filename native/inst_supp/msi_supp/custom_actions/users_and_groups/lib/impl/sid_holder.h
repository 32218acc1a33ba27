// Owner of one SID, released the way its maker allocated it: the Windows layer's copies (GetAccountSid,
// GetSidByAccountName, DuplicateSid) with Windows::DeleteSid, system allocations (StringToSid,
// AllocateAndInitializeSid) with FreeSid, ConvertStringSidToSidW's with LocalFree.
//
//   UsersAndGroups::SidHolder sid(Windows::GetAccountSid(L"pc01", L"svc"));
//   if (sid) UsersAndGroups::AddAccountPrivilege(sid, L"SeServiceLogonRight");
#pragma once

#include <windows.h>

namespace UsersAndGroups {

class SidHolder {
 public:
  enum class Release { kLayer, kSystem, kLocal };

  SidHolder() noexcept = default;
  explicit SidHolder(PSID sid, Release release = Release::kLayer) noexcept : sid_(sid), release_(release) {}
  ~SidHolder() { Reset(); }
  SidHolder(SidHolder&& other) noexcept : sid_(other.sid_), release_(other.release_) { other.sid_ = nullptr; }
  SidHolder& operator=(SidHolder&& other) noexcept;
  SidHolder(const SidHolder&) = delete;
  SidHolder& operator=(const SidHolder&) = delete;

  // Releases the SID held and takes sid.
  void Reset(PSID sid = nullptr, Release release = Release::kLayer) noexcept;
  PSID Get() const noexcept { return sid_; }
  explicit operator bool() const noexcept { return sid_ != nullptr; }

 private:
  PSID sid_ = nullptr;
  Release release_ = Release::kLayer;
};

}  // namespace UsersAndGroups
