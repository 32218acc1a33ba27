// Directory kinds and directory object types with their code words (as stored and as sent over REST) and
// their display names.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::ds::model {

// The kind of a registered directory. Values other than the named ones read as unspecified.
enum class DS : std::uint8_t {
  kUnspecified = 0,
  kAD = 1,
  kALDPro = 2,
  kFreeIPA = 3,
  kSamba = 4,
};

// "ad", "ald_pro", "free_ipa", "samba", or "unspecified".
std::string_view Code(DS ds);
// "AD", "ALD Pro", "FreeIPA", "Samba", or "Unspecified directory service".
std::string_view String(DS ds);

enum class DomainObjectType : std::uint8_t {
  kUnspecified = 0,
  kUser = 1,
  kGroup = 2,
};

// "user", "group", or "unspecified".
std::string_view Code(DomainObjectType type);
// "User", "Group", or "Unspecified domain object type".
std::string_view String(DomainObjectType type);

}  // namespace quorvane::ds::model
