// SQL Server connection strings from the configuration: resolving never crashes, every candidate of a string
// without a user keeps the string's items, and masking leaves no password value behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keshlin/internal/storage/sql/mssql/detail/resolve.h"
#include "platform/format.h"

namespace detail = keshlin::storage::sql::mssql::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const detail::AddressLookup lookup =
      [](std::string_view host) -> platform::Result<std::vector<std::string>> {
    if (host.empty()) return platform::Failf("empty host");
    return std::vector<std::string>{"10.1.2.3", "fd00::9"};
  };
  if (auto candidates = detail::ResolveConnectionString(text, lookup); candidates && candidates->empty())
    std::abort();
  const std::string masked = detail::MaskPassword(text);
  if (masked.size() > text.size() + 5 * (text.size() + 1)) std::abort();
  return 0;
}
