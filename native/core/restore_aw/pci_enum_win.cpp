#include "core/restore_aw/pci_enum.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"

namespace RestoreAw {

SetupApiCalls detail::g_setup_api_calls = {::SetupDiGetClassDevsA, ::SetupDiEnumDeviceInfo,
                                           ::SetupDiGetDeviceRegistryPropertyA,
                                           ::SetupDiDestroyDeviceInfoList};

namespace {

Common::Error EnumerationError(const Common::ErrorLocation& site, DWORD windows_error) {
  Common::Error error =
      Common::MakeErrorWithText(site, kPciEnumerationFailed, "Failed to enumerate devices on the PCI bus.");
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint32_t ParseHwIdField(const std::string& prefix, const std::string& id) {
  const std::size_t at = id.find(prefix);
  if (at == std::string::npos) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = at + prefix.size(); i < id.size() && id[i] != '&'; ++i) {
    const int digit = HexDigit(id[i]);
    if (digit < 0) break;
    value = std::min<std::uint64_t>(value * 16 + static_cast<unsigned>(digit), 0xFFFFFFFFu);
  }
  return static_cast<std::uint32_t>(value);
}

void ParsePciHardwareIds(const std::vector<std::string>& ids, std::vector<PciDevice>& devices) {
  for (const std::string& id : ids) {
    PciDevice record;
    record.vendor = static_cast<std::uint16_t>(ParseHwIdField("VEN_", id));
    record.device = static_cast<std::uint16_t>(ParseHwIdField("DEV_", id));
    if (record.vendor == 0 || record.device == 0) continue;
    std::uint32_t class_code = ParseHwIdField("CC_", id);
    if ((class_code & 0xFF0000u) != 0) class_code >>= 8;
    record.class_code = static_cast<std::uint16_t>(class_code);
    record.subsystem = ParseHwIdField("SUBSYS_", id);
    record.revision = ParseHwIdField("REV_", id);
    devices.push_back(record);
  }
}

Common::Error AppendHwIds(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::vector<std::string>& ids) {
  DWORD size = 0;
  if (detail::g_setup_api_calls.SetupDiGetDeviceRegistryPropertyA(set, &device, property, nullptr, nullptr, 0,
                                                                  &size))
    return {};
  DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) return EnumerationError(COMMON_ERROR_SITE, error);
  // Room for two closing zeros beyond what was reported, so a property without them still ends.
  std::vector<char> buffer(static_cast<std::size_t>(size) + 2, '\0');
  if (!detail::g_setup_api_calls.SetupDiGetDeviceRegistryPropertyA(
          set, &device, property, nullptr, reinterpret_cast<PBYTE>(buffer.data()), size, &size)) {
    return EnumerationError(COMMON_ERROR_SITE, GetLastError());
  }
  for (const char* text = buffer.data(); *text != '\0'; text += std::strlen(text) + 1) ids.emplace_back(text);
  return {};
}

void EnumHardware(HDEVINFO set, std::vector<std::string>& ids) {
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!detail::g_setup_api_calls.SetupDiEnumDeviceInfo(set, index, &device)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_ITEMS) Common::TraceError(3, EnumerationError(COMMON_ERROR_SITE, error));
      return;
    }
    for (DWORD property : {static_cast<DWORD>(SPDRP_HARDWAREID), static_cast<DWORD>(SPDRP_COMPATIBLEIDS)}) {
      if (Common::Error error = AppendHwIds(set, device, property, ids)) Common::TraceError(3, error);
    }
  }
}

bool EnumPciDevices(std::vector<PciDevice>& devices) {
  HDEVINFO set = detail::g_setup_api_calls.SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) {
    Common::TraceError(3, EnumerationError(COMMON_ERROR_SITE, GetLastError()));
    return false;
  }
  std::vector<std::string> ids;
  EnumHardware(set, ids);
  ParsePciHardwareIds(ids, devices);
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  detail::g_setup_api_calls.SetupDiDestroyDeviceInfoList(set);
  return !devices.empty();
}

}  // namespace RestoreAw
