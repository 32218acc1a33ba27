/*
 * Resolves tenant identifiers to UUIDs and back by asking the account server, and keeps accepted
 * answers in two maps. Both lookups check their input, look in their own map under the mutex,
 * release it for the HTTP request, check the reply against the question and only then store it.
 * Resolve does the exchange and leaves the HTTP status aside; ParseTenantResolveResponse judges
 * only the shape of the reply.
 */
#include "plessor/tenant_hash.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/http/client.h"
#include "platform/io.h"
#include "platform/record.h"
#include "platform/uuid.h"

namespace plessor {

namespace {

using platform::Failf;
using platform::Result;

// The process's default client; the account server's answers are bounded at 10 s.
platform::http::Client& DefaultClient() {
  // Built on first use, which the language makes thread-safe, then shared by all TenantHash
  // objects.
  static platform::http::Client client(
      platform::http::NewTransport({.proxy = platform::http::ProxyFromEnvironment}),
      {.timeout = std::chrono::seconds(10)});
  return client;
}

// POSTs body and decodes the reply's "items", whatever the status.
Result<std::vector<TenantRespItem>> Resolve(const std::string& url, std::string body,
                                            std::string_view token) {
  auto req =
      PLATFORM_TRY(platform::http::NewRequest(platform::Context::Background(), "POST", url, std::move(body)));
  req.header.Set("Content-Type", "application/json");
  req.header.Set("Authorization", "bearer " + std::string(token));
  auto resp = PLATFORM_TRY(DefaultClient().Do(req));
  auto text = platform::io::ReadAll(*resp.body);
  (void)resp.body->Close();
  // Checked after Close, so the body is closed when reading it fails too.
  if (!text) return platform::Fail(text.error());
  return ParseTenantResolveResponse(*text);
}

}  // namespace

// Missing or null fields keep their defaults: {"items":[{"id":42}]} gives id 42 and an empty uuid.
// A field of another type refuses the whole reply, such as "42" in quotes or 42.0 for the id. An
// object without items gives an empty list, which the callers reject.
Result<std::vector<TenantRespItem>> ParseTenantResolveResponse(std::string_view text) {
  auto doc = platform::ParseJsonOrDiscarded(text);
  auto bad = [&] { return Failf("cannot decode the account server's reply: %q", text); };
  if (doc.is_discarded() || !doc.is_object()) return bad();
  std::vector<TenantRespItem> items;
  auto list = doc.find("items");
  if (list == doc.end() || list->is_null()) return items;
  if (!list->is_array()) return bad();
  for (const auto& entry : *list) {
    TenantRespItem item;
    if (!entry.is_object()) return bad();
    if (auto id = entry.find("id"); id != entry.end() && !id->is_null()) {
      if (!id->is_number_integer()) return bad();
      item.id = id->get<std::int64_t>();
    }
    if (auto uuid = entry.find("uuid"); uuid != entry.end() && !uuid->is_null()) {
      if (!uuid->is_string()) return bad();
      item.uuid = uuid->get<std::string>();
    }
    items.push_back(std::move(item));
  }
  return items;
}

Result<std::string> TenantHash::GetTenantUUID(std::string_view tenant, std::string_view token) {
  if (platform::ParseUUID(tenant)) return std::string(tenant);
  {
    // Held for the lookup only; a slow request must not block callers whose answer is already
    // known.
    std::lock_guard lock(mu_);
    if (auto it = hash_.find(std::string(tenant)); it != hash_.end()) return it->second;
  }
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(tenant.data(), tenant.data() + tenant.size(), id);
  // The whole text must be a number: "4x2" parses as 42... no, as 4, and stops at the x, so end
  // falls short and the input is refused. A value beyond 64 bits gets its own message.
  if (ec != std::errc() || end != tenant.data() + tenant.size() || tenant.empty()) {
    return Failf("strconv.ParseInt: parsing %q: %s", tenant,
                 ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax");
  }
  auto items = PLATFORM_TRY(Resolve(Host + "/api/2/tenants:resolve_ids",
                                    platform::Sprintf("{\"items\":[{\"id\":%d}]}", id), token));
  // Asked for 42, the reply must hold exactly one item and its id must be 42.
  if (items.size() != 1 || items[0].id != id) return Failf("invalid response from account-server");
  // Comes before the store, so an invalid UUID is returned as an error and not remembered.
  PLATFORM_TRY(platform::ParseUUID(items[0].uuid));
  std::lock_guard lock(mu_);
  // The key is the text as given: "42" and "042" are separate entries, each resolved once.
  hash_[std::string(tenant)] = items[0].uuid;
  return items[0].uuid;
}

Result<std::int64_t> TenantHash::GetTenantID(std::string_view uuid, std::string_view token) {
  PLATFORM_TRY(platform::ParseUUID(uuid));
  {
    std::lock_guard lock(mu_);
    if (auto it = idsHash_.find(std::string(uuid)); it != idsHash_.end()) return it->second;
  }
  // The UUID parsed, so it holds no character that needs escaping in JSON.
  auto items = PLATFORM_TRY(Resolve(Host + "/api/2/tenants:resolve_uuids",
                                    platform::Sprintf("{\"items\":[{\"uuid\":\"%s\"}]}", uuid), token));
  // Compared byte for byte, so the same UUID in other letter case is refused.
  if (items.empty() || items[0].uuid != uuid) return Failf("invalid response from account-server");
  std::lock_guard lock(mu_);
  idsHash_[std::string(uuid)] = items[0].id;
  return items[0].id;
}

}  // namespace plessor
