#include "dezudororo/migration/vm_backup/install/agent_environment_setup/devnode_enumeration.h"

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace Agent {
namespace {

constexpr int kView64 = 1;

// The subkey names of a key, in the registry's order; none when it does not open.
std::vector<std::wstring> SubkeyNames(const Windows::Registry& registry, const std::wstring& key) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (DWORD index = 0; registry.EnumKey(key, index, name); ++index) names.push_back(name);
  return names;
}

}  // namespace

std::wstring JoinKeyPath(const std::wstring& first, const std::wstring& second) {
  std::size_t end = first.size();
  while (end > 0 && first[end - 1] == L'\\') --end;
  std::size_t begin = 0;
  while (begin < second.size() && second[begin] == L'\\') ++begin;
  return first.substr(0, end) + L"\\" + second.substr(begin);
}

DiskDevnodeEnumerator::DiskDevnodeEnumerator() : registry_(HKEY_LOCAL_MACHINE, kView64) {}

void DiskDevnodeEnumerator::EnumerateDevnodes(std::vector<std::wstring>& devnodes) {
  std::vector<std::wstring> found;
  const auto count = static_cast<std::int32_t>(registry_.GetDword(kDiskEnumKey, L"Count", 0));
  for (std::int32_t i = 0; i < count; ++i) found.push_back(registry_.GetString(kDiskEnumKey, std::to_wstring(i), L""));
  devnodes.swap(found);
}

BusDevnodeRegistry::BusDevnodeRegistry(std::wstring bus)
    : bus_(std::move(bus)), bus_key_(JoinKeyPath(kEnumKey, bus_)), registry_(HKEY_LOCAL_MACHINE, kView64) {}

void BusDevnodeRegistry::EnumerateDevnodes(std::vector<std::wstring>& devnodes) {
  std::vector<std::wstring> found;
  for (const std::wstring& device : SubkeyNames(registry_, bus_key_)) {
    for (const std::wstring& instance : SubkeyNames(registry_, JoinKeyPath(bus_key_, device))) {
      found.push_back(JoinKeyPath(JoinKeyPath(bus_, device), instance));
    }
  }
  devnodes.swap(found);
}

std::wstring BusDevnodeRegistry::ValueKey(const std::wstring& devnode, const std::wstring& subkey) const {
  return JoinKeyPath(JoinKeyPath(kEnumKey, devnode), subkey);
}

void BusDevnodeRegistry::GetProperty(const std::wstring& devnode, const std::wstring& subkey,
                                     const std::wstring& name, DWORD& value) {
  value = registry_.GetDword(ValueKey(devnode, subkey), name, 0);
}

void BusDevnodeRegistry::GetProperty(const std::wstring& devnode, const std::wstring& subkey,
                                     const std::wstring& name, std::wstring& value) {
  value = registry_.GetString(ValueKey(devnode, subkey), name, L"");
}

void BusDevnodeRegistry::SetProperty(const std::wstring& devnode, const std::wstring& subkey,
                                     const std::wstring& name, DWORD value) {
  const std::wstring key = ValueKey(devnode, subkey);
  if (!registry_.SetDword(key, name, value)) {
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, kDevnodeWriteFailed,
                                       CustomActionFramework::Msg::DevnodeWriteFailed, {name, key});
  }
}

void BusDevnodeRegistry::SetProperty(const std::wstring& devnode, const std::wstring& subkey,
                                     const std::wstring& name, const std::wstring& value) {
  const std::wstring key = ValueKey(devnode, subkey);
  if (!registry_.SetString(key, name, value, REG_SZ)) {
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, kDevnodeWriteFailed,
                                       CustomActionFramework::Msg::DevnodeWriteFailed, {name, key});
  }
}

}  // namespace Agent
