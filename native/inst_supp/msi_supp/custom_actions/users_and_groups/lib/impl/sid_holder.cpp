#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"

#include "winex/security.h"

namespace UsersAndGroups {

SidHolder& SidHolder::operator=(SidHolder&& other) noexcept {
  if (this != &other) {
    Reset(other.sid_, other.release_);
    other.sid_ = nullptr;
  }
  return *this;
}

void SidHolder::Reset(PSID sid, Release release) noexcept {
  if (sid_ != nullptr && sid_ != sid) {
    switch (release_) {
      case Release::kLayer:
        Windows::DeleteSid(sid_);
        break;
      case Release::kSystem:
        ::FreeSid(sid_);
        break;
      case Release::kLocal:
        ::LocalFree(sid_);
        break;
    }
  }
  sid_ = sid;
  release_ = release;
}

}  // namespace UsersAndGroups
