// The cluster and resource-utility functions the cluster access calls, bound at run time from clusapi.dll and
// resutils.dll (loaded once and kept) with prototypes of our own. Tests put a fake table in
// detail::g_cluster_calls.
#pragma once

#include <windows.h>

namespace AppBackup::Cluster {

// Opaque handles of the cluster API.
using HCLUSTER = struct ClusterObject*;
using HCLUSENUM = struct ClusterEnumObject*;
using HGROUP = struct GroupObject*;
using HGROUPENUM = struct GroupEnumObject*;
using HRESOURCE = struct ResourceObject*;
using HRESENUM = struct ResourceEnumObject*;
using HNODE = struct NodeObject*;
using HNODEENUM = struct NodeEnumObject*;
using HNETINTERFACE = struct NetInterfaceObject*;

// CLUSTER_GROUP_STATE and CLUSTER_NODE_STATE values.
enum GroupState : int {
  kGroupStateUnknown = -1,
  kGroupOnline = 0,
  kGroupOffline = 1,
  kGroupFailed = 2,
  kGroupPartialOnline = 3,
  kGroupPending = 4,
};
enum NodeState : int {
  kNodeStateUnknown = -1,
  kNodeUp = 0,
  kNodeDown = 1,
  kNodePaused = 2,
  kNodeJoining = 3
};

inline constexpr DWORD kEnumGroup = 8;                 // CLUSTER_ENUM_GROUP
inline constexpr DWORD kGroupEnumContains = 1;         // CLUSTER_GROUP_ENUM_CONTAINS
inline constexpr DWORD kResourceEnumNodes = 4;         // CLUSTER_RESOURCE_ENUM_NODES
inline constexpr DWORD kNodeEnumNetInterfaces = 1;     // CLUSTER_NODE_ENUM_NETINTERFACES
inline constexpr DWORD kGetResourceType = 0x0100002D;  // CLUSCTL_RESOURCE_GET_RESOURCE_TYPE
inline constexpr DWORD kGetNetworkName = 0x01000169;   // CLUSCTL_RESOURCE_GET_NETWORK_NAME
inline constexpr DWORD kGetInterfaceRoProperties =
    0x06000055;  // CLUSCTL_NETINTERFACE_GET_RO_COMMON_PROPERTIES

struct Api {
  HCLUSTER(WINAPI* OpenCluster)(LPCWSTR name);
  BOOL(WINAPI* CloseCluster)(HCLUSTER cluster);
  DWORD(WINAPI* GetClusterInformation)(HCLUSTER cluster, LPWSTR name, LPDWORD size, void* version);
  HCLUSENUM(WINAPI* ClusterOpenEnum)(HCLUSTER cluster, DWORD type);
  DWORD(WINAPI* ClusterGetEnumCount)(HCLUSENUM enumeration);
  DWORD(WINAPI* ClusterEnum)(HCLUSENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD size);
  DWORD(WINAPI* ClusterCloseEnum)(HCLUSENUM enumeration);
  HGROUP(WINAPI* OpenClusterGroup)(HCLUSTER cluster, LPCWSTR name);
  BOOL(WINAPI* CloseClusterGroup)(HGROUP group);
  GroupState(WINAPI* GetClusterGroupState)(HGROUP group, LPWSTR node, LPDWORD size);
  HGROUPENUM(WINAPI* ClusterGroupOpenEnum)(HGROUP group, DWORD type);
  DWORD(WINAPI* ClusterGroupGetEnumCount)(HGROUPENUM enumeration);
  DWORD(WINAPI* ClusterGroupEnum)
  (HGROUPENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD size);
  DWORD(WINAPI* ClusterGroupCloseEnum)(HGROUPENUM enumeration);
  HRESOURCE(WINAPI* OpenClusterResource)(HCLUSTER cluster, LPCWSTR name);
  BOOL(WINAPI* CloseClusterResource)(HRESOURCE resource);
  DWORD(WINAPI* ClusterResourceControl)
  (HRESOURCE resource, HNODE node, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
   LPDWORD returned);
  HRESENUM(WINAPI* ClusterResourceOpenEnum)(HRESOURCE resource, DWORD type);
  DWORD(WINAPI* ClusterResourceGetEnumCount)(HRESENUM enumeration);
  DWORD(WINAPI* ClusterResourceEnum)
  (HRESENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD size);
  DWORD(WINAPI* ClusterResourceCloseEnum)(HRESENUM enumeration);
  HNODE(WINAPI* OpenClusterNode)(HCLUSTER cluster, LPCWSTR name);
  BOOL(WINAPI* CloseClusterNode)(HNODE node);
  NodeState(WINAPI* GetClusterNodeState)(HNODE node);
  DWORD(WINAPI* GetClusterNodeId)(HNODE node, LPWSTR id, LPDWORD size);
  HNODEENUM(WINAPI* ClusterNodeOpenEnum)(HNODE node, DWORD type);
  DWORD(WINAPI* ClusterNodeGetEnumCount)(HNODEENUM enumeration);
  DWORD(WINAPI* ClusterNodeEnum)(HNODEENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD size);
  DWORD(WINAPI* ClusterNodeCloseEnum)(HNODEENUM enumeration);
  HNETINTERFACE(WINAPI* OpenClusterNetInterface)(HCLUSTER cluster, LPCWSTR name);
  BOOL(WINAPI* CloseClusterNetInterface)(HNETINTERFACE interface_handle);
  DWORD(WINAPI* ClusterNetInterfaceControl)
  (HNETINTERFACE interface_handle, HNODE node, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
   DWORD out_size, LPDWORD returned);
  // resutils.dll; the values come in LocalAlloc blocks.
  DWORD(WINAPI* ResUtilFindSzProperty)(const void* list, DWORD size, LPCWSTR name, LPWSTR* value);
  DWORD(WINAPI* ResUtilFindMultiSzProperty)
  (const void* list, DWORD size, LPCWSTR name, LPWSTR* value, LPDWORD value_size);
};

// Every entry bound from the two libraries into api; false when a library or an entry is missing.
bool BindApi(Api& api, const wchar_t* cluster_library, const wchar_t* utility_library);
// The table in use: the test's when set, else the system's, bound at the first call; null when the system
// has no cluster components.
const Api* CurrentApi();
namespace detail {
extern const Api* g_cluster_calls;
}  // namespace detail

}  // namespace AppBackup::Cluster
