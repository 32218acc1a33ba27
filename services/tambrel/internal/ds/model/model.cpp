/*
 * Translates directory kinds to their text codes and back through one table, so both directions
 * agree, and builds the connector's login errors on top of the program's general ones.
 */
#include "tambrel/internal/ds/model/model.h"

#include <array>
#include <utility>

#include "tambrel/internal/oops/errors.h"

namespace tambrel::ds::model {

using platform::Error;

namespace {

constexpr std::array<std::pair<DS, std::string_view>, 4> kCodes{{
    {DS::kAD, "ad"},
    {DS::kALDPro, "ald_pro"},
    {DS::kFreeIPA, "free_ipa"},
    {DS::kSamba, "samba"},
}};

}  // namespace

std::string_view Code(DS kind) {
  for (const auto& [k, code] : kCodes) {
    if (k == kind) return code;
  }
  // kUnspecified has no row, so it ends here together with values outside the enumeration.
  return "unspecified";
}

DS KindOf(std::string_view code) {
  for (const auto& [k, text] : kCodes) {
    if (text == code) return k;
  }
  return DS::kUnspecified;
}

// The prefix ends in a space because the general error's own text follows it.
const Error ErrConnectorUnavailable = Error::Derive("morlent is ", oops::ErrUnavailable);
const Error ErrConnectorTimeout = Error::Derive("morlent ", oops::ErrTimeout);
const Error ErrConnectorInvalidCredentials = Error::Derive("morlent ", oops::ErrInvalidCredentials);

}  // namespace tambrel::ds::model
