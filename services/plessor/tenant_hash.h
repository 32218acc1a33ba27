// Conversion between numeric tenant identifiers and tenant UUIDs through the account server, with the
// answers remembered for the life of the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

namespace plessor {

// One entry of the account server's resolve reply {"items": [{"id", "uuid"}]}.
struct TenantRespItem {
  std::int64_t id = 0;
  std::string uuid;
};

// The "items" of a resolve reply (none when absent), or an error for a reply of another shape.
platform::Result<std::vector<TenantRespItem>> ParseTenantResolveResponse(std::string_view text);

// Safe for concurrent use; two callers that miss the cache at once both ask, the later answer wins.
class TenantHash {
 public:
  explicit TenantHash(std::string host) : Host(std::move(host)) {}

  // A UUID is returned as it is; a decimal identifier is resolved with POST <Host>/api/2/tenants:resolve_ids.
  platform::Result<std::string> GetTenantUUID(std::string_view tenant, std::string_view token);
  // The UUID is resolved with POST <Host>/api/2/tenants:resolve_uuids.
  platform::Result<std::int64_t> GetTenantID(std::string_view uuid, std::string_view token);

  const std::string Host;  // the account server's base address

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::string> hash_;      // tenant identifier -> UUID
  std::unordered_map<std::string, std::int64_t> idsHash_;  // UUID -> tenant identifier
};

}  // namespace plessor
