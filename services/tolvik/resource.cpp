#include "tolvik/resource.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/telemetry/error_handler.h"

namespace tolvik {
namespace {

using platform::telemetry::KeyValue;
using platform::telemetry::String;
using platform::telemetry::StringSlice;

void AddText(std::vector<KeyValue>& out, platform::telemetry::Key key, const std::string& value) {
  if (!value.empty()) out.push_back(String(std::move(key), value));
}

void AddList(std::vector<KeyValue>& out, platform::telemetry::Key key, const std::vector<std::string>& value) {
  if (!value.empty()) out.push_back(StringSlice(std::move(key), value));
}

void newHostAttributes(const config::HostConfig& host, std::vector<KeyValue>& out) {
  AddText(out, "host.arch", host.Arch);
  AddText(out, "host.id", host.ID);
  AddText(out, "host.image.id", host.ImageID);
  AddText(out, "host.image.name", host.ImageName);
  AddText(out, "host.image.version", host.ImageVersion);
  AddText(out, "host.name", host.Name);
  AddText(out, "host.type", host.Type);
  AddList(out, "host.ip", host.IP);
  AddList(out, "host.mac", host.MAC);
}

void newOSAttributes(const config::OSConfig& os, std::vector<KeyValue>& out) {
  AddText(out, "os.type", os.Type);
  AddText(out, "os.build_id", os.BuildID);
  AddText(out, "os.description", os.Description);
  AddText(out, "os.name", os.Name);
  AddText(out, "os.version", os.Version);
}

void newDeploymentAttributes(const config::DeploymentConfig& deployment, std::vector<KeyValue>& out) {
  AddText(out, "deployment.environment", deployment.Environment);
  AddText(out, "deployment.stand", deployment.Stand);
  AddText(out, "service.instance.id", deployment.Instance);
}

}  // namespace

std::vector<KeyValue> ResourceAttributes(const config::Config& section) {
  std::vector<KeyValue> out{
      String("service.name", section.ServiceName),
      String("service.version", section.ServiceVersion),
      String("telemetry.sdk.name", platform::telemetry::kSDKName),
      String("telemetry.sdk.language", platform::telemetry::kSDKLanguage),
      String("telemetry.sdk.version", platform::telemetry::kSDKVersion),
  };
  newHostAttributes(section.Host, out);
  newOSAttributes(section.OS, out);
  newDeploymentAttributes(section.Deployment, out);
  return out;
}

platform::telemetry::Resource newResource(const config::Config& section) {
  using platform::telemetry::Resource;
  const Resource configured(platform::telemetry::AttributeSet(ResourceAttributes(section)),
                            kSemanticConventionsSchemaURL);
  auto environment = platform::telemetry::EnvironmentResource();
  if (environment.error) platform::telemetry::HandleError(*environment.error);
  auto merged = platform::telemetry::MergeResources(environment.resource, configured);
  if (merged.error) platform::telemetry::HandleError(*merged.error);
  return merged.resource;
}

}  // namespace tolvik
