// The routing proxy's reading of a request it dispatches, with the input as the path (up to the first
// newline) and the header lines after it ("Name: value"): tunnel redirection, the route table with two
// units, the connection-named fields the reverse proxy drops and the trailer names. The dispatch must end
// in a reply (no unit is online, nothing is registered), and no field that "Connection" names may remain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/comm/reverse_proxy.h"
#include "ovmera/internal/log/log.h"
#include "platform/http/header.h"
#include "platform/http/message.h"

namespace {

std::shared_ptr<ovmera::comm::Proxy> makeProxy() {
  auto logger = std::make_shared<ovmera::log::noopLogger>();
  auto proxy = ovmera::comm::newProxy(nullptr, ovmera::comm::newRateLimiter(logger),
                                      std::make_shared<ovmera::comm::ConnectionManager>(),
                                      {.ID = "self", .Logger = logger})
                   .value();
  (void)proxy->Added({.UnitKey = {"a", false}, .Routes = {"/api", ""}});
  (void)proxy->Added({.UnitKey = {"b", true}, .Routes = {"/api/x"}});
  return proxy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto proxy = makeProxy();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::http::Request req;
  const auto nl = input.find('\n');
  req.url.path = "/" + std::string(input.substr(0, nl));
  input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  while (!input.empty()) {
    const auto end = input.find('\n');
    const auto line = input.substr(0, end);
    if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      req.header.Add(line.substr(0, colon), std::string(line.substr(colon + 1)));
    }
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }

  platform::http::Header copy = req.header;
  platform::http::Header first;
  if (!copy.Get("Connection").empty()) first.Add("Connection", copy.Get("Connection"));
  ovmera::comm::removeConnectionHeaders(copy);
  for (const auto& name : first.Names("Connection")) {
    if (copy.Has(name)) std::abort();
  }
  for (const auto& name : req.header.Names("Trailer")) {
    if (name.empty() || platform::http::CanonicalHeaderKey(name) != name) std::abort();
  }

  auto resp = proxy->Forward(req);
  if (!resp || resp->status_code < 400) std::abort();
  return 0;
}
