// The information-store packets against expected bytes (made by hand from the layout) and xmllint, built
// from the in-memory configuration context; the store under a remapped HKLM.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/applications/common/tests/fake_pathname.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "dezudororo/applications/include/common/registry/registry_keys.h"
#include "dezudororo/applications/msexchange/discovering/discovery_item.h"
#include "dezudororo/applications/msexchange/discovering/tests/fake_configuration.h"
#include "dezudororo/applications/msexchange/managers/common/information_store_description.h"
#include "testing/child_run.h"
#include "testing/folders.h"
#include "testing/linux_run.h"
#include "testing/registry_override.h"
#include "testing/thrown.h"
#include "winex/registry.h"

namespace {

using msexchange_test::MakeGuid;
using native_testing::Thrown;

const std::wstring kConfiguration = msexchange_test::kConfigurationDn;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The packet's UTF-8 bytes back from its wide form (one code unit per decoded character).
std::string Utf8(const std::wstring& packet) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, packet.data(), static_cast<int>(packet.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, packet.data(), static_cast<int>(packet.size()), bytes.data(), size, nullptr,
                      nullptr);
  return bytes;
}

// The packet matches its expected file byte for byte, and xmllint reads it: BOM, root, the values asked.
void ExpectPacket(const std::wstring& packet, const char* expected_file,
                  const std::vector<std::pair<std::string, std::string>>& xpaths) {
  const std::string bytes = Utf8(packet);
  EXPECT_EQ(bytes, ReadFile("Z:" + native_testing::CloneLinuxPath(PACKETS_DIR) + "/" + expected_file));
  const std::string unix_path = "/tmp/information_store_" + std::to_string(GetCurrentProcessId()) + expected_file;
  std::ofstream("Z:" + unix_path, std::ios::binary) << bytes;
  std::vector<std::string> expressions{"name(/*)"};
  for (const auto& [xpath, value] : xpaths) expressions.push_back(xpath);
  const std::vector<std::string> values = native_testing::XmllintValues(unix_path, expressions);
  EXPECT_EQ(values[0], "XML_SERIALIZER");
  for (std::size_t i = 0; i < xpaths.size(); ++i) EXPECT_EQ(values[i + 1], xpaths[i].second) << xpaths[i].first;
  EXPECT_EQ(native_testing::RunLinux("head -c 3 " + unix_path + " | od -An -tx1 | tr -d ' '"), "efbbbf");
  DeleteFileA(("Z:" + unix_path).c_str());
}

class InformationStore : public testing::Test {
 protected:
  InformationStore() {
    const std::wstring dag = L"CN=dag1,CN=DAGs," + kConfiguration;
    directory_.AddDag(dag, L"dag1", 0xDA6);
    std::uint32_t id = 0x100;
    for (const wchar_t* name : {L"MBX1", L"MBX2"}) {
      auto& server = directory_.AddServer(L"CN=" + std::wstring(name) + L",CN=Servers," + kConfiguration, name,
                                          std::wstring(name == std::wstring(L"MBX1") ? L"mbx1" : L"mbx2") + L".corp.local",
                                          id++);
      server.dwords[L"msExchCurrentServerRoles"] = 0x2;
      server.strings[L"msExchMDBAvailabilityGroupLink"] = {dag};
    }
    cluster_->ips[L"MBX1"] = {L"10.0.0.1"};
    config_.Version = 5;
    config_.SerialNumber = L"Version 15.1 (Build 2507.6)";
    config_.MailboxRoleInstalled = Core::Optional<bool>(true);
    auto accessor = std::make_shared<MsExchangeBackup::LocalClusterConfigAccesor>(cluster_);
    config_.DiscoveryItem = MsExchangeBackup::MakeDiscoveryItemImpl(
        factory_, factory_->GetEntry(dag), Core::Optional<std::int32_t>(MsExchangeBackup::DiscoveryItem::Dag),
        std::make_shared<MsExchangeBackup::GetCurrentNodeByNetworkNameStrategy>(L"mbx1.corp.local"), accessor,
        std::make_shared<MsExchangeBackup::ClusterIpNodeStrategy>(accessor));
  }

  winex_test::FakeMachine machine_;
  app_backup_test::PathnameScope pathnames_;
  msexchange_test::FakeConfiguration directory_;
  std::shared_ptr<AppBackup::LdapFactory> factory_ = directory_.Factory();
  std::shared_ptr<msexchange_test::FakeCluster> cluster_ = std::make_shared<msexchange_test::FakeCluster>();
  Exchange::DiscoveryRecord config_;
};

TEST_F(InformationStore, DagMemberPacket) {
  const auto info = MakeInformationStoreInfo(config_);
  ASSERT_TRUE(info.IsPresent());
  EXPECT_FALSE(info.Value().PhysicalServer.IsPresent());
  ExpectPacket(SerializeInformationStoreInfo(info.Value()), "dag_member.xml",
               {{"string(/XML_SERIALIZER/Cluster/optional_type/value/Type)", "3"},
                {"count(//Nodes/vector/item)", "2"},
                {"count(//Nodes/vector/item[@version])", "0"},
                {"string(/XML_SERIALIZER/Units/@version)", "11"}});
}

TEST_F(InformationStore, SingleServerPacket) {
  MsExchangeManagement::InformationStoreInfo info;
  MsExchangeManagement::InformationStoreVersionInfo version;
  version.Version = 5;
  version.FullVersion = L"Version 15.1\n(Build 2507.6)";
  info.Version = Core::Optional<MsExchangeManagement::InformationStoreVersionInfo>(version);
  MsExchangeBackup::ServerInfo server;
  server.Name = L"MBX1";
  server.NetworkAddress = L"mbx1.corp.local";
  server.Dn = L"CN=MBX1,CN=Servers," + kConfiguration;
  server.Guid = MakeGuid(1);
  server.ExchangeVersion = 5;
  server.Roles = MsExchangeBackup::kMailboxRole;
  server.IsCurrentNode = Core::Optional<bool>(true);
  server.IPAddresses = {L"10.0.0.1", L"192.168.5.7"};
  info.PhysicalServer = Core::Optional<MsExchangeManagement::ServerInfo>(ToManagementServerInfo(server));
  ExpectPacket(SerializeInformationStoreInfo(info), "single_server.xml",
               {{"string(//PhysicalServer/optional_type/value/@version)", "11"},
                {"string(//PhysicalServer//IsCurrentNode/optional_type/value)", "1"},
                {"string(//Cluster/optional_type/is_null)", "1"},
                {"count(//Cluster/optional_type/*)", "1"}});

  // The record a server item gives: current node, the local IPv4 addresses, not online (no state read).
  config_.DiscoveryItem = MsExchangeBackup::MakeDiscoveryItemImpl(
      factory_, factory_->GetEntry(server.Dn), {},
      std::make_shared<MsExchangeBackup::GetCurrentNodeByNetworkNameStrategy>(L"mbx1.corp.local"), nullptr,
      std::make_shared<MsExchangeBackup::LocalhostIpNodeStrategy>());
  const auto made = MakeInformationStoreInfo(config_);
  ASSERT_TRUE(made.Value().PhysicalServer.IsPresent());
  const MsExchangeManagement::ServerInfo& physical = made.Value().PhysicalServer.Value();
  EXPECT_TRUE(physical.IsCurrentNode.Get());
  EXPECT_FALSE(physical.IsOnline);
  EXPECT_EQ(physical.IPAddresses, AppBackup::GetLocalIpAddresses(AppBackup::IpAddressKinds::IPv4));
  EXPECT_FALSE(made.Value().Cluster.IsPresent());
  EXPECT_EQ(made.Value().Version.Value().FullEdition, L"");

  // No description for Exchange Online, without the mailbox role, without an item.
  for (int variant = 0; variant < 3; ++variant) {
    Exchange::DiscoveryRecord other = config_;
    if (variant == 0) other.ServerKind = Exchange::kExchangeOnlineServer;
    if (variant == 1) other.MailboxRoleInstalled = Core::Optional<bool>(false);
    if (variant == 2) other.DiscoveryItem = nullptr;
    EXPECT_FALSE(MakeInformationStoreInfo(other).IsPresent()) << variant;
  }
}

TEST_F(InformationStore, IdentifiersAndTheRegistryStore) {
  native_testing::RemappedLocalMachine hklm;
  ASSERT_TRUE(hklm.ok());
  const MsExchangeManagement::InformationStoreInfo info = MakeInformationStoreInfo(config_).Value();
  EXPECT_TRUE(IsEqualGUID(MsExchangeManagement::GetId(info, L""), MakeGuid(0xDA6)));
  const GUID first = MsExchangeManagement::GetId(info, L"First Storage Group");
  const GUID second = MsExchangeManagement::GetId(info, L"Second Storage Group");
  EXPECT_FALSE(IsEqualGUID(first, MakeGuid(0xDA6)));
  EXPECT_FALSE(IsEqualGUID(first, second));
  EXPECT_TRUE(IsEqualGUID(first, MsExchangeManagement::GetId(info, L"First Storage Group")));
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { MsExchangeManagement::GetId({}, L""); })), Core::kOptionalNullErrorCode);

  const std::wstring key =
      L"SOFTWARE\\Quenlor\\MsExchange\\Agent\\InfostoreResource\\00000DA6-1111-2222-3344-5566778899AA";
  EXPECT_EQ(BuildInfostoreResourcePath(AgentAddonRegistrySettings(), info), key);
  DeleteInformationStoreResources();  // nothing there yet
  SaveInformationStoreInfo(info);
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);
  EXPECT_EQ(registry.GetString(key, L"Parameters", L""), SerializeInformationStoreInfo(info));
  // reg.exe sees the value where the remapping put it.
  native_testing::Child query = native_testing::StartChild(
      "reg.exe query \"HKCU\\" + native_testing::Narrow(hklm.path()) + "\\" + native_testing::Narrow(key) +
      "\" /v Parameters");
  const native_testing::ChildOutput listed = native_testing::FinishChild(query, "");
  EXPECT_EQ(listed.status, 0u);
  EXPECT_NE(listed.out.find("XML_SERIALIZER"), std::string::npos);

  // The same identifier with another packet overwrites "Parameters".
  MsExchangeManagement::InformationStoreInfo changed = info;
  auto cluster = changed.Cluster.Value();
  cluster.Name = L"renamed";
  changed.Cluster = Core::Optional<MsExchangeManagement::ClusterBasicInfo>(cluster);
  SaveInformationStoreInfo(changed);
  EXPECT_EQ(registry.GetString(key, L"Parameters", L""), SerializeInformationStoreInfo(changed));
  DeleteInformationStoreResources();
  EXPECT_FALSE(AppBackup::IsRegistryKeyPresent(L"SOFTWARE\\Quenlor\\MsExchange\\Agent\\InfostoreResource",
                                               HKEY_LOCAL_MACHINE));
}

}  // namespace
