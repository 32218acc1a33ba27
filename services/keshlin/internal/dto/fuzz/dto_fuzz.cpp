// Identifiers, creation bodies, order arguments and page tokens from clients: parsing never crashes,
// a page token that parses is written again to one that parses the same, and an identifier that parses is
// written back to a text that parses to the same identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/dto/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keshlin::dto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = ParseInternalOrExternalID(text)) {
    auto again = ParseInternalOrExternalID(id->ToString());
    if (!again || again->ToString() != id->ToString() || !id->IsValid()) std::abort();
  }
  if (auto ext = ParseExternalID(text)) {
    if (!ext->IsValid() || ParseExternalID(ext->ToString()).value() != *ext) std::abort();
  }
  for (const char* version : {"v2", "v3"}) {
    CredentialsCreationParams params = NewFactory(version)->NewCredentialsCreationParams();
    (void)params.UnmarshalJSON(text);
  }
  (void)ParseCredentialsQuerySpec({{"order", {std::string(text)}}, {"limit", {std::string(text)}}});
  if (auto token = ParsePageToken(text, CredentialsOrderables(), kMaxPageLimit)) {
    auto again = ParsePageToken(token->encode().value(), CredentialsOrderables(), kMaxPageLimit);
    if (!again || again->encode().value() != token->encode().value()) std::abort();
  }
  (void)ParseCredentialsQuerySpec({{"after", {std::string(text)}}});
  (void)ParseExternalIDsQuerySpec({{"before", {std::string(text)}}});
  return 0;
}
