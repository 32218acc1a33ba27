// The check of a bearer token against the agent core's current key set, fetched at every call.
#include "zarn/client.h"
#include "zarn/token_check.h"

namespace zarn {

void ZarnClient::verify_auth_token(const char* token, uint64_t token_length, zarn_scope_callback callback,
                                   void* context) {
  if (callback == nullptr || (token == nullptr && token_length != 0)) throw ZarnErrorException(kNullPointer);
  const std::string keys = fetch([this] {
    zarn_http_request request;
    request.method = "GET";
    request.path = "/idp/keys";
    request.header_lines.push_back("Authorization: Bearer " + this->token());
    return request;
  });
  check_token(keys, token_length == 0 ? std::string() : std::string(token, token_length), callback, context);
}

}  // namespace zarn
