// The connector's REST request bodies through the decoders their handlers use: the first byte chooses the
// route's document, the rest is the body. What decodes is mapped to the service's requests and written
// again as the API writes JSON (the handlers log decoded documents so).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/rest/rest.h"
#include "platform/record.h"
#include "quorvane/internal/ds/http/schemas.h"
#include "quorvane/internal/replication/http/schemas.h"

namespace {

namespace ds = quorvane::ds::http;
namespace repl = quorvane::replication::http;

template <class T>
void Written(const T& doc) {
  (void)platform::http::rest::EncodeJSON(platform::ToJsonText(doc));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:  // POST /ds, PUT /ds/current
      if (auto doc = platform::ParseJson<ds::dsRegistrationSchema>(body)) {
        (void)platform::http::rest::IsUUID(doc->credentials_id);
        (void)ds::KindOf(doc->directory_service);
        (void)ds::ToSaveDSRequest(*doc);
        Written(*doc);
      }
      break;
    case 1:  // PATCH /ds/current
      if (auto doc = platform::ParseJson<ds::dsRegistrationUpdateSchema>(body)) {
        (void)ds::ToUpdateRequest(*doc, "id");
        Written(*doc);
      }
      break;
    case 2:  // POST /ds/certificates
      if (auto doc = platform::ParseJson<ds::sslHandshakeSchema>(body)) Written(*doc);
      break;
    case 3:  // POST /login
      if (auto doc = platform::ParseJson<ds::loginSchema>(body)) Written(*doc);
      break;
    case 4:  // PUT /access_policies
      if (auto doc = platform::ParseJson<ds::upsertAccessPolicy>(body)) Written(*doc);
      break;
    case 5:  // PUT /replication/rules
      if (auto doc = platform::ParseJson<repl::upsertRulesSchema>(body)) Written(*doc);
      break;
    case 6:  // POST /replication/rules/match
      if (auto doc = platform::ParseJson<repl::matchRulesRequestSchema>(body)) Written(*doc);
      break;
    case 7:  // POST /replication/start
      if (auto doc = platform::ParseJson<repl::startReplicationRequestSchema>(body)) Written(*doc);
      break;
  }
  return 0;
}
