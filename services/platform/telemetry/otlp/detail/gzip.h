#pragma once

#include <string>
#include <string_view>

namespace platform::telemetry::otlp::detail {

// data as a gzip member.
std::string Gzip(std::string_view data);

}  // namespace platform::telemetry::otlp::detail
