// The machine's addresses from the adapter list (apart from the names: winsock's and the security
// authority's headers do not meet in one unit).
#include "common/error.h"
#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "network/adapters.h"

namespace AppBackup {
namespace {
constexpr std::size_t kHostTextSize = 256;
}  // namespace

std::vector<std::wstring> GetLocalIpAddresses(std::uint32_t kinds) {
  Network::NetworkAdapterList adapters;
  if (!adapters.Load(0, AF_UNSPEC)) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kNetworkInterfacesFailedCode,
        Common::GetMessageText(CustomActionFramework::Msg::AppBackupNetworkInterfacesFailed));
  }
  std::vector<std::wstring> texts;
  for (const Network::NetworkAdapter& adapter : adapters) {
    for (const Network::SocketAddress& address : adapter.addresses) {
      const bool ipv4 = address.IsIPv4();
      if (!((kinds & IpAddressKinds::IPv6) != 0 && !ipv4) && !((kinds & IpAddressKinds::IPv4) != 0 && ipv4)) {
        continue;
      }
      char host[kHostTextSize] = {};
      if (!address.ToText(host, sizeof host, false)) {
        throw Common::MakeErrorWithMessage(
            COMMON_ERROR_SITE, kAddressTextFailedCode,
            Common::GetMessageText(CustomActionFramework::Msg::AppBackupAddressTextFailed));
      }
      std::wstring text;
      for (const char* at = host; *at != '\0'; ++at) text.push_back(static_cast<unsigned char>(*at));
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

}  // namespace AppBackup
