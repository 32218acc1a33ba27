#include "ovmera/internal/units/control.h"

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/units/requests.h"

namespace ovmera::units {

std::string errUnsupportedMetadataType::Message() const {
  return platform::Sprintf("unsupported metadata type: %v", typ);
}

platform::Result<std::string> metadataHook(const Unit& unit, std::string_view type, bool pre) {
  const Hook* hook = nullptr;
  if (type == kMetadataRegistration) {
    hook = &unit.Hooks.Registration;
  } else if (type == kMetadataUnregistration) {
    hook = &unit.Hooks.Unregistration;
  } else {
    return platform::Fail(platform::Error::Make<errUnsupportedMetadataType>(std::string(type)));
  }
  return pre ? hook->Pre : hook->Post;
}

platform::Result<std::optional<nlohmann::json>> requestMetadata(
    const platform::Context& ctx, Forwarder& fwd, const Unit& unit, std::string_view type,
    const std::function<platform::Result<std::string>()>& location, std::string_view wrapFormat) {
  const auto hook = PLATFORM_TRY(metadataHook(unit, type, true));
  if (hook.empty()) return std::optional<nlohmann::json>();
  const auto base = PLATFORM_TRY(location());
  auto metadata = getUnitMetadata(ctx, fwd, base + hook);
  if (!metadata) return platform::Fail(errors::Wrapf(metadata.error(), wrapFormat, type, unit.Name));
  return std::optional<nlohmann::json>(std::move(*metadata));
}

platform::Result<void> deliverMetadata(const platform::Context& ctx, Forwarder& fwd, const Unit& unit,
                                       std::string_view type, const nlohmann::json& data,
                                       const std::function<platform::Result<std::string>()>& location,
                                       std::string_view wrapFormat) {
  const auto hook = PLATFORM_TRY(metadataHook(unit, type, false));
  if (hook.empty()) return {};
  const auto base = PLATFORM_TRY(location());
  if (auto sent = sendUnitMetadata(ctx, fwd, base + hook, data); !sent)
    return platform::Fail(errors::Wrapf(sent.error(), wrapFormat, type, unit.Name));
  return {};
}

platform::Error unitOffline() {
  return errors::ServerUnavailablef("unit is offline");
}

}  // namespace ovmera::units
