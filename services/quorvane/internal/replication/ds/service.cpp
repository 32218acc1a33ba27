#include "quorvane/internal/replication/ds/service.h"

namespace quorvane::replication::ds {

namespace {

class Directory final : public Service {
 public:
  explicit Directory(std::shared_ptr<quorvane::ds::Service> svc) : svc_(std::move(svc)) {}
  platform::Result<dsm::GroupInformation> GroupByID(const platform::Context& ctx,
                                                    std::string_view id) override {
    return svc_->GroupByID(ctx, id);
  }
  platform::Result<std::vector<dsm::GroupInformation>> GroupsByUserID(const platform::Context& ctx,
                                                                      std::string_view id) override {
    return svc_->GroupsByUserID(ctx, id);
  }
  platform::Result<dsm::RegisteredDS> LastDS(const platform::Context& ctx) override {
    return svc_->LastDS(ctx);
  }
  platform::Result<dsm::UserInformation> UserByID(const platform::Context& ctx,
                                                  std::string_view id) override {
    return svc_->UserByID(ctx, id);
  }
  platform::Result<std::vector<dsm::UserInformation>> UsersByGroupID(const platform::Context& ctx,
                                                                     std::string_view id) override {
    return svc_->UsersByGroupID(ctx, id);
  }

 private:
  std::shared_ptr<quorvane::ds::Service> svc_;
};

}  // namespace

std::shared_ptr<Service> FromDirectory(std::shared_ptr<quorvane::ds::Service> svc) {
  if (!svc) return nullptr;
  return std::make_shared<Directory>(std::move(svc));
}

}  // namespace quorvane::replication::ds
