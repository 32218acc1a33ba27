// The section directory_service of the connector's configuration file, apart from the service it sets.
#pragma once

#include <cstdint>

#include "platform/record.h"

namespace quorvane::ds {

// The section directory_service of the configuration file.
struct Config {
  std::uint16_t SearchResultSizeLimit = 0;  // 0: the LDAP client's own limit
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("search_result_size_limit", &Config::SearchResultSizeLimit));
  }
};

}  // namespace quorvane::ds
