/*
 * Builds the attributes that identify the process, from built-in defaults and from environment
 * variables, and merges two such sets. Problems travel beside the resource instead of replacing
 * it, so a caller must look at error itself and can still use what was understood.
 */
#include "platform/telemetry/resource.h"

#include <cerrno>
#include <vector>

#include "platform/format.h"
#include "platform/telemetry/detail/text.h"

namespace platform::telemetry {

Resource Resource::Default() {
  return Resource(AttributeSet{
      String("service.name", std::string("unknown_service:") + program_invocation_short_name),
      String("telemetry.sdk.language", kSDKLanguage),
      String("telemetry.sdk.name", kSDKName),
      String("telemetry.sdk.version", kSDKVersion),
  });
}

ResourceResult EnvironmentResource() {
  ResourceResult out;
  std::vector<KeyValue> items;
  if (auto list = detail::Env("OTEL_RESOURCE_ATTRIBUTES")) {
    std::vector<std::string> bad;
    for (std::string_view entry : detail::SplitList(*list, ',')) {
      const auto eq = entry.find('=');
      std::string_view key = eq == std::string_view::npos ? entry : detail::TrimSpace(entry.substr(0, eq));
      std::optional<std::string> value;
      if (eq != std::string_view::npos) value = detail::PercentDecode(detail::TrimSpace(entry.substr(eq + 1)));
      // An entry without an equals sign never gets a value and so counts as bad. From a=1,b,c=2
      // the entry b is reported while a and c are kept.
      if (key.empty() || !value) {
        bad.emplace_back(entry);
        continue;
      }
      items.push_back(String(std::string(key), std::move(*value)));
    }
    if (!bad.empty()) out.error = Errorf("telemetry: invalid OTEL_RESOURCE_ATTRIBUTES entries %q", bad);
  }
  // Has to stay after the list's entries: its later place is what lets it win over their
  // service.name.
  if (auto name = detail::Env("OTEL_SERVICE_NAME")) items.push_back(String("service.name", *name));
  out.resource = Resource(AttributeSet(std::move(items)));
  return out;
}

ResourceResult MergeResources(const Resource& base, const Resource& updating) {
  ResourceResult out;
  // With one URL empty the other is taken; a real conflict clears it below, yet the attributes are
  // still merged.
  std::string schema = base.SchemaURL().empty() ? updating.SchemaURL() : base.SchemaURL();
  if (!base.SchemaURL().empty() && !updating.SchemaURL().empty() && base.SchemaURL() != updating.SchemaURL()) {
    out.error = Errorf("telemetry: cannot merge resources with different schema URLs %q and %q", base.SchemaURL(),
                       updating.SchemaURL());
    schema.clear();
  }
  out.resource = Resource(base.Attributes().Merge(updating.Attributes()), std::move(schema));
  return out;
}

}  // namespace platform::telemetry
