// The discoverer of an Exchange Online organisation: no directory object to find, one record that stands
// for the organisation (a new GUID each time) and an item over that same record.
#pragma once

#include <memory>

#include "dezudororo/applications/msexchange/common/exchange_online_settings.h"
#include "dezudororo/applications/msexchange/discovering/discovery_model.h"

namespace MsExchangeBackup {

std::unique_ptr<ServerDiscoverer> CreateExchangeOnlineServerDiscoverer(const Credentials& credentials);
// "EXCHANGE_ONLINE", the settings' server address for the credentials' data centre, the Exchange Online DN,
// a random GUID, version 146, the client-access role.
std::shared_ptr<ServerInfo> MakeExchangeOnlineServerInfo(const Credentials& credentials);

}  // namespace MsExchangeBackup
