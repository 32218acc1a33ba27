// The tenant tree client: one websocket connection to the tenant tree service, which answers a tenant's
// name, parents, descendants and direct children in a small text protocol. Requests from any number of
// tasks travel interleaved over the one connection, matched to their replies by identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duration.h"
#include "platform/error.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/metrics/metrics.h"

namespace sevrane::tenants {

using Kind = std::string;

struct Description {
  std::string ID;
  std::string Name;
  tenants::Kind Kind;
  bool operator==(const Description&) const = default;
};

// 0, 1 or 2: selects the commands of Parents and Children.
using BarriersMode = int;

class Descriptor {
 public:
  virtual ~Descriptor() = default;
  // Each ends with its reply, a delivered error, or a time-out between one and two request timeouts.
  virtual platform::Result<Description> Self(std::string_view tenant) = 0;
  virtual platform::Result<std::vector<Description>> Parents(std::string_view tenant) = 0;
  virtual platform::Result<std::vector<Description>> Children(std::string_view tenant) = 0;
  virtual platform::Result<std::vector<Description>> DirectChildren(std::string_view tenant) = 0;
  // True while the last connection attempt succeeded.
  virtual bool IsReady() const = 0;
};

using LogFunc = std::function<void(const std::string& message)>;
using AddressResolver = std::function<platform::Result<std::string>(std::string_view address)>;

struct RemoteDescriptorConfig {
  std::string Address;                               // must begin with "ws://"
  tenants::AddressResolver AddressResolver;          // null: the address as it is
  std::shared_ptr<idp_token::Provider> JwtProvider;  // may be null: an empty "authorization"
  LogFunc LogDebugf;
  LogFunc LogInfof;
  LogFunc LogErrorf;
  platform::Duration RequestTimeout{};  // 0: 5 s
  platform::Duration ReconnectDelay{};  // 0: 1 s
  tenants::BarriersMode BarriersMode = 0;
  std::shared_ptr<metrics::Gauge> ReconnectGauge;  // may be null
};

// Starts the worker at once; it connects and reconnects for the life of the process.
platform::Result<std::shared_ptr<Descriptor>> NewRemoteDescriptor(RemoteDescriptorConfig config);

// The protocol's reply parsers; payloads begin with the space after the request identifier.
platform::Result<Description> ParseNameReply(std::string_view payload);
// name is "parents" or "children", for the error text.
platform::Result<std::vector<Description>> ParseListReply(std::string_view payload, std::string_view name);

// The address a connection goes to: ws:// and wss:// as they are, http(s):// as ws(s)://, else "ws://" + it.
std::string WebSocketAddress(const std::string& resolved);

}  // namespace sevrane::tenants
