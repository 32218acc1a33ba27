// The cluster access over a fake cluster behind the cluster API table (Wine's cluster API is a stub): groups,
// resources with types, nodes with ids and states, network interfaces whose property lists the fake writes in
// the cluster property-list binary form and reads back as the resource utilities do.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/platform/windows/cluster_api.h"
#include "dezudororo/applications/include/common/utils.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using namespace Cluster;
using app_backup_test::ChainCodes;
using native_testing::Thrown;

// Property-list syntaxes of the binary form.
constexpr DWORD kSyntaxName = 0x00040003;
constexpr DWORD kSyntaxSz = 0x00010003;
constexpr DWORD kSyntaxMultiSz = 0x00010004;
constexpr DWORD kSyntaxDword = 0x00010002;
constexpr DWORD kSyntaxEnd = 0;

struct Property {
  std::wstring name;
  DWORD syntax;
  std::vector<std::wstring> values;  // one for a text, the entries of a multi-string
  DWORD number = 0;
};

void Put32(std::vector<std::uint8_t>& list, DWORD value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  list.insert(list.end(), bytes, bytes + 4);
}

void PutValue(std::vector<std::uint8_t>& list, DWORD syntax, const void* data, DWORD size) {
  Put32(list, syntax);
  Put32(list, size);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  list.insert(list.end(), bytes, bytes + size);
  while (list.size() % 4 != 0) list.push_back(0);
}

std::vector<std::uint8_t> PropertyList(const std::vector<Property>& properties) {
  std::vector<std::uint8_t> list;
  Put32(list, static_cast<DWORD>(properties.size()));
  for (const Property& property : properties) {
    PutValue(list, kSyntaxName, property.name.c_str(), static_cast<DWORD>((property.name.size() + 1) * 2));
    std::wstring data;
    for (const std::wstring& value : property.values) data += value + L'\0';
    if (property.syntax == kSyntaxMultiSz) data += L'\0';
    if (property.syntax == kSyntaxDword) {
      PutValue(list, kSyntaxDword, &property.number, 4);
    } else {
      PutValue(list, property.syntax, data.data(), static_cast<DWORD>(data.size() * 2));
    }
    Put32(list, kSyntaxEnd);
  }
  return list;
}

struct FakeResource {
  std::wstring type;
  std::wstring network_name;
  std::vector<std::wstring> owners;
};
struct FakeGroup {
  std::vector<std::wstring> resources;
  GroupState state = kGroupOnline;
  std::wstring owner;
};
struct FakeNode {
  std::wstring id;
  NodeState state = kNodeUp;
  std::vector<std::wstring> interfaces;
};

struct Handle {
  std::wstring name;
  std::vector<std::wstring> items;  // of an enumeration
};

struct FakeCluster {
  std::wstring name = L"MAILCLU";
  std::wstring local_id = L"1";
  std::vector<std::wstring> group_order;
  std::map<std::wstring, FakeGroup> groups;
  std::map<std::wstring, FakeResource> resources;
  std::map<std::wstring, FakeNode> nodes;
  std::map<std::wstring, std::vector<std::uint8_t>> interfaces;  // name to property list
  std::map<std::string, DWORD> failures;                         // call to its status or last error
  std::set<void*> open;                                          // handles handed out and not closed
  std::vector<std::string> calls;
  DWORD last_error_of_state = 0;  // the last error of GetClusterGroupState's unknown state

  void AddGroup(const std::wstring& group, FakeGroup data) {
    group_order.push_back(group);
    groups[group] = std::move(data);
  }
};
FakeCluster* g_fake = nullptr;

FakeCluster& Fake() {
  return *g_fake;
}

std::optional<DWORD> Failure(const char* call) {
  Fake().calls.push_back(call);
  const auto found = Fake().failures.find(call);
  if (found == Fake().failures.end()) return std::nullopt;
  return found->second;
}

template <typename H>
H Open(const char* call, const std::wstring& name, bool exists, std::vector<std::wstring> items = {}) {
  if (const auto status = Failure(call)) {
    SetLastError(*status);
    return nullptr;
  }
  if (!exists) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  auto* handle = new Handle{name, std::move(items)};
  Fake().open.insert(handle);
  return reinterpret_cast<H>(handle);
}

Handle& Of(void* handle) {
  EXPECT_TRUE(Fake().open.count(handle) == 1) << "a handle used after its close";
  return *static_cast<Handle*>(handle);
}

BOOL Close(void* handle) {
  EXPECT_EQ(Fake().open.erase(handle), 1u) << "a handle closed twice";
  delete static_cast<Handle*>(handle);
  return TRUE;
}

// The enumeration's and lookup calls' text answer: the length without terminator, ERROR_MORE_DATA when it
// does not fit.
DWORD CopyText(const std::wstring& text, LPWSTR buffer, LPDWORD size) {
  if (buffer == nullptr || *size <= text.size()) {
    *size = static_cast<DWORD>(text.size());
    return ERROR_MORE_DATA;
  }
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  *size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

DWORD CopyBytes(const void* data, DWORD needed, LPVOID out, DWORD out_size, LPDWORD returned) {
  *returned = needed;
  if (out == nullptr || out_size < needed) return ERROR_MORE_DATA;
  std::memcpy(out, data, needed);
  return ERROR_SUCCESS;
}

DWORD TextControl(const std::wstring& text, LPVOID out, DWORD out_size, LPDWORD returned) {
  return CopyBytes(text.c_str(), static_cast<DWORD>((text.size() + 1) * 2), out, out_size, returned);
}

DWORD EnumItem(const char* call, void* enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD size) {
  if (const auto status = Failure(call)) return *status;
  *type = 0;
  const Handle& handle = Of(enumeration);
  if (index >= handle.items.size()) return ERROR_NO_MORE_ITEMS;
  return CopyText(handle.items[index], name, size);
}

// The property lookups of the resource utilities over the binary form; ERROR_INVALID_DATA for a malformed
// list or a value of another syntax.
DWORD FindProperty(const void* list, DWORD size, LPCWSTR name, DWORD syntax, LPWSTR* value,
                   LPDWORD value_size) {
  const auto* bytes = static_cast<const std::uint8_t*>(list);
  std::size_t at = 0;
  const auto read32 = [&](DWORD& out) {
    if (at + 4 > size) return false;
    std::memcpy(&out, bytes + at, 4);
    at += 4;
    return true;
  };
  DWORD count = 0;
  if (!read32(count)) return ERROR_INVALID_DATA;
  for (DWORD property = 0; property < count; ++property) {
    DWORD kind = 0;
    DWORD length = 0;
    if (!read32(kind) || kind != kSyntaxName || !read32(length) || at + length > size)
      return ERROR_INVALID_DATA;
    const std::wstring found(reinterpret_cast<const wchar_t*>(bytes + at), length / 2 - 1);
    at += (length + 3) / 4 * 4;
    DWORD value_syntax = 0;
    DWORD value_length = 0;
    if (!read32(value_syntax) || !read32(value_length) || at + value_length > size) return ERROR_INVALID_DATA;
    const std::uint8_t* data = bytes + at;
    at += (value_length + 3) / 4 * 4;
    DWORD end = 1;
    if (!read32(end) || end != kSyntaxEnd) return ERROR_INVALID_DATA;
    if (found != name) continue;
    if (value_syntax != syntax) return ERROR_INVALID_DATA;
    *value = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, value_length));
    std::memcpy(*value, data, value_length);
    if (value_size != nullptr) *value_size = value_length;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

Api MakeFakeApi() {
  Api api{};
  api.OpenCluster = [](LPCWSTR name) -> HCLUSTER {
    return Open<HCLUSTER>("OpenCluster", name != nullptr ? name : L"", true);
  };
  api.CloseCluster = [](HCLUSTER cluster) -> BOOL { return Close(cluster); };
  api.GetClusterInformation = [](HCLUSTER cluster, LPWSTR name, LPDWORD size, void* version) -> DWORD {
    EXPECT_EQ(version, nullptr);
    Of(cluster);
    if (const auto status = Failure("GetClusterInformation")) return *status;
    return CopyText(Fake().name, name, size);
  };
  api.ClusterOpenEnum = [](HCLUSTER, DWORD type) -> HCLUSENUM {
    EXPECT_EQ(type, kEnumGroup);
    return Open<HCLUSENUM>("ClusterOpenEnum", L"", true, Fake().group_order);
  };
  api.ClusterGetEnumCount = [](HCLUSENUM enumeration) -> DWORD { return Of(enumeration).items.size(); };
  api.ClusterEnum = [](HCLUSENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD size) -> DWORD {
    return EnumItem("ClusterEnum", enumeration, index, type, name, size);
  };
  api.ClusterCloseEnum = [](HCLUSENUM enumeration) -> DWORD { return Close(enumeration) ? 0 : 1; };
  api.OpenClusterGroup = [](HCLUSTER, LPCWSTR name) -> HGROUP {
    return Open<HGROUP>("OpenClusterGroup", name, Fake().groups.count(name) == 1);
  };
  api.CloseClusterGroup = [](HGROUP group) -> BOOL { return Close(group); };
  api.GetClusterGroupState = [](HGROUP group, LPWSTR node, LPDWORD size) -> GroupState {
    Fake().calls.push_back("GetClusterGroupState");
    const FakeGroup& data = Fake().groups.at(Of(group).name);
    if (data.state == kGroupStateUnknown) {
      SetLastError(Fake().last_error_of_state);
      return kGroupStateUnknown;
    }
    if (CopyText(data.owner, node, size) != ERROR_SUCCESS) {
      SetLastError(ERROR_MORE_DATA);
      return kGroupStateUnknown;
    }
    return data.state;
  };
  api.ClusterGroupOpenEnum = [](HGROUP group, DWORD type) -> HGROUPENUM {
    EXPECT_EQ(type, kGroupEnumContains);
    return Open<HGROUPENUM>("ClusterGroupOpenEnum", L"", true, Fake().groups.at(Of(group).name).resources);
  };
  api.ClusterGroupGetEnumCount = [](HGROUPENUM enumeration) -> DWORD { return Of(enumeration).items.size(); };
  api.ClusterGroupEnum = [](HGROUPENUM enumeration, DWORD index, LPDWORD type, LPWSTR name,
                            LPDWORD size) -> DWORD {
    return EnumItem("ClusterGroupEnum", enumeration, index, type, name, size);
  };
  api.ClusterGroupCloseEnum = [](HGROUPENUM enumeration) -> DWORD { return Close(enumeration) ? 0 : 1; };
  api.OpenClusterResource = [](HCLUSTER, LPCWSTR name) -> HRESOURCE {
    return Open<HRESOURCE>("OpenClusterResource", name, Fake().resources.count(name) == 1);
  };
  api.CloseClusterResource = [](HRESOURCE resource) -> BOOL { return Close(resource); };
  api.ClusterResourceControl = [](HRESOURCE resource, HNODE node, DWORD code, LPVOID in, DWORD in_size,
                                  LPVOID out, DWORD out_size, LPDWORD returned) -> DWORD {
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(in_size, 0u);
    if (const auto status = Failure("ClusterResourceControl")) return *status;
    const FakeResource& data = Fake().resources.at(Of(resource).name);
    if (code == kGetResourceType) return TextControl(data.type, out, out_size, returned);
    if (code == kGetNetworkName) return TextControl(data.network_name, out, out_size, returned);
    return ERROR_INVALID_FUNCTION;
  };
  api.ClusterResourceOpenEnum = [](HRESOURCE resource, DWORD type) -> HRESENUM {
    EXPECT_EQ(type, kResourceEnumNodes);
    return Open<HRESENUM>("ClusterResourceOpenEnum", L"", true,
                          Fake().resources.at(Of(resource).name).owners);
  };
  api.ClusterResourceGetEnumCount = [](HRESENUM enumeration) -> DWORD {
    return Of(enumeration).items.size();
  };
  api.ClusterResourceEnum = [](HRESENUM enumeration, DWORD index, LPDWORD type, LPWSTR name,
                               LPDWORD size) -> DWORD {
    return EnumItem("ClusterResourceEnum", enumeration, index, type, name, size);
  };
  api.ClusterResourceCloseEnum = [](HRESENUM enumeration) -> DWORD { return Close(enumeration) ? 0 : 1; };
  api.OpenClusterNode = [](HCLUSTER, LPCWSTR name) -> HNODE {
    return Open<HNODE>("OpenClusterNode", name, Fake().nodes.count(name) == 1);
  };
  api.CloseClusterNode = [](HNODE node) -> BOOL { return Close(node); };
  api.GetClusterNodeState = [](HNODE node) -> NodeState {
    const NodeState state = Fake().nodes.at(Of(node).name).state;
    if (state == kNodeStateUnknown) SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return state;
  };
  api.GetClusterNodeId = [](HNODE node, LPWSTR id, LPDWORD size) -> DWORD {
    Fake().calls.push_back(node == nullptr ? "GetClusterNodeId:local" : "GetClusterNodeId");
    return CopyText(node == nullptr ? Fake().local_id : Fake().nodes.at(Of(node).name).id, id, size);
  };
  api.ClusterNodeOpenEnum = [](HNODE node, DWORD type) -> HNODEENUM {
    EXPECT_EQ(type, kNodeEnumNetInterfaces);
    return Open<HNODEENUM>("ClusterNodeOpenEnum", L"", true, Fake().nodes.at(Of(node).name).interfaces);
  };
  api.ClusterNodeGetEnumCount = [](HNODEENUM enumeration) -> DWORD { return Of(enumeration).items.size(); };
  api.ClusterNodeEnum = [](HNODEENUM enumeration, DWORD index, LPDWORD type, LPWSTR name,
                           LPDWORD size) -> DWORD {
    return EnumItem("ClusterNodeEnum", enumeration, index, type, name, size);
  };
  api.ClusterNodeCloseEnum = [](HNODEENUM enumeration) -> DWORD { return Close(enumeration) ? 0 : 1; };
  api.OpenClusterNetInterface = [](HCLUSTER, LPCWSTR name) -> HNETINTERFACE {
    return Open<HNETINTERFACE>("OpenClusterNetInterface", name, Fake().interfaces.count(name) == 1);
  };
  api.CloseClusterNetInterface = [](HNETINTERFACE handle) -> BOOL { return Close(handle); };
  api.ClusterNetInterfaceControl = [](HNETINTERFACE handle, HNODE node, DWORD code, LPVOID in, DWORD in_size,
                                      LPVOID out, DWORD out_size, LPDWORD returned) -> DWORD {
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(in_size, 0u);
    EXPECT_EQ(code, kGetInterfaceRoProperties);
    const std::vector<std::uint8_t>& list = Fake().interfaces.at(Of(handle).name);
    return CopyBytes(list.data(), static_cast<DWORD>(list.size()), out, out_size, returned);
  };
  api.ResUtilFindSzProperty = [](const void* list, DWORD size, LPCWSTR name, LPWSTR* value) -> DWORD {
    Fake().calls.push_back("ResUtilFindSzProperty:" + std::string(name, name + std::wcslen(name)));
    if (const auto status = Failure("ResUtilFind")) return *status;
    return FindProperty(list, size, name, kSyntaxSz, value, nullptr);
  };
  api.ResUtilFindMultiSzProperty = [](const void* list, DWORD size, LPCWSTR name, LPWSTR* value,
                                      LPDWORD value_size) -> DWORD {
    Fake().calls.push_back("ResUtilFindMultiSzProperty:" + std::string(name, name + std::wcslen(name)));
    if (const auto status = Failure("ResUtilFind")) return *status;
    return FindProperty(list, size, name, kSyntaxMultiSz, value, value_size);
  };
  return api;
}

const std::wstring kLongName = std::wstring(300, L'g') + L"-end";

// A two-node cluster with a clustered mail server, a storage group and a group whose name resource's type
// differs only in case.
class ClusterTest : public testing::Test {
 protected:
  ClusterTest() {
    fake_.AddGroup(L"Cluster Group", {{L"Cluster IP", L"Cluster Name"}, kGroupOnline, L"NODE1"});
    fake_.AddGroup(L"Available Storage", {{L"Cluster Disk 1"}, kGroupOffline, L"NODE2"});
    fake_.AddGroup(L"Odd Case", {{L"Odd Name"}, kGroupOnline, L"NODE1"});
    fake_.AddGroup(kLongName, {{}, kGroupFailed, kLongName + L"-owner"});
    fake_.resources[L"Cluster IP"] = {L"IP Address", L"", {L"NODE1", L"NODE2"}};
    fake_.resources[L"Cluster Name"] = {L"Network Name", L"MAIL-CLU", {L"NODE1", L"NODE2"}};
    fake_.resources[L"Cluster Disk 1"] = {L"Physical Disk", L"", {L"NODE1"}};
    fake_.resources[L"Odd Name"] = {L"network name", L"ODD", {L"NODE1"}};
    fake_.nodes[L"NODE1"] = {L"1", kNodeUp, {L"NODE1 - Public", L"NODE1 - Private", L"NODE1 - Idle"}};
    fake_.nodes[L"NODE2"] = {L"2", kNodePaused, {}};
    fake_.interfaces[L"NODE1 - Public"] =
        PropertyList({{L"Name", kSyntaxSz, {L"NODE1 - Public"}},
                      {L"IPv4Addresses", kSyntaxMultiSz, {L"192.0.2.10", L"192.0.2.11"}},
                      {L"Address", kSyntaxSz, {L"192.0.2.99"}}});
    fake_.interfaces[L"NODE1 - Private"] =
        PropertyList({{L"State", kSyntaxDword, {}, 3}, {L"Address", kSyntaxSz, {L"10.1.1.1"}}});
    fake_.interfaces[L"NODE1 - Idle"] = PropertyList({{L"Name", kSyntaxSz, {L"NODE1 - Idle"}}});
  }
  ~ClusterTest() override { EXPECT_TRUE(fake_.open.empty()) << fake_.open.size() << " handles left open"; }

  std::shared_ptr<WindowsCluster> Open() {
    Common::Error error;
    auto cluster = OpenLocalCluster(error);
    EXPECT_FALSE(error);
    return cluster;
  }

  FakeCluster fake_;
  native_testing::Override<FakeCluster*> current_{g_fake, &fake_};
  Api api_ = MakeFakeApi();
  native_testing::Override<const Api*> table_{detail::g_cluster_calls, &api_};
};

TEST_F(ClusterTest, GroupsInstancesAndTheirNodes) {
  const auto cluster = Open();
  ASSERT_TRUE(cluster);
  std::vector<std::wstring> groups;
  cluster->GetGroups(groups);
  cluster->GetGroups(groups);
  const std::vector<std::wstring> once = fake_.group_order;
  std::vector<std::wstring> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(groups, twice);

  EXPECT_EQ(cluster->GetClusterInstanceName(L"Cluster Group").Get(), L"MAIL-CLU");
  EXPECT_TRUE(cluster->HasNetworkNameResource(L"Cluster Group"));
  std::vector<std::wstring> nodes{L"stale"};
  cluster->GetClusterInstanceNodes(L"Cluster Group", nodes);
  EXPECT_EQ(nodes, (std::vector<std::wstring>{L"NODE1", L"NODE2"}));

  // No "Network Name" resource, also when the type differs only in case; and a group with no resources.
  for (const std::wstring& group :
       {std::wstring(L"Available Storage"), std::wstring(L"Odd Case"), kLongName}) {
    EXPECT_FALSE(cluster->GetClusterInstanceName(group).IsPresent());
    EXPECT_FALSE(cluster->HasNetworkNameResource(group));
    nodes = {L"stale"};
    cluster->GetClusterInstanceNodes(group, nodes);
    EXPECT_TRUE(nodes.empty());
  }
  EXPECT_EQ(cluster->GetName(), L"MAILCLU");
}

TEST_F(ClusterTest, GroupStatesAndLongNames) {
  struct Case {
    GroupState state;
    std::uint32_t code;  // 0: the owner is given
  };
  for (const Case& c :
       {Case{kGroupOnline, 0}, Case{kGroupFailed, 0}, Case{kGroupPartialOnline, 0},
        Case{kGroupOffline, kClusterGroupOfflineCode}, Case{kGroupPending, kClusterGroupPendingCode},
        Case{kGroupStateUnknown, kClusterGroupStateFailedCode}}) {
    fake_.groups[L"Cluster Group"].state = c.state;
    fake_.last_error_of_state = RPC_S_SERVER_UNAVAILABLE;
    const auto cluster = Open();
    std::wstring owner;
    const Common::Error error = Thrown([&] { owner = cluster->GetGroupOwner(L"Cluster Group"); });
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.state;
    if (c.code == 0) {
      EXPECT_EQ(owner, L"NODE1");
    }
  }
  const auto cluster = Open();
  const Common::Error offline = Thrown([&] { cluster->GetGroupOwner(L"Available Storage"); });
  EXPECT_EQ(Common::Error::ToString(offline),
            L"The resources are offline or missing from group 'Available Storage'.");
  fake_.groups[L"Cluster Group"].state = kGroupPending;
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { cluster->GetGroupOwner(L"Cluster Group"); })),
            L"At least one resource is pending in group 'Cluster Group'.");
  fake_.groups[L"Cluster Group"].state = kGroupStateUnknown;
  const Common::Error unknown = Thrown([&] { cluster->GetGroupOwner(L"Cluster Group"); });
  EXPECT_EQ(ChainCodes(unknown),
            (std::vector<std::uint32_t>{kClusterGroupStateFailedCode, Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(unknown), L"Failed to request the group state for 'Cluster Group'.");
  EXPECT_EQ(native_testing::WindowsErrorOf(unknown), 0x800706BAu);

  // Names past 254 characters are read whole: the enumeration, the owner and the cluster's name.
  fake_.name = kLongName;
  std::vector<std::wstring> groups;
  cluster->GetGroups(groups);
  EXPECT_EQ(groups.back(), kLongName);
  EXPECT_EQ(cluster->GetGroupOwner(kLongName), kLongName + L"-owner");
  EXPECT_EQ(cluster->GetName(), kLongName);
}

TEST_F(ClusterTest, NodesTheirStatesIdsAndAddresses) {
  const auto cluster = Open();
  EXPECT_TRUE(cluster->IsNodeOnline(L"NODE1"));
  for (const NodeState state : {kNodeDown, kNodePaused, kNodeJoining}) {
    fake_.nodes[L"NODE2"].state = state;
    EXPECT_FALSE(cluster->IsNodeOnline(L"NODE2")) << state;
  }
  fake_.nodes[L"NODE2"].state = kNodeStateUnknown;
  const Common::Error unknown = Thrown([&] { cluster->IsNodeOnline(L"NODE2"); });
  EXPECT_EQ(ChainCodes(unknown),
            (std::vector<std::uint32_t>{kClusterNodeStateFailedCode, Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(unknown), L"Failed to request the node state for 'NODE2'.");
  EXPECT_TRUE(IsClusterUnavailableError(unknown));

  fake_.calls.clear();
  EXPECT_TRUE(cluster->IsCurrentNode(L"NODE1"));
  EXPECT_EQ(fake_.calls,
            (std::vector<std::string>{"OpenClusterNode", "GetClusterNodeId:local", "GetClusterNodeId"}));
  EXPECT_FALSE(cluster->IsCurrentNode(L"NODE2"));
  fake_.local_id = std::wstring(400, L'7');
  fake_.nodes[L"NODE2"].id = fake_.local_id;
  EXPECT_TRUE(cluster->IsCurrentNode(L"NODE2"));

  fake_.calls.clear();
  std::vector<std::wstring> addresses{L"stale"};
  cluster->GetNodeIPAddresses(L"NODE1", addresses);
  // "IPv4Addresses" whole and before "Address", which that interface is not asked for.
  EXPECT_EQ(addresses, (std::vector<std::wstring>{L"192.0.2.10", L"192.0.2.11", L"10.1.1.1"}));
  std::vector<std::string> lookups;
  for (const std::string& call : fake_.calls) {
    if (call.rfind("ResUtil", 0) == 0 && call.find(':') != std::string::npos) lookups.push_back(call);
  }
  EXPECT_EQ(lookups, (std::vector<std::string>{
                         "ResUtilFindMultiSzProperty:IPv4Addresses",
                         "ResUtilFindMultiSzProperty:IPv4Addresses", "ResUtilFindSzProperty:Address",
                         "ResUtilFindMultiSzProperty:IPv4Addresses", "ResUtilFindSzProperty:Address"}));
  cluster->GetNodeIPAddresses(L"NODE2", addresses);
  EXPECT_TRUE(addresses.empty());

  fake_.failures["ResUtilFind"] = ERROR_INVALID_DATA;
  const Common::Error lookup = Thrown([&] { cluster->GetNodeIPAddresses(L"NODE1", addresses); });
  EXPECT_EQ(ChainCodes(lookup),
            (std::vector<std::uint32_t>{kClusterInternalErrorCode, Common::kSystemErrorCode}));
  EXPECT_EQ(native_testing::WindowsErrorOf(lookup), 0x8007000Du);
}

TEST_F(ClusterTest, FailuresCloseEveryHandle) {
  const auto cluster = Open();
  fake_.failures["OpenClusterGroup"] = ERROR_ACCESS_DENIED;
  const Common::Error denied = Thrown([&] { cluster->GetGroupOwner(L"Cluster Group"); });
  EXPECT_EQ(ChainCodes(denied),
            (std::vector<std::uint32_t>{kClusterGroupOpenFailedCode, kCredentialsRequiredCode,
                                        Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(denied), L"Failed to open group 'Cluster Group'.");
  EXPECT_EQ(Common::Error::ToString(Common::Error::GetInner(denied)),
            L"Credentials are required to continue the operation.");
  EXPECT_EQ(native_testing::WindowsErrorOf(denied), 0x80070005u);
  fake_.failures.clear();

  // A failure inside the resource walk, with the group, its enumeration and a resource open.
  fake_.failures["ClusterResourceControl"] = ERROR_INVALID_HANDLE;
  const Common::Error control = Thrown([&] { cluster->GetClusterInstanceName(L"Cluster Group"); });
  EXPECT_EQ(ChainCodes(control), (std::vector<std::uint32_t>{kClusterEnumFailedCode, kSystemCallFailedCode,
                                                             Common::kSystemErrorCode}));
  EXPECT_EQ(native_testing::WindowsErrorOf(control), 0x80070006u);
  fake_.failures.clear();

  fake_.failures["ClusterEnum"] = ERROR_NOT_READY;
  std::vector<std::wstring> groups;
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { cluster->GetGroups(groups); })), kClusterEnumFailedCode);
  fake_.failures.clear();
  fake_.failures["ClusterNodeOpenEnum"] = RPC_S_SEC_PKG_ERROR;
  const Common::Error enumeration = Thrown([&] { cluster->GetNodeIPAddresses(L"NODE1", groups); });
  EXPECT_EQ(ChainCodes(enumeration),
            (std::vector<std::uint32_t>{kClusterEnumFailedCode, kCredentialsRequiredCode,
                                        Common::kSystemErrorCode}));
  fake_.failures.clear();

  EXPECT_EQ(Common::Error::ToString(Thrown([&] { cluster->IsNodeOnline(L"NODE9"); })),
            L"Failed to open cluster node 'NODE9'.");
  fake_.resources.erase(L"Cluster IP");
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { cluster->HasNetworkNameResource(L"Cluster Group"); })),
            L"Failed to open resource 'Cluster IP'.");
  fake_.interfaces.erase(L"NODE1 - Idle");
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { cluster->GetNodeIPAddresses(L"NODE1", groups); })),
            L"Failed to open network interface 'NODE1 - Idle'.");

  fake_.failures["GetClusterInformation"] = ERROR_ACCESS_DENIED;
  const Common::Error name = Thrown([&] { cluster->GetName(); });
  EXPECT_EQ(ChainCodes(name), (std::vector<std::uint32_t>{kClusterResourceOpenFailedCode,
                                                          kSystemCallFailedCode, Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(name), L"Failed to open resource ''.");
}

TEST_F(ClusterTest, OpeningTheClusterGivesTheErrorWithoutThrowing) {
  struct Case {
    DWORD last_error;
    bool service_missing;
    bool unavailable;
  };
  for (const Case& c :
       {Case{ERROR_SERVICE_DOES_NOT_EXIST, true, false}, Case{EPT_S_NOT_REGISTERED, true, false},
        Case{RPC_S_SERVER_UNAVAILABLE, false, true}, Case{ERROR_ACCESS_DENIED, false, false}}) {
    fake_.failures["OpenCluster"] = c.last_error;
    Common::Error error;
    EXPECT_FALSE(OpenLocalCluster(error)) << c.last_error;
    EXPECT_EQ(Common::Error::GetCode(error), kClusterOpenFailedCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to open cluster ''.");
    EXPECT_EQ(IsClusterServiceMissingError(error), c.service_missing) << c.last_error;
    EXPECT_EQ(IsClusterUnavailableError(error), c.unavailable) << c.last_error;
  }
  Common::Error error;
  EXPECT_FALSE(OpenCluster(L"OTHER", error));
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to open cluster 'OTHER'.");
  EXPECT_EQ(native_testing::WindowsErrorOf(Common::Error::GetInner(error)), 0x80070005u);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), kCredentialsRequiredCode);
  fake_.failures.clear();

  // A named cluster opened: its name shows in the failure of GetName.
  const Common::Error untouched = Common::MakeError(COMMON_ERROR_SITE, 0x1234);
  error = untouched;
  const auto named = OpenCluster(L"OTHER", error);
  ASSERT_TRUE(named);
  EXPECT_EQ(Common::Error::GetCode(error), 0x1234u);
  fake_.failures["GetClusterInformation"] = ERROR_ACCESS_DENIED;
  EXPECT_EQ(Common::Error::ToString(Thrown([&] { named->GetName(); })), L"Failed to open resource 'OTHER'.");
}

TEST(ClusterApi, BoundFromTheSystemLibraries) {
  Api api{};
  // Wine ships both libraries with every entry (as stubs, so none is called here).
  EXPECT_TRUE(BindApi(api, L"clusapi.dll", L"resutils.dll"));
  EXPECT_NE(api.ResUtilFindMultiSzProperty, nullptr);
  EXPECT_FALSE(BindApi(api, L"no-such-clusapi.dll", L"resutils.dll"));
  EXPECT_FALSE(BindApi(api, L"clusapi.dll", L"kernel32.dll"));
}

}  // namespace
}  // namespace AppBackup
