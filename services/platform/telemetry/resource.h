// The resource that describes the process in every span and metric, and the instrumentation scope that names
// the library which made them.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/telemetry/attribute.h"

namespace platform::telemetry {

// What this telemetry implementation reports as telemetry.sdk.name, .language and .version.
inline constexpr const char* kSDKName = "opentelemetry";
inline constexpr const char* kSDKLanguage = "cpp";
inline constexpr const char* kSDKVersion = "0.1.0";

class Resource {
 public:
  Resource() = default;
  explicit Resource(AttributeSet attributes, std::string schema_url = {})
      : attributes_(std::move(attributes)), schema_url_(std::move(schema_url)) {}

  const AttributeSet& Attributes() const { return attributes_; }
  const std::string& SchemaURL() const { return schema_url_; }
  bool operator==(const Resource&) const = default;

  // service.name "unknown_service:<program>" and the telemetry.sdk attributes.
  static Resource Default();

 private:
  AttributeSet attributes_;
  std::string schema_url_;
};

// A resource, and the error met while making it (the resource is still usable).
struct ResourceResult {
  Resource resource;
  std::optional<Error> error;
};

// The resource that OTEL_RESOURCE_ATTRIBUTES ("k1=v1,k2=v2", values percent-encoded) and OTEL_SERVICE_NAME
// describe; OTEL_SERVICE_NAME wins over a service.name in the list. Bad entries are skipped and reported.
ResourceResult EnvironmentResource();

// base's attributes with updating's replacing those of the same key. Of two different non-empty schema URLs
// neither is kept, and the error says so.
ResourceResult MergeResources(const Resource& base, const Resource& updating);

// The library that produced the telemetry.
struct InstrumentationScope {
  std::string name;
  std::string version;
  std::string schema_url;
  bool operator==(const InstrumentationScope&) const = default;
};

}  // namespace platform::telemetry
