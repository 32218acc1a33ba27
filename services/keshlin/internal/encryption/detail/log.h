// Formatted records on a logger that may be none.
#pragma once

#include <memory>
#include <string_view>

#include "platform/format.h"
#include "skelmar/skelmar.h"

namespace keshlin::encryption::detail {

template <class... A>
void Logf(const std::shared_ptr<skelmar::Skelmar>& log, skelmar::Level level, std::string_view format,
          const A&... args) {
  if (log) log->Log(platform::Context::Background(), level, platform::Sprintf(format, args...));
}

}  // namespace keshlin::encryption::detail
