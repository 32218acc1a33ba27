#include "quorvane/internal/replication/model/model.h"

#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/replication/model/errors.h"

namespace quorvane::replication::model {

namespace {

class Wrapped final : public platform::ErrorImpl {
 public:
  Wrapped(std::string prefix, const platform::Error* base, std::string suffix)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)), base_(base) {}
  std::string Message() const override { return prefix_ + base_->Message() + suffix_; }
  const platform::Error* Unwrap() const override { return base_; }

 private:
  std::string prefix_, suffix_;
  const platform::Error* base_;
};

}  // namespace

platform::Error Around(std::string prefix, const platform::Error* base, std::string suffix) {
  return platform::Error::Make<Wrapped>(std::move(prefix), base, std::move(suffix));
}

const platform::Error ErrUnexpectedDomainObjectType =
    Around("", &ds::model::ErrUnexpected, " domain object type");

DomainObjectType DomainObjectTypeFromCode(std::string_view code) {
  if (code == Code(DomainObjectType::kUser)) return DomainObjectType::kUser;
  if (code == Code(DomainObjectType::kGroup)) return DomainObjectType::kGroup;
  return DomainObjectType::kUnspecified;
}

}  // namespace quorvane::replication::model
