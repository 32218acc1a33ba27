/*
 * Supplies the two points in which a Samba domain differs for the shared Active Directory
 * connector: which domains its forest has and which servers pass the vendor check.
 */
#include "quorvane/internal/ds/samba/connector.h"

namespace quorvane::ds::samba {

using platform::Context;
using platform::Result;

Result<void> CheckVendor(const model::VendorInfo& info) {
  static const platform::Error kInvalidVendor = platform::Error::New("samba: invalid vendor type");
  // The bare name "Samba" passes; "samba team" or an empty level does not.
  if (info.VendorName.starts_with("Samba") && !info.ForestFunctionality.empty() &&
      !info.DomainFunctionality.empty()) {
    return {};
  }
  return platform::Fail(kInvalidVendor);
}

ad::Flavour Flavour() {
  return {.ForestDomains = [](const Context&, const model::ConnectionConfig& config)
              -> Result<std::vector<std::string>> { return std::vector<std::string>{config.FQDN}; },
          .CheckVendor = CheckVendor};
}

}  // namespace quorvane::ds::samba
