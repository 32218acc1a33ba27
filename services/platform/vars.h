// Process variables: named integers a program publishes for inspection (open connections and the like).
//
//   auto connections = platform::vars::PublishInt("credentials_store__Connections");  // at 0
//   connections->fetch_add(1);
//   std::optional<std::int64_t> now = platform::vars::Int("credentials_store__Connections");
//
// Publishing a name again gives a new variable at 0 in the old one's place; holders of the old one keep
// it but it is no longer found by name. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::vars {

std::shared_ptr<std::atomic<std::int64_t>> PublishInt(std::string name);
// The value of the variable published under name, or none.
std::optional<std::int64_t> Int(std::string_view name);

}  // namespace platform::vars
