#include "quorvane/internal/replication/model/model.h"

#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::replication::model {

const platform::Error ErrUnexpectedDomainObjectType =
    platform::Error::Derive("", ds::model::ErrUnexpected, " domain object type");

DomainObjectType DomainObjectTypeFromCode(std::string_view code) {
  if (code == Code(DomainObjectType::kUser)) return DomainObjectType::kUser;
  if (code == Code(DomainObjectType::kGroup)) return DomainObjectType::kGroup;
  return DomainObjectType::kUnspecified;
}

}  // namespace quorvane::replication::model
