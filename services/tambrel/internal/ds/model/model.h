// The directory side as the sign-in connector sees it: the registered directory that the directory
// connector reports, its kind, and the failures of the directory connector's login that the endpoints
// tell apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tambrel::ds::model {

// The directory kind; any value outside the table reads "unspecified".
enum class DS : std::uint8_t { kUnspecified = 0, kAD = 1, kALDPro = 2, kFreeIPA = 3, kSamba = 4 };

// "unspecified", "ad", "ald_pro", "free_ipa", "samba".
std::string_view Code(DS kind);
// The kind whose text is exactly code; kUnspecified for any other text.
DS KindOf(std::string_view code);

struct RegisteredDS {
  std::string ID;
  std::string FQDN;
  std::string Controller;
  std::uint16_t Port = 0;
  model::DS DS = DS::kUnspecified;
  std::string CredID;
  bool UseSSL = false;
  std::chrono::seconds Timeout{0};
};

extern const platform::Error ErrConnectorUnavailable;         // "morlent is unavailable", an ErrUnavailable
extern const platform::Error ErrConnectorTimeout;             // "morlent timeout", an ErrTimeout
extern const platform::Error ErrConnectorInvalidCredentials;  // "morlent invalid credentials"

}  // namespace tambrel::ds::model
