#include "quorvane/internal/unit/reply.h"

#include "platform/format.h"
#include "quorvane/internal/log/attributes.h"

namespace quorvane::unit {

BodyCloser::~BodyCloser() {
  if (auto closed = resp_.body->Close(); !closed) {
    l_.ErrorContext(platform::Context::Background(), "close request body", log::Error(closed.error()));
  }
}

platform::Result<platform::http::Response> Answered(platform::Result<platform::http::Response> resp,
                                                    std::string_view who) {
  if (resp && !resp->body) return platform::Failf("%s: the agent core gave no answer", who);
  return resp;
}

}  // namespace quorvane::unit
