// The discovery model, the DAG and database views, the items and the local discoverer over an in-memory
// configuration context and a fake cluster; one path through the real ADSI factory over the ADSI fake.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/applications/common/tests/fake_directory.h"
#include "dezudororo/applications/common/tests/fake_pathname.h"
#include "dezudororo/applications/include/common/platform/windows/machine.h"
#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/discovering/dag_info.h"
#include "dezudororo/applications/msexchange/discovering/discovery_item.h"
#include "dezudororo/applications/msexchange/discovering/local_discoverer.h"
#include "dezudororo/applications/msexchange/discovering/tests/fake_configuration.h"
#include "testing/thrown.h"

namespace MsExchangeBackup {
namespace {

using msexchange_test::FakeCluster;
using msexchange_test::MakeGuid;
using native_testing::Thrown;

// Gives 0 when nothing was thrown, which the tests also use to assert success.
std::uint32_t CodeOf(const Common::Error& error) {
  return Common::Error::GetCode(error);
}

// The DNs below are built from this string during start-up in order of definition, so it has to
// stay first.
const std::wstring kGroup = L"CN=First Administrative Group,CN=Administrative Groups,CN=Org,CN=Microsoft Exchange,"
                            L"CN=Services,CN=Configuration,DC=corp,DC=local";
const std::wstring kServers = L"CN=Servers," + kGroup;
const std::wstring kDags = L"CN=Database Availability Groups," + kGroup;
const std::wstring kDatabases = L"CN=Databases," + kGroup;

std::wstring ServerDn(const std::wstring& name) {
  return L"CN=" + name + L"," + kServers;
}

class Discovery : public testing::Test {
 protected:
  // Host and domain join to mbx1.corp.local, so in these tests the server object MBX1 stands for
  // the local machine.
  Discovery() {
    machine_.computer = L"MBX1";
    machine_.dns_host = L"mbx1";
    machine_.dns_domain = L"corp.local";
  }

  // Gives the server the mailbox role unless told otherwise. The returned reference lets a test
  // add or change attributes afterwards.
  msexchange_test::FakeObject& AddServer(const std::wstring& name, const std::wstring& dns, std::uint32_t id,
                                         std::uint32_t roles = 0x2) {
    auto& server = directory_.AddServer(ServerDn(name), name, dns, id);
    server.dwords[L"msExchCurrentServerRoles"] = roles;
    return server;
  }
  // A DAG with its members (each linked back).
  std::wstring AddDag(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& members) {
    const std::wstring dn = L"CN=" + name + L"," + kDags;
    directory_.AddDag(dn, name, 0xDA6);
    // Member GUIDs count up from 0x100 in list order and start again for each DAG, so members of
    // two DAGs can share a GUID.
    std::uint32_t id = 0x100;
    for (const auto& [member, dns] : members) {
      AddServer(member, dns, id++).strings[L"msExchMDBAvailabilityGroupLink"] = {dn};
    }
    return dn;
  }
  std::shared_ptr<AppBackup::LdapEntry> Entry(const std::wstring& dn) { return factory_->GetEntry(dn); }
  // Builds a new view on each call, so whatever one view has cached does not carry over to the
  // next. MBX1 is the node it recognises as current.
  std::shared_ptr<DagInfoImpl> Dag(const std::wstring& dn, std::shared_ptr<ClusterConfigAccesor> accessor = nullptr,
                                   std::shared_ptr<GetNodeIpStrategy> ips = nullptr) {
    return std::make_shared<DagInfoImpl>(factory_, Entry(dn),
                                         std::make_shared<GetCurrentNodeByNetworkNameStrategy>(L"MBX1.corp.local"),
                                         std::move(accessor), std::move(ips));
  }

  winex_test::FakeMachine machine_;
  app_backup_test::PathnameScope pathnames_;
  msexchange_test::FakeConfiguration directory_;
  // Made from directory_, which therefore has to be declared above it.
  std::shared_ptr<AppBackup::LdapFactory> factory_ = directory_.Factory();
  msexchange_test::ClusterScope clusters_;
};

TEST_F(Discovery, ServerRecordsAndReaders) {
  struct Case {
    std::optional<std::uint32_t> roles;
    std::uint32_t expected;
  };
  // 0x6 carries both known bits and gives 1 | 2 = 3. 0x20 carries neither and gives 0, the same as
  // an absent attribute.
  for (const Case& c : {Case{std::nullopt, 0}, Case{0x6, kMailboxRole | kClientAccessRole}, Case{0x20, 0},
                        Case{0x2, kMailboxRole}, Case{0x4, kClientAccessRole}}) {
    auto& server = directory_.AddServer(ServerDn(L"MBX1"), L"MBX1", L"mbx1.corp.local", 7);
    // Clearing first makes the role truly absent in the nullopt case.
    server.dwords.clear();
    if (c.roles) server.dwords[L"msExchCurrentServerRoles"] = *c.roles;
    EXPECT_EQ(MakeServerInfoFromEntry(*Entry(ServerDn(L"MBX1")), {})->Roles, c.expected);
  }
  // The entry still has GUID 7 from the last pass of the loop.
  const auto record = MakeServerInfoFromEntry(*Entry(ServerDn(L"MBX1")), Core::Optional<bool>(false));
  EXPECT_EQ(record->Name, L"MBX1");
  EXPECT_EQ(record->NetworkAddress, L"mbx1.corp.local");
  EXPECT_EQ(record->Dn, ServerDn(L"MBX1"));
  EXPECT_TRUE(IsEqualGUID(record->Guid, MakeGuid(7)));
  EXPECT_EQ(record->ExchangeVersion, 5u);
  EXPECT_EQ(record->State, kNodeStateUnknown);
  EXPECT_TRUE(record->IPAddresses.empty());
  EXPECT_FALSE(record->IsCurrentNode.Get());

  // With only a NetBIOS value left there is no TCP address, and the record cannot be built
  // although cn and the GUID are present.
  directory_.Find(ServerDn(L"MBX1"))->strings[L"networkAddress"] = {L"netbios:MBX1"};
  EXPECT_EQ(CodeOf(Thrown([&] { MakeServerInfoFromEntry(*Entry(ServerDn(L"MBX1")), {}); })),
            kLdapParameterMissingCode);
  // This object gets neither a cn nor a GUID, so both readers must fail with the same code.
  directory_.Add(L"CN=Nameless,DC=corp,DC=local", L"msExchExchangeServer");
  const Common::Error nameless = Thrown([&] { GetEntryCommonName(*Entry(L"CN=Nameless,DC=corp,DC=local")); });
  EXPECT_EQ(CodeOf(nameless), kEntryAttributeMissingCode);
  EXPECT_EQ(Common::Error::ToString(nameless), L"Entry 'CN=Nameless,DC=corp,DC=local' does not have attribute 'cn'.");
  EXPECT_EQ(CodeOf(Thrown([&] { GetGuidFromEntry(*Entry(L"CN=Nameless,DC=corp,DC=local")); })),
            kEntryAttributeMissingCode);

  // IsDag compares with the schema name alone, so for the first spelling the fake has to supply a
  // category DN with that name as its leaf. The second spelling checks that case is ignored.
  for (const wchar_t* category : {L"msExchMDBAvailabilityGroup", L"MS-EXCH-mdb-AVAILABILITY-group"}) {
    directory_.Add(L"CN=dag,DC=corp,DC=local", category);
    EXPECT_TRUE(IsDag(*Entry(L"CN=dag,DC=corp,DC=local"))) << category;
  }
  EXPECT_FALSE(IsDag(*Entry(ServerDn(L"MBX1"))));
}

TEST_F(Discovery, NodeStrategiesAndClusterAccessors) {
  ServerInfo server;
  // Name and address point at different machines, so each result below shows which of the two
  // fields a strategy reads.
  server.Name = L"MBX2";
  server.NetworkAddress = L"MBX1.Corp.Local";
  // The base strategy must answer "absent", which is not the same as false.
  EXPECT_FALSE(GetCurrentNodeStrategy().IsCurrentNode(server).IsPresent());
  EXPECT_TRUE(GetCurrentNodeByNetworkNameStrategy(L"mbx1.corp.local").IsCurrentNode(server).Get());
  EXPECT_FALSE(GetCurrentNodeByNetworkNameStrategy(L"mbx2.corp.local").IsCurrentNode(server).Get());
  auto cluster = std::make_shared<FakeCluster>();
  cluster->current = L"mbx2";
  EXPECT_TRUE(GetCurrentNodeByIdStrategy(cluster).IsCurrentNode(server).Get());
  cluster->current = L"MBX3";
  EXPECT_FALSE(GetCurrentNodeByIdStrategy(cluster).IsCurrentNode(server).Get());

  // A failed open caches nothing; the first success is kept.
  auto accessor = std::make_shared<LocalClusterConfigAccesor>();
  Common::Error error;
  EXPECT_FALSE(accessor->TryGetCluster(error));
  EXPECT_TRUE(AppBackup::IsClusterServiceMissingError(error));
  // The call before has already failed once; this one connects again instead of repeating a
  // remembered error.
  EXPECT_EQ(CodeOf(Thrown([&] { accessor->GetCluster(); })), AppBackup::kClusterOpenFailedCode);
  clusters_.local.cluster = cluster;
  EXPECT_EQ(accessor->GetCluster(), cluster);
  // With the source gone, the next call can succeed only from the accessor's cache.
  clusters_.local.cluster = nullptr;
  EXPECT_EQ(accessor->GetCluster(), cluster);
  // Three opens: the failed TryGetCluster, the failed GetCluster and the first that succeeded. The
  // last GetCluster added none.
  EXPECT_EQ(clusters_.opened.size(), 3u);
  EXPECT_EQ(LocalClusterConfigAccesor(cluster).GetCluster(), cluster);
  EXPECT_EQ(clusters_.opened.size(), 3u);  // given open: never connects

  clusters_.named[L"MBX2.CORP.LOCAL"].cluster = cluster;
  cluster->ips[L"MBX2"] = {L"10.0.0.2", L"10.0.1.2"};
  // The old value must be gone afterwards, as the strategy replaces the list and does not append
  // to it.
  std::vector<std::wstring> addresses{L"old"};
  ClusterIpNodeStrategy(std::make_shared<NamedClusterConfigAccesor>(L"mbx2.corp.local")).GetNodeIps(L"MBX2", addresses);
  EXPECT_EQ(addresses, (std::vector<std::wstring>{L"10.0.0.2", L"10.0.1.2"}));
  EXPECT_EQ(clusters_.opened.back(), L"mbx2.corp.local");
  // The list still holds the cluster's addresses here, so this also shows that they are replaced.
  LocalhostIpNodeStrategy().GetNodeIps(L"ignored", addresses);
  EXPECT_EQ(addresses, AppBackup::GetLocalIpAddresses(AppBackup::IpAddressKinds::IPv4));
}

TEST_F(Discovery, DagViewAddressesNodesAndAvailability) {
  const std::wstring dag1 = AddDag(L"dag1", {{L"MBX1", L"mbx1.corp.local"}, {L"MBX2", L"mbx2.corp.local"}});
  // A member whose DNS name has no dot, so it has no domain to lend to the DAG's address.
  const std::wstring dotless = AddDag(L"dag2", {{L"SOLO", L"solo"}});
  const std::wstring empty = AddDag(L"dag3", {});

  auto view = Dag(dag1);
  EXPECT_EQ(view->GetName(), L"dag1");
  EXPECT_TRUE(IsEqualGUID(view->GetGuid(), MakeGuid(0xDA6)));
  EXPECT_EQ(view->GetDn(), dag1);
  const std::size_t before = directory_.searches.size();
  // The DAG's name is joined with the domain of a member: dag1 and the corp.local of
  // mbx1.corp.local.
  EXPECT_EQ(view->GetNetworkAddress(), L"dag1.corp.local");
  EXPECT_EQ(directory_.searches.size(), before + 1);
  // The fake records a search as base, filter and limit with bars between them; the last part is
  // the limit 0.
  EXPECT_EQ(directory_.searches.back(),
            std::wstring(msexchange_test::kConfigurationDn) +
                L"|(&(objectCategory=msExchExchangeServer)(msExchMDBAvailabilityGroupLink=" + dag1 + L"))|0");
  // MBX2 is still a member and would give the same address, so the unchanged search count is what
  // proves that the value was kept.
  directory_.Remove(ServerDn(L"MBX1"));
  EXPECT_EQ(view->GetNetworkAddress(), L"dag1.corp.local");  // kept: nothing searched again
  EXPECT_EQ(directory_.searches.size(), before + 1);
  // Adding MBX1 back puts it behind MBX2. From here on index 0 is MBX2 and index 1 is MBX1, and
  // the order in which clusters are opened follows that too.
  AddServer(L"MBX1", L"mbx1.corp.local", 0x100).strings[L"msExchMDBAvailabilityGroupLink"] = {dag1};
  EXPECT_EQ(Dag(dotless)->GetNetworkAddress(), L"dag2");
  // An address cannot be formed without a member, and the error names the DAG.
  const Common::Error none = Thrown([&] { Dag(empty)->GetNetworkAddress(); });
  EXPECT_EQ(CodeOf(none), kClusterConfigurationInvalidCode);
  EXPECT_EQ(Common::Error::ToString(none),
            L"The configuration of Microsoft Exchange cluster 'dag3' is invalid or is being updated.");

  // State off: 0, no cluster opened; on: from the member's cluster.
  std::vector<std::shared_ptr<ServerInfo>> nodes;
  view->GetNodes(nodes, false);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1]->Name, L"MBX1");  // re-added last
  EXPECT_EQ(nodes[0]->State, kNodeStateUnknown);
  EXPECT_FALSE(nodes[0]->IsCurrentNode.Get());
  EXPECT_TRUE(nodes[1]->IsCurrentNode.Get());
  EXPECT_TRUE(clusters_.opened.empty());
  // No member's cluster can be opened yet, so asking for states fails where the call without
  // states succeeded.
  EXPECT_EQ(CodeOf(Thrown([&] { view->GetNodes(nodes, true); })), AppBackup::kClusterOpenFailedCode);
  auto cluster = std::make_shared<FakeCluster>();
  // Only MBX1 is online, while the cluster can be opened only through MBX2's name. MBX2 must
  // therefore come out offline although it was the way in.
  cluster->online = {L"MBX1"};
  cluster->ips = {{L"MBX1", {L"10.0.0.1"}}, {L"MBX2", {L"10.0.0.2"}}};
  clusters_.named[L"MBX2.CORP.LOCAL"].cluster = cluster;
  clusters_.opened.clear();
  // The view has no accessor, so states need a cluster opened through a member. The addresses come
  // from a second accessor that was given its cluster, so it adds no entry to the list of opens.
  auto with_ips = Dag(dag1, nullptr, std::make_shared<ClusterIpNodeStrategy>(std::make_shared<LocalClusterConfigAccesor>(cluster)));
  with_ips->GetNodes(nodes, true);
  EXPECT_EQ(nodes[0]->State, kNodeOffline);
  EXPECT_EQ(nodes[1]->State, kNodeOnline);
  EXPECT_EQ(nodes[0]->IPAddresses, std::vector<std::wstring>{L"10.0.0.2"});
  EXPECT_EQ(nodes[1]->IPAddresses, std::vector<std::wstring>{L"10.0.0.1"});
  // The cluster opened through the first member is kept as the view's accessor.
  EXPECT_EQ(clusters_.opened, std::vector<std::wstring>{L"mbx2.corp.local"});

  // Missing service on the first member, an opening cluster on the second.
  clusters_.named.clear();
  // MBX2 is not listed and so answers that the service is missing; the view must go on to MBX1 and
  // find the DAG available.
  clusters_.named[L"MBX1.CORP.LOCAL"].cluster = cluster;
  clusters_.opened.clear();
  EXPECT_TRUE(Dag(dag1)->IsAvailable());
  EXPECT_EQ(clusters_.opened, (std::vector<std::wstring>{L"mbx2.corp.local", L"mbx1.corp.local"}));
  // A server that cannot be reached is passed over in the same way as one without the service.
  clusters_.named[L"MBX2.CORP.LOCAL"].windows_error = RPC_S_SERVER_UNAVAILABLE;
  EXPECT_TRUE(Dag(dag1)->IsAvailable());
  // A refused access is not passed over: it is thrown although MBX1, the next member, could still
  // be opened.
  clusters_.named[L"MBX2.CORP.LOCAL"].windows_error = ERROR_ACCESS_DENIED;
  EXPECT_EQ(CodeOf(Thrown([&] { Dag(dag1)->IsAvailable(); })), AppBackup::kClusterOpenFailedCode);
  clusters_.named.erase(L"MBX1.CORP.LOCAL");
  clusters_.named.erase(L"MBX2.CORP.LOCAL");
  // When each member lacks the service, the answer is false and not an error.
  EXPECT_FALSE(Dag(dag1)->IsAvailable());
  // Having no members is also just "not available" here, whereas GetNetworkAddress throws for the
  // same DAG.
  EXPECT_FALSE(Dag(empty)->IsAvailable());

  // Only the TCP value is left, and that is not enough: reading the nodes fails with the
  // missing-parameter code.
  directory_.Find(ServerDn(L"MBX2"))->strings[L"networkAddress"] = {L"ncacn_ip_tcp:mbx2.corp.local"};
  EXPECT_EQ(CodeOf(Thrown([&] { view->GetNodes(nodes, false); })), kLdapParameterMissingCode);
}

TEST_F(Discovery, DagDatabasesAndEscapedDns) {
  const std::wstring dag = AddDag(L"dag1", {{L"MBX1", L"mbx1.corp.local"}, {L"MBX2", L"mbx2.corp.local"}});
  // MBX3 is no member of the DAG but holds a copy below, so its place in the node list shows that
  // the list follows the copies and not the membership.
  AddServer(L"MBX3", L"mbx3.corp.local", 0x300);
  const std::wstring db = L"CN=DB1," + kDatabases;
  auto& database = directory_.Add(db, L"msExchPrivateMDB");
  database.strings = {{L"cn", {L"DB1"}}, {L"msExchOwningServer", {ServerDn(L"MBX2")}},
                      {L"msExchMasterServerOrAvailabilityGroup", {dag}}};
  database.guid = MakeGuid(0xDB1);
  // The copies are added in an order that is neither alphabetical nor the members' order, so the
  // checks below can tell that the order of the children is kept.
  for (const wchar_t* host : {L"MBX3", L"MBX1", L"MBX2"}) {
    const std::wstring copy = L"CN=" + std::wstring(host) + L"," + db;
    directory_.Add(copy, L"msExchMDBCopy").strings[L"msExchHostServerLink"] = {ServerDn(host)};
    database.children.push_back(copy);
  }
  // Public is a different class of database but names this DAG, so it counts. Other names dag9 and
  // does not, which leaves two.
  auto& public_db = directory_.Add(L"CN=Public," + kDatabases, L"msExchPublicMDB");
  public_db.strings[L"msExchMasterServerOrAvailabilityGroup"] = {dag};
  directory_.Add(L"CN=Other," + kDatabases, L"msExchPrivateMDB").strings[L"msExchMasterServerOrAvailabilityGroup"] = {
      L"CN=dag9," + kDags};

  auto cluster = std::make_shared<FakeCluster>();
  cluster->online = {L"MBX2"};
  std::vector<std::shared_ptr<ClusterInfo>> databases;
  Dag(dag, std::make_shared<LocalClusterConfigAccesor>(cluster))->GetDatabases(databases);
  ASSERT_EQ(databases.size(), 2u);
  const std::shared_ptr<ClusterInfo>& first = databases[0];
  EXPECT_EQ(first->GetName(), L"DB1");
  EXPECT_TRUE(IsEqualGUID(first->GetGuid(), MakeGuid(0xDB1)));
  EXPECT_EQ(first->GetDn(), db);
  EXPECT_EQ(first->GetType(), 3);
  // The address is that of the owning server MBX2, not that of the DAG.
  EXPECT_EQ(first->GetNetworkAddress(), L"mbx2.corp.local");
  std::vector<std::shared_ptr<ServerInfo>> copies;
  first->GetNodeList(copies, false);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0]->Name, L"MBX3");
  EXPECT_EQ(copies[1]->Name, L"MBX1");
  EXPECT_EQ(copies[2]->Name, L"MBX2");
  // The cluster has MBX2 online, yet the state stays 0 because no check was asked for.
  EXPECT_EQ(copies[2]->State, kNodeStateUnknown);
  const ServerInfo active = first->GetActiveNode();
  EXPECT_EQ(active.Name, L"MBX2");
  EXPECT_EQ(active.State, kNodeOnline);
  EXPECT_TRUE(first->IsOnline());
  // The view holds this same cluster object, and the changed answer shows that IsOnline asks it
  // again on each call.
  cluster->online.clear();
  EXPECT_FALSE(first->IsOnline());
  // The database keeps its DAG alive.
  databases.resize(1);
  // The temporary view that produced the list is gone by now, so the database alone has to keep
  // what this call needs. Code 0 means that nothing was thrown.
  EXPECT_EQ(CodeOf(Thrown([&] { databases[1 - 1]->GetNodeList(copies, true); })), 0u);

  // The order inside matters: the list is read while the owner is still there, so the error shows
  // that GetActiveNode reads the attribute when it is called.
  const Common::Error owner = Thrown([&] { databases.clear(); Dag(dag)->GetDatabases(databases);
                                           directory_.Find(db)->strings.erase(L"msExchOwningServer");
                                           databases[0]->GetActiveNode(); });
  EXPECT_EQ(Common::Error::ToString(owner), L"Entry '" + db + L"' does not have attribute 'msExchOwningServer'.");
  // One copy without its host link fails the whole list; it is not skipped.
  directory_.Find(L"CN=MBX1," + db)->strings.clear();
  EXPECT_EQ(CodeOf(Thrown([&] { databases[0]->GetNodeList(copies, false); })), kEntryAttributeMissingCode);

  // A DN holding filter characters names exactly its own members.
  const std::wstring odd = AddDag(L"DAG (Main)*", {{L"ODD1", L"odd1.corp.local"}});
  // Unescaped, the '*' of the first DAG's name would act as a wildcard and could match this name
  // as well.
  AddDag(L"DAG (Main)2", {{L"ODD2", L"odd2.corp.local"}});
  std::vector<std::shared_ptr<ServerInfo>> members;
  Dag(odd)->GetNodes(members, false);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]->Name, L"ODD1");
  // Filter escapes are a backslash and the character's hex code: '(' is 28, ')' is 29 and '*' is
  // 2A.
  EXPECT_NE(directory_.searches.back().find(L"CN=DAG \\28Main\\29\\2A,"), std::wstring::npos);
}

TEST_F(Discovery, Items) {
  const std::wstring dag = AddDag(L"dag1", {{L"MBX1", L"mbx1.corp.local"}});
  auto nodes = std::make_shared<GetCurrentNodeByNetworkNameStrategy>(L"mbx1.corp.local");
  // No type is given, so the item has to work it out from the entry's category.
  auto server = MakeDiscoveryItemImpl(factory_, Entry(ServerDn(L"MBX1")), {}, nodes, nullptr, nullptr);
  EXPECT_EQ(server->GetType(), DiscoveryItem::Server);
  EXPECT_EQ(server->GetName(), L"MBX1");
  const auto first = server->GetServerInfo();
  const auto second = server->GetServerInfo();
  // Two calls give two separate records with the same content, so changing one does not affect the
  // other.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->Name, second->Name);
  EXPECT_EQ(first->Dn, second->Dn);
  EXPECT_TRUE(first->IsCurrentNode.Get());
  EXPECT_EQ(CodeOf(Thrown([&] { server->GetDagInfo(); })), kInvalidItemTypeCode);
  EXPECT_EQ(CodeOf(Thrown([&] { server->GetClusterInfo(); })), kInvalidItemTypeCode);

  // The same call without a type over a DAG's entry must give a Dag item, which in turn refuses
  // the server record.
  auto dag_item = MakeDiscoveryItemImpl(factory_, Entry(dag), {}, nodes, nullptr, nullptr);
  EXPECT_EQ(dag_item->GetType(), DiscoveryItem::Dag);
  EXPECT_EQ(dag_item->GetName(), L"dag1");
  EXPECT_TRUE(IsEqualGUID(dag_item->GetGuid(), MakeGuid(0xDA6)));
  EXPECT_EQ(dag_item->GetDagInfo()->GetNetworkAddress(), L"dag1.corp.local");
  EXPECT_EQ(CodeOf(Thrown([&] { dag_item->GetServerInfo(); })), kInvalidItemTypeCode);

  // The given type wins over the entry, which is an ordinary server's. An item of this type
  // refuses even its name.
  auto cluster_item = MakeDiscoveryItemImpl(factory_, Entry(ServerDn(L"MBX1")),
                                            Core::Optional<std::int32_t>(DiscoveryItem::Cluster), nodes, nullptr, nullptr);
  EXPECT_EQ(cluster_item->GetType(), DiscoveryItem::Cluster);
  const Common::Error invalid = Thrown([&] { cluster_item->GetName(); });
  EXPECT_EQ(CodeOf(invalid), kInvalidItemTypeCode);
  EXPECT_EQ(Common::Error::ToString(invalid), L"The type of the discovered item is invalid.");
  // A number outside the enum is accepted at creation and reported at first use, with a code
  // different from the one for a known but unsuitable type.
  auto unknown = MakeDiscoveryItemImpl(factory_, Entry(ServerDn(L"MBX1")), Core::Optional<std::int32_t>(7), nodes,
                                       nullptr, nullptr);
  EXPECT_EQ(CodeOf(Thrown([&] { unknown->GetGuid(); })), kUnknownItemTypeCode);

  auto record = std::make_shared<ServerInfo>();
  record->Name = L"EXCHANGE_ONLINE";
  auto wrapped = MakeDiscoveryItemOverServerInfo(record);
  // Unlike an item over an entry, the wrapper hands out the very record it was given, each time.
  EXPECT_EQ(wrapped->GetServerInfo(), record);
  EXPECT_EQ(wrapped->GetServerInfo(), record);
  EXPECT_EQ(wrapped->GetName(), L"EXCHANGE_ONLINE");
  EXPECT_EQ(wrapped->GetType(), DiscoveryItem::Server);
  EXPECT_EQ(CodeOf(Thrown([&] { wrapped->GetDagInfo(); })), kInvalidItemTypeCode);
}

TEST_F(Discovery, DiscovererByNetworkAddress) {
  EXPECT_EQ(CreateLocalMailServerDiscoverer(nullptr), nullptr);
  // The directory spells the host in capitals while the filter carries mbx1.corp.local, so the
  // fake matches without regard to case.
  const std::wstring dag = AddDag(L"dag1", {{L"MBX1", L"MBX1.corp.local"}, {L"MBX2", L"mbx2.corp.local"}});
  auto current = std::make_shared<ServerInfo>();
  // Keeps the caller's first record, to show that discovery replaces the pointer and does not fill
  // the old object in place.
  const auto given = current;
  const auto item = CreateLocalMailServerDiscoverer(factory_)->Discover(current);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetType(), DiscoveryItem::Dag);
  EXPECT_NE(current, given);
  EXPECT_EQ(current->Name, L"MBX1");
  EXPECT_TRUE(current->IsCurrentNode.Get());
  EXPECT_EQ(current->State, kNodeOnline);
  EXPECT_EQ(directory_.reads[dag], 0);  // the DAG's own attributes are not read
  // The last part is the limit 1, as the discoverer looks only at the first match.
  EXPECT_EQ(directory_.searches.front(),
            std::wstring(msexchange_test::kConfigurationDn) +
                L"|(&(objectCategory=msExchExchangeServer)(networkAddress=ncacn_ip_tcp:mbx1.corp.local))|1");
  EXPECT_TRUE(clusters_.opened.empty());
  // The members' addresses come from the local cluster, connected on first need.
  std::vector<std::shared_ptr<ServerInfo>> nodes;
  // The failed open is not remembered, so the same item works as soon as a cluster can be opened.
  EXPECT_EQ(CodeOf(Thrown([&] { item->GetDagInfo()->GetNodes(nodes, false); })), AppBackup::kClusterOpenFailedCode);
  auto cluster = std::make_shared<FakeCluster>();
  cluster->ips[L"MBX2"] = {L"10.0.0.2"};
  clusters_.local.cluster = cluster;
  item->GetDagInfo()->GetNodes(nodes, false);
  ASSERT_EQ(nodes.size(), 2u);
  // The item recognises its nodes by the address of the server found in discovery, which is
  // MBX1's.
  EXPECT_TRUE(nodes[0]->IsCurrentNode.Get());
  EXPECT_FALSE(nodes[1]->IsCurrentNode.Get());
  EXPECT_EQ(nodes[1]->IPAddresses, std::vector<std::wstring>{L"10.0.0.2"});
}

TEST_F(Discovery, DiscovererMailboxServerAndClusterWay) {
  // The default mailbox role and no DAG link lead to the Server item.
  AddServer(L"MBX1", L"mbx1.corp.local", 1);
  auto current = std::make_shared<ServerInfo>();
  auto item = CreateLocalMailServerDiscoverer(factory_)->Discover(current);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetType(), DiscoveryItem::Server);
  EXPECT_EQ(current->Name, L"MBX1");
  EXPECT_TRUE(current->IsCurrentNode.Get());
  EXPECT_EQ(current->State, kNodeOnline);
  // The addresses are this machine's own, so no cluster is opened for them.
  EXPECT_EQ(current->IPAddresses, AppBackup::GetLocalIpAddresses(AppBackup::IpAddressKinds::IPv4));
  EXPECT_TRUE(clusters_.opened.empty());

  // No mailbox role: the cluster way, which without a cluster service finds nothing.
  directory_.Find(ServerDn(L"MBX1"))->dwords[L"msExchCurrentServerRoles"] = 0x20;
  current = std::make_shared<ServerInfo>();
  EXPECT_FALSE(CreateLocalMailServerDiscoverer(factory_)->Discover(current));
  // The fake notes a local open as an empty name.
  EXPECT_EQ(clusters_.opened, std::vector<std::wstring>{L""});
  EXPECT_EQ(current->State, kNodeStateUnknown);
  // Access denied is not the same as a missing service, so discovery must throw and not report
  // that nothing was found.
  clusters_.local.windows_error = ERROR_ACCESS_DENIED;
  EXPECT_EQ(CodeOf(Thrown([&] { CreateLocalMailServerDiscoverer(factory_)->Discover(current); })),
            AppBackup::kClusterOpenFailedCode);

  // A clustered mailbox server named EXCH: two objects of that NetBIOS name, one in this domain.
  directory_.Remove(ServerDn(L"MBX1"));
  AddServer(L"EXCH", L"exch.other.local", 2);
  // Placed under another parent so that both objects can have the same CN. After the first dot its
  // DNS name gives CORP.local, which equals corp.local once case is ignored.
  directory_.AddServer(L"CN=EXCH," + kGroup, L"EXCH", L"Exch.CORP.local", 3).dwords[L"msExchCurrentServerRoles"] = 0x2;
  const auto found = FindServerEntryByNetbiosName(*factory_, L"EXCH", L"corp.local");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetDn(), L"CN=EXCH," + kGroup);
  EXPECT_FALSE(FindServerEntryByNetbiosName(*factory_, L"EXCH", L"third.local"));
  // A name without a dot has an empty domain part, so it is found only when the domain asked for
  // is empty too.
  AddServer(L"SHORT", L"short", 4);
  EXPECT_FALSE(FindServerEntryByNetbiosName(*factory_, L"SHORT", L"corp.local"));
  EXPECT_TRUE(FindServerEntryByNetbiosName(*factory_, L"SHORT", L""));

  auto cluster = std::make_shared<FakeCluster>();
  cluster->current = L"NODE1";
  // Each group drops out for a reason of its own: the first has no instance name, the second does
  // not list NODE1, and no server object exists for the third.
  cluster->groups = {{L"Cluster Group", std::nullopt, {L"NODE1", L"NODE2"}, L"NODE1"},
                     {L"Elsewhere", L"EXCH", {L"NODE2"}, L"NODE2"},
                     {L"Unknown", L"NOBODY", {L"NODE1"}, L"NODE1"}};
  clusters_.local.cluster = cluster;
  EXPECT_FALSE(CreateLocalMailServerDiscoverer(factory_)->Discover(current));
  // This group passes each check: NODE1 is in its list, though second, and EXCH is a mailbox
  // server in this domain. Discovery then ends in the error instead of an item.
  cluster->groups.push_back({L"Exchange", L"EXCH", {L"NODE2", L"NODE1"}, L"NODE1"});
  const Common::Error qualifying = Thrown([&] { CreateLocalMailServerDiscoverer(factory_)->Discover(current); });
  EXPECT_EQ(CodeOf(qualifying), kInvalidItemTypeCode);
}

// The same DAG discovery through the real ADSI factory: the filters reach the search as text, values
// escaped, under the configuration context.
TEST_F(Discovery, ThroughTheAdsiFactory) {
  machine_.domain_controller = L"\\\\dc1.corp.local";
  app_backup_test::FakeDirectory adsi;
  // Replaces the system's extended-error call with one that has nothing to report.
  native_testing::Override<decltype(AppBackup::Adsi::detail::g_adsi_calls.ADsGetLastError)> last_error{
      AppBackup::Adsi::detail::g_adsi_calls.ADsGetLastError,
      [](LPDWORD, LPWSTR, DWORD, LPWSTR, DWORD) -> HRESULT { return E_NOTIMPL; }};
  // The string is allocated here and belongs to the returned variant.
  const auto text = [](const std::wstring& value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_BSTR;
    variant.bstrVal = SysAllocString(value.c_str());
    return variant;
  };
  const std::wstring configuration = msexchange_test::kConfigurationDn;
  // The factory learns the configuration context from RootDSE, and searches start there.
  adsi.Add(L"RootDSE").values[L"configurationNamingContext"] = text(configuration);
  adsi.Add(configuration);
  const std::wstring dag = L"CN=DAG (Main)*," + kDags;
  auto& dag_object = adsi.Add(dag);
  dag_object.values[L"objectCategory"] = text(L"CN=ms-Exch-MDB-Availability-Group,CN=Schema," + configuration);
  dag_object.values[L"cn"] = text(L"DAG (Main)*");
  // No role attribute is set, since the DAG link alone is enough for the server to be accepted.
  auto& server = adsi.Add(ServerDn(L"MBX1"));
  server.values[L"cn"] = text(L"MBX1");
  server.values[L"msExchMDBAvailabilityGroupLink"] = text(dag);
  server.strings[L"networkAddress"] = {L"netbios:MBX1", L"ncacn_ip_tcp:mbx1.corp.local"};
  VARIANT guid;
  VariantInit(&guid);
  // objectGUID is an octet string, which ADSI delivers as an array of bytes; the GUID's 16 bytes
  // go in exactly as they lie in memory.
  guid.vt = VT_ARRAY | VT_UI1;
  guid.parray = SafeArrayCreateVector(VT_UI1, 0, sizeof(GUID));
  const GUID id = MakeGuid(0x51);
  std::memcpy(guid.parray->pvData, &id, sizeof id);
  server.values[L"objectGUID"] = guid;
  // Results are stored under the exact filter text, so a filter built in any other way finds
  // nothing and discovery yields no item.
  adsi.search_results[L"(&(objectCategory=msExchExchangeServer)(networkAddress=ncacn_ip_tcp:mbx1.corp.local))"] = {
      ServerDn(L"MBX1")};
  // The DAG's DN appears in its escaped form; the raw name would not lead to this result.
  const std::wstring members =
      L"(&(objectCategory=msExchExchangeServer)(msExchMDBAvailabilityGroupLink=CN=DAG \\28Main\\29\\2A," + kDags + L"))";
  adsi.search_results[members] = {ServerDn(L"MBX1")};

  clusters_.local.cluster = std::make_shared<FakeCluster>();
  std::shared_ptr<AppBackup::LdapFactory> factory = AppBackup::CreateLdapFactory(L"corp.local");
  auto current = std::make_shared<ServerInfo>();
  const auto item = CreateLocalMailServerDiscoverer(factory)->Discover(current);
  ASSERT_TRUE(item);
  EXPECT_TRUE(IsEqualGUID(current->Guid, id));
  std::vector<std::shared_ptr<ServerInfo>> nodes;
  item->GetDagInfo()->GetNodes(nodes, false);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->Name, L"MBX1");
  // One search finds this server and one its members; the DAG itself is reached through the link,
  // without a search.
  ASSERT_EQ(adsi.searches.size(), 2u);
  // Only the base and the filter are compared; what the fake records after them is left out.
  EXPECT_EQ(adsi.searches[1].substr(0, configuration.size() + 1 + members.size()), configuration + L"|" + members);
}

}  // namespace
}  // namespace MsExchangeBackup
