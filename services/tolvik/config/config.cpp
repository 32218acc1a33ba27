/*
 * Derives an environment variable name for each leaf key by recursing over the Fields()
 * declarations, so a field added there is listed without a change here. It also supplies the
 * instance identifier and the production check.
 */
#include "tolvik/config/config.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/text.h"

namespace tolvik::config {
namespace {

// The declared name of one level or key, where it differs from the key in upper case.
std::string EnvSegment(std::string_view parent_path, std::string_view key) {
  // The parent path matters: observability.database.black_list stays BLACK_LIST.
  if (key == "black_list" && (parent_path == "observability.tracing" || parent_path == "observability.skelmar")) {
    return "BLACKLIST";
  }
  if (parent_path == "observability.skelmar" && key == "max_body_size") return "MAXBODYSIZE";
  // Metrics over gRPC and the other exporters keep COMPRESSOR.
  if (parent_path == "observability.metrics.http" && key == "compressor") return "COMPRESSION";
  return platform::text::ToUpper(key);
}

template <class T>
void CollectEnvNames(const std::string& path, const std::string& name, std::vector<EnvName>& out) {
  platform::ForEachField<T>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    using M = typename F::Type;
    if constexpr (F::is_inline) {
      // An inline member adds no level: the logger's "level" becomes observability.skelmar.level.
      CollectEnvNames<M>(path, name, out);
    } else {
      const std::string key = path.empty() ? std::string(field.key) : path + "." + std::string(field.key);
      // EnvSegment takes the parent's path, not the key just built, because its exceptions are
      // matched on the parent.
      const std::string env = name + "_" + EnvSegment(path, field.key);
      if constexpr (platform::Record<M>) {
        CollectEnvNames<M>(key, env, out);
      } else {
        // Anything that is not a record is a leaf, lists included, so host.ip gives one name.
        out.push_back({key, env});
      }
    }
  });
}

}  // namespace

void Config::Supplement() {
  // Keeps a configured identifier and makes a second call harmless to the first one's result.
  if (!Deployment.Instance.empty()) return;
  try {
    boost::uuids::random_generator generate;
    Deployment.Instance = boost::uuids::to_string(generate());
  } catch (const std::exception&) {
    // No entropy: the instance stays without an identifier and the resource leaves it out.
  }
}

bool Config::IsProduction() const { return Deployment.Environment == "production"; }

std::vector<EnvName> EnvNames() {
  std::vector<EnvName> out;
  CollectEnvNames<Config>("", "TOLVIK", out);
  return out;
}

}  // namespace tolvik::config
