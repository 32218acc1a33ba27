#include "keshlin/internal/logic/constraints.h"

#include <vector>

#include "keshlin/internal/logic/errors.h"
#include "keshlin/internal/utils/utils.h"
#include "platform/format.h"

namespace keshlin::logic {
namespace {

std::string listFormat(const std::vector<std::string>& names) {
  if (names.empty()) return "[]";
  std::string out = "['";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += "','";
    out += names[i];
  }
  return out + "']";
}

const char* boolText(bool v) {
  return v ? "true" : "false";
}

}  // namespace

std::string credObjectSubtypeConstraints::String() const {
  return platform::Sprintf("{EmptyIdentityAllowed:%s EmptySecretAllowed:%s UpdateSecretNotAllowed:%s}",
                           boolText(EmptyIdentityAllowed), boolText(EmptySecretAllowed),
                           boolText(UpdateSecretNotAllowed));
}

CredObjectConstraints NewCredObjectConstraints(const env::CredentialsConstraintsConfig& config) {
  CredObjectConstraints model;
  std::vector<std::string> supported;
  for (const std::string& type : config.SupportedTypes) {
    auto info = config.TypeInfo.find(type);
    if (info == config.TypeInfo.end()) continue;
    supported.push_back(type);
    const env::TypeInfoConfig& record = info->second;
    credObjectScopeConstraints scope;
    scope.SupportedSubtypesFormat = listFormat(record.SupportedValues);
    for (const std::string& sub : record.SupportedValues) {
      credObjectSubtypeConstraints rules{record.EmptyIdentityAllowed, record.EmptySecretAllowed,
                                         record.UpdateSecretNotAllowed};
      if (auto over = record.Constraints.find(sub); over != record.Constraints.end()) {
        if (over->second.EmptyIdentityAllowed)
          rules.EmptyIdentityAllowed = *over->second.EmptyIdentityAllowed;
        if (over->second.EmptySecretAllowed) rules.EmptySecretAllowed = *over->second.EmptySecretAllowed;
      }
      scope.SupportedSubtypes[sub] = rules;
    }
    model.SupportedTypes[type] = std::move(scope);
  }
  model.SupportedTypesFormat = listFormat(supported);
  return model;
}

platform::Result<const credObjectSubtypeConstraints*> CredObjectConstraints::subtype(
    const dto::CredentialsScope& scope) const {
  auto type = SupportedTypes.find(scope.Type);
  if (type == SupportedTypes.end()) {
    return platform::Fail(NewBadRequestError(platform::Sprintf(
        "Given scope type '%s' is not in range of supported values: %s", scope.Type, SupportedTypesFormat)));
  }
  auto sub = type->second.SupportedSubtypes.find(scope.SubType);
  if (sub == type->second.SupportedSubtypes.end()) {
    return platform::Fail(NewBadRequestError(
        platform::Sprintf("Given scope sub-type '%s' is not in range of supported values: %s for type '%s'",
                          scope.SubType, type->second.SupportedSubtypesFormat, scope.Type)));
  }
  return &sub->second;
}

platform::Result<void> CredObjectConstraints::ValidateCreation(
    const dto::CredentialsCreationParams& params) const {
  if (!params.Updatable) return platform::Fail(NewBadRequestError("Bad credentials metadata"));
  const credObjectSubtypeConstraints* rules = PLATFORM_TRY(subtype(params.Updatable->Scope));
  if (!rules->EmptyIdentityAllowed && params.Updatable->Identity.empty()) {
    return platform::Fail(NewBadRequestError("Empty identity in credential object"));
  }
  if (params.Secret.Secret) {
    auto [valid, length] = utils::IsValidBase64Text(*params.Secret.Secret);
    if (!valid) return platform::Fail(NewBadRequestError("Bad secret format in credential object"));
    if (length == 0 && !rules->EmptySecretAllowed) {
      return platform::Fail(NewBadRequestError("Empty secret in credential object"));
    }
  }
  return {};
}

platform::Result<void> CredObjectConstraints::ValidateUpdate(
    const dto::CredentialsMetadata& stored, std::string_view new_identity,
    const std::optional<std::string>& new_secret) const {
  dto::CredentialsScope scope = stored.Updatable ? stored.Updatable->Scope : dto::CredentialsScope{};
  const credObjectSubtypeConstraints* rules = PLATFORM_TRY(subtype(scope));
  if (rules->UpdateSecretNotAllowed) {
    return platform::Fail(NewBadRequestError("Not allowed secret update in credential object"));
  }
  if (!rules->EmptyIdentityAllowed && new_identity.empty()) {
    return platform::Fail(NewBadRequestError("Empty identity in credential object"));
  }
  if (new_secret && new_secret->empty() && !rules->EmptySecretAllowed) {
    return platform::Fail(NewBadRequestError("Empty secret in credential object"));
  }
  return {};
}

void CredObjectConstraints::LogConfiguration(const LogFunc& log) const {
  for (const auto& [type, scope] : SupportedTypes) {
    for (const auto& [sub, rules] : scope.SupportedSubtypes) {
      log("typeinfo: %s, constraints: %+v", sub.empty() ? type : type + "/" + sub, rules.String());
    }
  }
}

}  // namespace keshlin::logic
