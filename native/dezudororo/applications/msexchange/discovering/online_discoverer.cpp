/*
 * Describes an Exchange Online organisation without searching for anything: the credentials select
 * the data centre, whose settings give the server address, and the finished record serves both as
 * the caller's current server and as the content of the returned item.
 */
#include "dezudororo/applications/msexchange/discovering/online_discoverer.h"

#include <cstring>

#include "common/text_format.h"
#include "dezudororo/applications/msexchange/discovering/discovery_item.h"

namespace MsExchangeBackup {
namespace {

class ExchangeOnlineServerDiscoverer final : public ServerDiscoverer {
 public:
  explicit ExchangeOnlineServerDiscoverer(Credentials credentials) : credentials_(std::move(credentials)) {}

  std::shared_ptr<DiscoveryItem> Discover(std::shared_ptr<ServerInfo>& currentServer) override {
    currentServer = MakeExchangeOnlineServerInfo(credentials_);
    // The item and the caller share one record, so a change made through either is seen by both.
    return MakeDiscoveryItemOverServerInfo(currentServer);
  }

 private:
  Credentials credentials_;
};

}  // namespace

std::unique_ptr<ServerDiscoverer> CreateExchangeOnlineServerDiscoverer(const Credentials& credentials) {
  return std::make_unique<ExchangeOnlineServerDiscoverer>(credentials);
}

std::shared_ptr<ServerInfo> MakeExchangeOnlineServerInfo(const Credentials& credentials) {
  const std::int32_t dataCenter = GetDataCenterOfCredentials(&credentials);
  auto server = std::make_shared<ServerInfo>();
  server->Name = L"EXCHANGE_ONLINE";
  server->NetworkAddress = CreateExchangeOnlineSettings(dataCenter)->GetServerUri();
  server->Dn = GetExchangeOnlineDn();
  Common::Guid guid{};
  Common::Guid::Generate(guid);
  // The two GUID types are copied byte for byte, which is only in bounds while their sizes agree.
  static_assert(sizeof guid == sizeof server->Guid);
  std::memcpy(&server->Guid, &guid, sizeof guid);
  server->ExchangeVersion = ExchangeOnlineVersion();
  server->Roles = kClientAccessRole;
  // State stays 0 and IsCurrentNode stays absent, as no machine stands behind this record.
  return server;
}

}  // namespace MsExchangeBackup
