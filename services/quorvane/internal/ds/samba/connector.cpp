#include "quorvane/internal/ds/samba/connector.h"

namespace quorvane::ds::samba {

using platform::Context;
using platform::Result;

Result<std::vector<std::string>> Connector::ForestDomains(const Context&, model::ConnectionConfig config) {
  return std::vector<std::string>{std::move(config.FQDN)};
}

Result<void> CheckVendor(const model::VendorInfo& info) {
  static const platform::Error kInvalidVendor = platform::Error::New("samba: invalid vendor type");
  if (info.VendorName.starts_with("Samba") && !info.ForestFunctionality.empty() &&
      !info.DomainFunctionality.empty()) {
    return {};
  }
  return platform::Fail(kInvalidVendor);
}

Result<void> Connector::ValidateVendor(const Context& ctx, model::ConnectionConfig config) {
  const model::VendorInfo info = PLATFORM_TRY(ad_.VendorInfo(ctx, config));
  return CheckVendor(info);
}

}  // namespace quorvane::ds::samba
