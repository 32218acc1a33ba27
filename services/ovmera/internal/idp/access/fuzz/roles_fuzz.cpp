// Roles configurations from the account server: parsing never crashes, and what parses has every role
// implying at least itself or a leaf, with no policy text that fails to parse again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ovmera/internal/idp/access/detail/roles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovmera::idp::access;
  auto parsed = parseRoles(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  for (const auto& [role, implied] : parsed->Implications) {
    if (implied.empty()) {
      std::fprintf(stderr, "role %s implies nothing\n", role.c_str());
      std::abort();
    }
  }
  for (const auto& [type, c] : parsed->Clients) {
    for (const auto& p : c.ImpliedPolicies) {
      auto again = parsePolicy(policyText(p));
      if (!again || !(*again == p)) {
        std::fprintf(stderr, "policy of %s does not read back\n", type.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
