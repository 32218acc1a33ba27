// A reply of the agent core that must be a JSON object: any other text is logged with the parser's message
// and fails with code 4.
#pragma once

#include <string>

#include <picojson.h>

#include "zarn/detail/json_parse.h"
#include "zarn/errors.h"

namespace zarn::detail {

// Stands for a reply that carries secrets (client secrets, tokens) in lines and messages.
inline std::string secret_reply(const std::string& reply) {
  return "<reply of " + std::to_string(reply.size()) + " bytes>";
}

// shown stands for the body in the log line (for replies that carry secrets: the parser's excerpt is left out
// then too).
inline picojson::object read_json_object(const std::string& body, const std::string& shown) {
  picojson::value value;
  const std::string error = parse_json(value, body);
  if (!error.empty() || !value.is<picojson::object>()) {
    log_message(kLogErr,
                "can't parse json '" + shown + "': " + (shown == body ? error : without_excerpt(error)));
    throw ZarnErrorException(kBadResponse);
  }
  return value.get<picojson::object>();
}

inline picojson::object read_json_object(const std::string& body) {
  return read_json_object(body, body);
}

}  // namespace zarn::detail
