// The configured credential types and sub-types and the rules each sub-type carries. Built once at start from
// destinations.yml and only read afterwards, so any number of requests may check against it at once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/env/config.h"
#include "platform/error.h"

namespace keshlin::logic {

struct credObjectSubtypeConstraints {
  bool EmptyIdentityAllowed = false;
  bool EmptySecretAllowed = false;
  bool UpdateSecretNotAllowed = false;

  // The rules with their field names: "{EmptyIdentityAllowed:true EmptySecretAllowed:false ...}".
  std::string String() const;
};

struct credObjectScopeConstraints {
  std::map<std::string, credObjectSubtypeConstraints> SupportedSubtypes;
  std::string SupportedSubtypesFormat;  // "['a','b']", "[]" for none
};

// Receives a format and its arguments.
using LogFunc =
    std::function<void(std::string_view format, const std::string& typeinfo, const std::string& constraints)>;

class CredObjectConstraints {
 public:
  std::string SupportedTypesFormat;  // "['a','b']", "[]" for none
  std::map<std::string, credObjectScopeConstraints> SupportedTypes;

  // Nothing, or a BadRequestError.
  platform::Result<void> ValidateCreation(const dto::CredentialsCreationParams& params) const;
  // stored is the object as kept; new_secret is absent when the change gives none.
  platform::Result<void> ValidateUpdate(const dto::CredentialsMetadata& stored, std::string_view new_identity,
                                        const std::optional<std::string>& new_secret) const;
  // One line per supported type and sub-type.
  void LogConfiguration(const LogFunc& log) const;

 private:
  platform::Result<const credObjectSubtypeConstraints*> subtype(const dto::CredentialsScope& scope) const;
};

// A listed type without a record in "TypeInfo" is merely unsupported.
CredObjectConstraints NewCredObjectConstraints(const env::CredentialsConstraintsConfig& config);

}  // namespace keshlin::logic
