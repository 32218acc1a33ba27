/*
 * Maps each enum value to a code word and a display name held together in one switch per enum,
 * from which the public functions pick their half.
 */
#include "quorvane/internal/ds/model/ds.h"

namespace quorvane::ds::model {

namespace {

// Both views point at string literals, so they stay valid after the Words that carried them is
// gone.
struct Words {
  std::string_view code;
  std::string_view name;
};

// The default also takes numbers outside the enum, such as a cast 5, so a stray value still gets
// words.
Words WordsOf(DS ds) {
  switch (ds) {
    case DS::kAD: return {"ad", "AD"};
    case DS::kALDPro: return {"ald_pro", "ALD Pro"};
    case DS::kFreeIPA: return {"free_ipa", "FreeIPA"};
    case DS::kSamba: return {"samba", "Samba"};
    default: return {"unspecified", "Unspecified directory service"};
  }
}

Words WordsOf(DomainObjectType type) {
  switch (type) {
    case DomainObjectType::kUser: return {"user", "User"};
    case DomainObjectType::kGroup: return {"group", "Group"};
    default: return {"unspecified", "Unspecified domain object type"};
  }
}

}  // namespace

std::string_view Code(DS ds) { return WordsOf(ds).code; }
std::string_view String(DS ds) { return WordsOf(ds).name; }
std::string_view Code(DomainObjectType type) { return WordsOf(type).code; }
std::string_view String(DomainObjectType type) { return WordsOf(type).name; }

}  // namespace quorvane::ds::model
