// Replies of the services reached through the agent core, as the connector's clients of them read them.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/http/message.h"
#include "skelmar/skelmar.h"

namespace quorvane::unit {

// Closes a reply's body when the scope is left, whichever way; a failure to close is logged at ERROR
// "close request body".
class BodyCloser {
 public:
  BodyCloser(platform::http::Response& resp, skelmar::Skelmar& l) : resp_(resp), l_(l) {}
  BodyCloser(const BodyCloser&) = delete;
  BodyCloser& operator=(const BodyCloser&) = delete;
  ~BodyCloser();

 private:
  platform::http::Response& resp_;
  skelmar::Skelmar& l_;
};

// resp, unless it is a response without a body, which would still be read as an answer:
// "<who>: the agent core gave no answer".
platform::Result<platform::http::Response> Answered(platform::Result<platform::http::Response> resp,
                                                    std::string_view who);

}  // namespace quorvane::unit
