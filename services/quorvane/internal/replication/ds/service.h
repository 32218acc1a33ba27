// The directory operations that the replication needs: a narrow interface that the directory service
// (quorvane::ds::Service) implements, so that the replication depends on these five operations alone.
#pragma once

#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::replication::ds {

namespace dsm = quorvane::ds::model;

class Service {
 public:
  virtual ~Service() = default;
  virtual platform::Result<dsm::GroupInformation> GroupByID(const platform::Context& ctx,
                                                            std::string_view id) = 0;
  virtual platform::Result<std::vector<dsm::GroupInformation>> GroupsByUserID(const platform::Context& ctx,
                                                                              std::string_view id) = 0;
  // The newest registration, unregistered or not.
  virtual platform::Result<dsm::RegisteredDS> LastDS(const platform::Context& ctx) = 0;
  virtual platform::Result<dsm::UserInformation> UserByID(const platform::Context& ctx,
                                                          std::string_view id) = 0;
  // The group's member users; "users not found" for a group without members.
  virtual platform::Result<std::vector<dsm::UserInformation>> UsersByGroupID(const platform::Context& ctx,
                                                                             std::string_view id) = 0;
};

}  // namespace quorvane::replication::ds
