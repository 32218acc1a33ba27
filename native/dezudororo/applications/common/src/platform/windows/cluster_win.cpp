// The failover cluster through the cluster API table: WindowsClusterImpl, the cluster entry points of the
// library and the binding of the table.
#include <windows.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "common/registry/tools.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/platform/windows/api_utils.h"
#include "dezudororo/applications/include/common/platform/windows/cluster_api.h"
#include "dezudororo/applications/include/common/utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace Cluster {

const Api* detail::g_cluster_calls = nullptr;

namespace {
template <typename Entry>
bool Bind(HMODULE module, const char* name, Entry& entry) {
  entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return entry != nullptr;
}
}  // namespace

bool BindApi(Api& api, const wchar_t* cluster_library, const wchar_t* utility_library) {
  const HMODULE cluster = ::LoadLibraryW(cluster_library);
  const HMODULE utility = ::LoadLibraryW(utility_library);
  if (cluster == nullptr || utility == nullptr) return false;
#define APP_BACKUP_BIND(module, name) Bind(module, #name, api.name)
  return APP_BACKUP_BIND(cluster, OpenCluster) && APP_BACKUP_BIND(cluster, CloseCluster) &&
         APP_BACKUP_BIND(cluster, GetClusterInformation) && APP_BACKUP_BIND(cluster, ClusterOpenEnum) &&
         APP_BACKUP_BIND(cluster, ClusterGetEnumCount) && APP_BACKUP_BIND(cluster, ClusterEnum) &&
         APP_BACKUP_BIND(cluster, ClusterCloseEnum) && APP_BACKUP_BIND(cluster, OpenClusterGroup) &&
         APP_BACKUP_BIND(cluster, CloseClusterGroup) && APP_BACKUP_BIND(cluster, GetClusterGroupState) &&
         APP_BACKUP_BIND(cluster, ClusterGroupOpenEnum) &&
         APP_BACKUP_BIND(cluster, ClusterGroupGetEnumCount) && APP_BACKUP_BIND(cluster, ClusterGroupEnum) &&
         APP_BACKUP_BIND(cluster, ClusterGroupCloseEnum) && APP_BACKUP_BIND(cluster, OpenClusterResource) &&
         APP_BACKUP_BIND(cluster, CloseClusterResource) && APP_BACKUP_BIND(cluster, ClusterResourceControl) &&
         APP_BACKUP_BIND(cluster, ClusterResourceOpenEnum) &&
         APP_BACKUP_BIND(cluster, ClusterResourceGetEnumCount) &&
         APP_BACKUP_BIND(cluster, ClusterResourceEnum) &&
         APP_BACKUP_BIND(cluster, ClusterResourceCloseEnum) && APP_BACKUP_BIND(cluster, OpenClusterNode) &&
         APP_BACKUP_BIND(cluster, CloseClusterNode) && APP_BACKUP_BIND(cluster, GetClusterNodeState) &&
         APP_BACKUP_BIND(cluster, GetClusterNodeId) && APP_BACKUP_BIND(cluster, ClusterNodeOpenEnum) &&
         APP_BACKUP_BIND(cluster, ClusterNodeGetEnumCount) && APP_BACKUP_BIND(cluster, ClusterNodeEnum) &&
         APP_BACKUP_BIND(cluster, ClusterNodeCloseEnum) &&
         APP_BACKUP_BIND(cluster, OpenClusterNetInterface) &&
         APP_BACKUP_BIND(cluster, CloseClusterNetInterface) &&
         APP_BACKUP_BIND(cluster, ClusterNetInterfaceControl) &&
         APP_BACKUP_BIND(utility, ResUtilFindSzProperty) &&
         APP_BACKUP_BIND(utility, ResUtilFindMultiSzProperty);
#undef APP_BACKUP_BIND
}

const Api* CurrentApi() {
  if (detail::g_cluster_calls != nullptr) return detail::g_cluster_calls;
  static const Api* const system = [] {
    static Api api{};
    return BindApi(api, L"clusapi.dll", L"resutils.dll") ? &api : nullptr;
  }();
  return system;
}

}  // namespace Cluster

namespace {

using namespace Cluster;
using WinApi::Detail::CallResultKindStatus;

constexpr DWORD kFirstSize = 255;
const std::wstring kNetworkNameType = L"Network Name";
const std::wstring kIpv4AddressesProperty = L"IPv4Addresses";
const std::wstring kAddressProperty = L"Address";

const wchar_t* Text(std::uint32_t key) {
  return Common::GetMessageText(key);
}

// The code as the error's cause: for access denied (5) and a security-package failure (1749) under the
// credentials error made at the same site.
Common::Error& AttachClusterWindowsError(Common::Error& error, DWORD code) {
  if (code == ERROR_ACCESS_DENIED || code == RPC_S_SEC_PKG_ERROR) {
    Common::Error credentials = MakeErrorWithWindowsError(
        error.Record()->location, kCredentialsRequiredCode,
        Text(CustomActionFramework::Msg::AppBackupCredentialsRequired), static_cast<std::int32_t>(code));
    return Common::Error::SetCause(error, credentials);
  }
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(code));
}

// The message's error naming the name, with the code attached, thrown.
[[noreturn]] void ThrowNamed(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t key,
                             const std::wstring& name, DWORD windows_error) {
  Common::Error error = MakeErrorFromMessage(site, code, Text(key), name);
  throw AttachClusterWindowsError(error, windows_error);
}

[[noreturn]] void ThrowEnumOpenFailed(const Common::ErrorLocation& site) {
  const DWORD last_error = ::GetLastError();
  Common::Error error = Common::MakeErrorWithMessage(
      site, kClusterEnumFailedCode, Text(CustomActionFramework::Msg::AppBackupClusterEnumFailed));
  throw AttachClusterWindowsError(error, last_error);
}

// A handle closed with its close function when the scope ends.
template <typename Handle, typename Result>
class Scoped {
 public:
  using Close = Result(WINAPI*)(Handle);
  explicit Scoped(Close close, Handle handle = nullptr) : close_(close), handle_(handle) {}
  ~Scoped() { Reset(nullptr); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  Handle Get() const { return handle_; }
  void Reset(Handle handle) {
    if (handle_ != nullptr) close_(handle_);
    handle_ = handle;
  }
  Handle Release() { return std::exchange(handle_, nullptr); }

 private:
  Close close_;
  Handle handle_;
};

template <typename Handle, typename Result>
Scoped(Result(WINAPI*)(Handle), Handle) -> Scoped<Handle, Result>;

// The named object of the cluster opened into the slot, whose earlier handle is closed first; a failure
// throws the message's error naming it over the last error.
template <typename Handle, typename Result>
void OpenNamed(Scoped<Handle, Result>& slot, Handle(WINAPI* open)(HCLUSTER, LPCWSTR), HCLUSTER cluster,
               const std::wstring& name, const Common::ErrorLocation& site, std::uint32_t code,
               std::uint32_t key) {
  slot.Reset(nullptr);
  slot.Reset(open(cluster, name.c_str()));
  if (slot.Get() == nullptr) ThrowNamed(site, code, key, name, ::GetLastError());
}

// A LocalAlloc block of the resource utilities.
struct LocalBlock {
  LPWSTR value = nullptr;
  ~LocalBlock() {
    if (value != nullptr) ::LocalFree(value);
  }
};

// The group state as a result kind: the last error is the retry status while the state is unknown.
struct ClusterGroupStateResultType {};

// The outer error of a group-state request and the group named in its judgement.
struct GroupStateContext {
  Common::ErrorLocation site;
  const std::wstring& group;
  Common::Error operator()() const {
    return MakeErrorFromMessage(site, kClusterGroupStateFailedCode,
                                Text(CustomActionFramework::Msg::AppBackupClusterGroupStateFailed), group);
  }
};

}  // namespace

template <>
struct WinApi::CallResultHandler<ClusterGroupStateResultType> {
  static DWORD Status(GroupState state) { return state == kGroupStateUnknown ? ::GetLastError() : 0; }
  // ClusterGroupStateResultInterpreter: online, failed and partly online give the owner.
  static void Check(GroupState state, const GroupStateContext& context) {
    switch (state) {
      case kGroupOnline:
      case kGroupFailed:
      case kGroupPartialOnline:
        return;
      case kGroupOffline:
        throw MakeErrorFromMessage(context.site, kClusterGroupOfflineCode,
                                   Text(CustomActionFramework::Msg::AppBackupClusterGroupOffline),
                                   context.group);
      case kGroupPending:
        throw MakeErrorFromMessage(context.site, kClusterGroupPendingCode,
                                   Text(CustomActionFramework::Msg::AppBackupClusterGroupPending),
                                   context.group);
      default: {
        Common::Error error = context();
        throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(::GetLastError()));
      }
    }
  }
};

namespace {

class WindowsClusterImpl final : public WindowsCluster {
 public:
  static std::shared_ptr<WindowsCluster> Create(const Core::Optional<std::wstring>& name,
                                                Common::Error& error);

  WindowsClusterImpl(const Api& api, HCLUSTER cluster, std::wstring name)
      : api_(api), cluster_(cluster), name_(std::move(name)) {}
  ~WindowsClusterImpl() override { api_.CloseCluster(cluster_); }

  void GetGroups(std::vector<std::wstring>& groups) const override;
  Core::Optional<std::wstring> GetClusterInstanceName(const std::wstring& group) const override;
  std::wstring GetGroupOwner(const std::wstring& group) const override;
  bool IsNodeOnline(const std::wstring& node) const override;
  void GetClusterInstanceNodes(const std::wstring& group, std::vector<std::wstring>& nodes) const override;
  std::wstring GetName() const override;
  bool IsCurrentNode(const std::wstring& node) const override;
  bool HasNetworkNameResource(const std::wstring& group) const override;
  void GetNodeIPAddresses(const std::wstring& node, std::vector<std::wstring>& addresses) const override;

 private:
  using ResourceSlot = Scoped<HRESOURCE, BOOL>;
  using GroupSlot = Scoped<HGROUP, BOOL>;
  using NodeSlot = Scoped<HNODE, BOOL>;

  bool FindNetworkNameResource(const std::wstring& group, ResourceSlot& resource) const;
  void GetGroupResources(const std::wstring& group, std::vector<std::wstring>& resources) const;
  std::unique_ptr<Buffer> GetInterfacePropertyData(const std::wstring& name, DWORD code) const;
  std::wstring GetNodeId(HNODE node) const;
  void OpenGroup(const std::wstring& name, GroupSlot& group) const;
  void OpenNode(const std::wstring& name, NodeSlot& node) const;
  std::wstring GetResourceControlString(HRESOURCE resource, DWORD code,
                                        const Common::ErrorLocation& site) const;
  bool FindSzProperty(const Buffer& list, const std::wstring& name, std::wstring& value) const;
  bool FindMultiSzProperty(const Buffer& list, const std::wstring& name,
                           std::vector<std::wstring>& values) const;
  // One name of an enumeration through the executor; 0x15D00CC at the site on failure.
  template <typename Enum>
  static std::wstring ReadClusterEnumItem(DWORD(WINAPI* read)(Enum, DWORD, LPDWORD, LPWSTR, LPDWORD),
                                          Enum enumeration, DWORD index, const Common::ErrorLocation& site);
  // The status of a resource-utility lookup: found, absent (2) or thrown.
  static bool JudgeProperty(DWORD status);

  const Api& api_;
  HCLUSTER cluster_;
  std::wstring name_;  // as opened; empty for the local cluster
};

std::shared_ptr<WindowsCluster> WindowsClusterImpl::Create(const Core::Optional<std::wstring>& name,
                                                           Common::Error& error) {
  const std::wstring shown = name.IsPresent() ? name.Value() : std::wstring();
  const auto failed = [&](const Common::ErrorLocation& site, DWORD code) {
    error = MakeErrorFromMessage(site, kClusterOpenFailedCode,
                                 Text(CustomActionFramework::Msg::AppBackupClusterOpenFailed), shown);
    AttachClusterWindowsError(error, code);
  };
  const Api* api = CurrentApi();
  if (api == nullptr) {
    failed(COMMON_ERROR_SITE, ERROR_SERVICE_DOES_NOT_EXIST);
    return {};
  }
  const HCLUSTER cluster = api->OpenCluster(name.IsPresent() ? name.Value().c_str() : nullptr);
  if (cluster == nullptr) {
    failed(COMMON_ERROR_SITE, ::GetLastError());
    return {};
  }
  Scoped<HCLUSTER, BOOL> guard(api->CloseCluster, cluster);
  try {
    auto made = std::make_shared<WindowsClusterImpl>(*api, cluster, shown);
    guard.Release();
    return made;
  } catch (const std::bad_alloc&) {
    error = MakeErrorFromMessage(COMMON_ERROR_SITE, kClusterOpenFailedCode,
                                 Text(CustomActionFramework::Msg::AppBackupClusterOpenFailed), shown);
    Common::Error::SetCause(error, Common::Error(&Common::NoMemoryErrorRecord.base));
    return {};
  }
}

template <typename Enum>
std::wstring WindowsClusterImpl::ReadClusterEnumItem(DWORD(WINAPI* read)(Enum, DWORD, LPDWORD, LPWSTR,
                                                                         LPDWORD),
                                                     Enum enumeration, DWORD index,
                                                     const Common::ErrorLocation& site) {
  DWORD type = 0;
  DWORD size = kFirstSize;
  const auto name = WinApi::ExecuteForMoreData<wchar_t, CallResultKindStatus>(
      WinApi::ErrorFactory{site, kClusterEnumFailedCode,
                           Text(CustomActionFramework::Msg::AppBackupClusterEnumFailed)},
      read, enumeration, index, &type, WinApi::ResultBuffer, WinApi::InOutSize(size));
  return WinApi::BufferToWideString(*name);
}

void WindowsClusterImpl::GetGroups(std::vector<std::wstring>& groups) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  Scoped enumeration(api_.ClusterCloseEnum, api_.ClusterOpenEnum(cluster_, kEnumGroup));
  if (enumeration.Get() == nullptr) ThrowEnumOpenFailed(site);
  const DWORD count = api_.ClusterGetEnumCount(enumeration.Get());
  for (DWORD index = 0; index < count; ++index) {
    groups.push_back(ReadClusterEnumItem(api_.ClusterEnum, enumeration.Get(), index, site));
  }
}

void WindowsClusterImpl::GetGroupResources(const std::wstring& group,
                                           std::vector<std::wstring>& resources) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  GroupSlot handle(api_.CloseClusterGroup);
  OpenGroup(group, handle);
  Scoped enumeration(api_.ClusterGroupCloseEnum, api_.ClusterGroupOpenEnum(handle.Get(), kGroupEnumContains));
  if (enumeration.Get() == nullptr) ThrowEnumOpenFailed(site);
  resources.resize(api_.ClusterGroupGetEnumCount(enumeration.Get()));
  for (DWORD index = 0; index < resources.size(); ++index) {
    resources[index] = ReadClusterEnumItem(api_.ClusterGroupEnum, enumeration.Get(), index, site);
  }
}

bool WindowsClusterImpl::FindNetworkNameResource(const std::wstring& group, ResourceSlot& resource) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  std::vector<std::wstring> names;
  GetGroupResources(group, names);
  for (const std::wstring& name : names) {
    ResourceSlot opened(api_.CloseClusterResource);
    OpenNamed(opened, api_.OpenClusterResource, cluster_, name, site, kClusterResourceOpenFailedCode,
              CustomActionFramework::Msg::AppBackupClusterResourceOpenFailed);
    if (GetResourceControlString(opened.Get(), kGetResourceType, site) == kNetworkNameType) {
      resource.Reset(opened.Release());
      return true;
    }
  }
  return false;
}

Core::Optional<std::wstring> WindowsClusterImpl::GetClusterInstanceName(const std::wstring& group) const {
  ResourceSlot resource(api_.CloseClusterResource);
  if (!FindNetworkNameResource(group, resource)) return {};
  return Core::Optional<std::wstring>(
      GetResourceControlString(resource.Get(), kGetNetworkName, COMMON_ERROR_SITE));
}

bool WindowsClusterImpl::HasNetworkNameResource(const std::wstring& group) const {
  ResourceSlot resource(api_.CloseClusterResource);
  return FindNetworkNameResource(group, resource);
}

void WindowsClusterImpl::GetClusterInstanceNodes(const std::wstring& group,
                                                 std::vector<std::wstring>& nodes) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  nodes.clear();
  ResourceSlot resource(api_.CloseClusterResource);
  if (!FindNetworkNameResource(group, resource)) return;
  Scoped enumeration(api_.ClusterResourceCloseEnum,
                     api_.ClusterResourceOpenEnum(resource.Get(), kResourceEnumNodes));
  if (enumeration.Get() == nullptr) ThrowEnumOpenFailed(site);
  const DWORD count = api_.ClusterResourceGetEnumCount(enumeration.Get());
  for (DWORD index = 0; index < count; ++index) {
    nodes.push_back(ReadClusterEnumItem(api_.ClusterResourceEnum, enumeration.Get(), index, site));
  }
}

std::wstring WindowsClusterImpl::GetGroupOwner(const std::wstring& group) const {
  GroupSlot handle(api_.CloseClusterGroup);
  OpenGroup(group, handle);
  DWORD size = kFirstSize;
  const auto owner = WinApi::ExecuteForMoreData<wchar_t, ClusterGroupStateResultType>(
      GroupStateContext{COMMON_ERROR_SITE, group}, api_.GetClusterGroupState, handle.Get(),
      WinApi::ResultBuffer, WinApi::InOutSize(size));
  return WinApi::BufferToWideString(*owner);
}

bool WindowsClusterImpl::IsNodeOnline(const std::wstring& node) const {
  NodeSlot handle(api_.CloseClusterNode);
  OpenNode(node, handle);
  switch (api_.GetClusterNodeState(handle.Get())) {
    case kNodeUp:
      return true;
    case kNodeDown:
    case kNodePaused:
    case kNodeJoining:
      return false;
    default:
      ThrowNamed(COMMON_ERROR_SITE, kClusterNodeStateFailedCode,
                 CustomActionFramework::Msg::AppBackupClusterNodeStateFailed, node, ::GetLastError());
  }
}

std::wstring WindowsClusterImpl::GetName() const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  DWORD size = kFirstSize;
  const auto name = WinApi::ExecuteForMoreData<wchar_t, CallResultKindStatus>(
      [&] {
        return MakeErrorFromMessage(site, kClusterResourceOpenFailedCode,
                                    Text(CustomActionFramework::Msg::AppBackupClusterResourceOpenFailed),
                                    name_);
      },
      api_.GetClusterInformation, cluster_, WinApi::ResultBuffer, WinApi::InOutSize(size), WinApi::NullArg);
  return WinApi::BufferToWideString(*name);
}

std::wstring WindowsClusterImpl::GetNodeId(HNODE node) const {
  DWORD size = kFirstSize;
  const auto id = WinApi::ExecuteForMoreData<wchar_t, CallResultKindStatus>(
      WinApi::ErrorFactory{COMMON_ERROR_SITE, kClusterInternalErrorCode,
                           Text(CustomActionFramework::Msg::AppBackupClusterInternalError)},
      api_.GetClusterNodeId, node, WinApi::ResultBuffer, WinApi::InOutSize(size));
  return WinApi::BufferToWideString(*id);
}

bool WindowsClusterImpl::IsCurrentNode(const std::wstring& node) const {
  NodeSlot handle(api_.CloseClusterNode);
  OpenNode(node, handle);
  const std::wstring local = GetNodeId(nullptr);
  return GetNodeId(handle.Get()) == local;
}

void WindowsClusterImpl::GetNodeIPAddresses(const std::wstring& node,
                                            std::vector<std::wstring>& addresses) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  addresses.clear();
  NodeSlot handle(api_.CloseClusterNode);
  OpenNode(node, handle);
  Scoped enumeration(api_.ClusterNodeCloseEnum,
                     api_.ClusterNodeOpenEnum(handle.Get(), kNodeEnumNetInterfaces));
  if (enumeration.Get() == nullptr) ThrowEnumOpenFailed(site);
  const DWORD count = api_.ClusterNodeGetEnumCount(enumeration.Get());
  for (DWORD index = 0; index < count; ++index) {
    const std::wstring name = ReadClusterEnumItem(api_.ClusterNodeEnum, enumeration.Get(), index, site);
    const std::unique_ptr<Buffer> properties = GetInterfacePropertyData(name, kGetInterfaceRoProperties);
    std::vector<std::wstring> entries;
    std::wstring address;
    if (FindMultiSzProperty(*properties, kIpv4AddressesProperty, entries)) {
      addresses.insert(addresses.end(), entries.begin(), entries.end());
    } else if (FindSzProperty(*properties, kAddressProperty, address)) {
      addresses.push_back(address);
    }
  }
}

std::unique_ptr<Buffer> WindowsClusterImpl::GetInterfacePropertyData(const std::wstring& name,
                                                                     DWORD code) const {
  const Common::ErrorLocation site = COMMON_ERROR_SITE;
  Scoped<HNETINTERFACE, BOOL> handle(api_.CloseClusterNetInterface);
  OpenNamed(handle, api_.OpenClusterNetInterface, cluster_, name, site, kClusterInterfaceOpenFailedCode,
            CustomActionFramework::Msg::AppBackupClusterInterfaceOpenFailed);
  DWORD capacity = kFirstSize;
  DWORD returned = 0;
  return WinApi::ExecuteForMoreData<unsigned char, CallResultKindStatus>(
      WinApi::ErrorFactory{site, kClusterInternalErrorCode,
                           Text(CustomActionFramework::Msg::AppBackupClusterInternalError)},
      api_.ClusterNetInterfaceControl, handle.Get(), WinApi::NullArg, code, WinApi::NullArg, DWORD{0},
      WinApi::ResultBuffer, WinApi::InputSize(capacity), WinApi::OutputSize(returned));
}

std::wstring WindowsClusterImpl::GetResourceControlString(HRESOURCE resource, DWORD code,
                                                          const Common::ErrorLocation& site) const {
  DWORD capacity = kFirstSize;
  DWORD returned = 0;
  const auto data = WinApi::ExecuteForMoreData<unsigned char, CallResultKindStatus>(
      WinApi::ErrorFactory{site, kClusterEnumFailedCode,
                           Text(CustomActionFramework::Msg::AppBackupClusterEnumFailed)},
      api_.ClusterResourceControl, resource, WinApi::NullArg, code, WinApi::NullArg, DWORD{0},
      WinApi::ResultBuffer, WinApi::InputSize(capacity), WinApi::OutputSize(returned));
  // A terminated text, read no further than the bytes returned.
  const auto* text = reinterpret_cast<const wchar_t*>(data->GetData());
  const std::size_t units = static_cast<std::size_t>(data->GetDataSize() / sizeof(wchar_t));
  std::size_t length = 0;
  while (length < units && text[length] != L'\0') ++length;
  return std::wstring(text, length);
}

void WindowsClusterImpl::OpenGroup(const std::wstring& name, GroupSlot& group) const {
  OpenNamed(group, api_.OpenClusterGroup, cluster_, name, COMMON_ERROR_SITE, kClusterGroupOpenFailedCode,
            CustomActionFramework::Msg::AppBackupClusterGroupOpenFailed);
}

void WindowsClusterImpl::OpenNode(const std::wstring& name, NodeSlot& node) const {
  OpenNamed(node, api_.OpenClusterNode, cluster_, name, COMMON_ERROR_SITE, kClusterNodeOpenFailedCode,
            CustomActionFramework::Msg::AppBackupClusterNodeOpenFailed);
}

bool WindowsClusterImpl::JudgeProperty(DWORD status) {
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  Common::Error error =
      Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kClusterInternalErrorCode,
                                   Text(CustomActionFramework::Msg::AppBackupClusterInternalError));
  throw AttachClusterWindowsError(error, status);
}

bool WindowsClusterImpl::FindSzProperty(const Buffer& list, const std::wstring& name,
                                        std::wstring& value) const {
  value.clear();
  LocalBlock found;
  if (!JudgeProperty(api_.ResUtilFindSzProperty(list.GetData(), static_cast<DWORD>(list.GetDataSize()),
                                                name.c_str(), &found.value))) {
    return false;
  }
  if (found.value != nullptr) value = found.value;
  return true;
}

bool WindowsClusterImpl::FindMultiSzProperty(const Buffer& list, const std::wstring& name,
                                             std::vector<std::wstring>& values) const {
  values.clear();
  LocalBlock found;
  DWORD bytes = 0;
  if (!JudgeProperty(api_.ResUtilFindMultiSzProperty(list.GetData(), static_cast<DWORD>(list.GetDataSize()),
                                                     name.c_str(), &found.value, &bytes))) {
    return false;
  }
  if (found.value != nullptr)
    Common::ListFromMultiString(std::wstring(found.value, bytes / sizeof(wchar_t)), values);
  return true;
}

}  // namespace

std::shared_ptr<WindowsCluster> OpenLocalCluster(Common::Error& error) {
  return WindowsClusterImpl::Create(Core::Optional<std::wstring>(), error);
}

std::shared_ptr<WindowsCluster> OpenCluster(const std::wstring& name, Common::Error& error) {
  return WindowsClusterImpl::Create(Core::Optional<std::wstring>(name), error);
}

namespace {
bool FirstWindowsErrorIs(const Common::Error& error, std::initializer_list<std::uint32_t> values) {
  const Common::Error system = Common::Error::Find(error, Common::kSystemErrorCode);
  if (!system) return false;
  const auto code =
      static_cast<std::uint32_t>(system.Record()->kind->GetNumberField(system.Record(), "code"));
  for (const std::uint32_t value : values) {
    if (code == value) return true;
  }
  return false;
}
}  // namespace

bool IsClusterServiceMissingError(const Common::Error& error) {
  return FirstWindowsErrorIs(error, {0x800706D9u, 0x80070424u});
}

bool IsClusterUnavailableError(const Common::Error& error) {
  return FirstWindowsErrorIs(error, {0x800706BAu});
}

}  // namespace AppBackup
