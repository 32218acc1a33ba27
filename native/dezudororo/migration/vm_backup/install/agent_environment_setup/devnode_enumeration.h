// Device instance paths ("devnodes") from the registry's device enumeration tree and one value per devnode:
// the devnodes of the disks that are present (the disk service's "Enum" list), every devnode of a bus, and
// the values under a devnode's subkeys. HKEY_LOCAL_MACHINE in the 64-bit view; no device-installation API.
//
//   Agent::BusDevnodeRegistry scsi(L"SCSI");
//   std::vector<std::wstring> devnodes;
//   scsi.EnumerateDevnodes(devnodes);  // "SCSI\Disk&Ven_X\4&1a&0&000000", ...
//   DWORD attributes = 0;
//   scsi.GetProperty(devnodes[0], L"Device Parameters\\Partmgr", L"Attributes", attributes);
//
// Reads never throw (a missing key or value gives the default); a failed write throws 0x728084.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "winex/registry.h"

namespace Agent {

inline constexpr std::uint32_t kDevnodeWriteFailed = 0x728084;
inline constexpr wchar_t kEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum";
inline constexpr wchar_t kDiskEnumKey[] = L"SYSTEM\\CurrentControlSet\\Services\\disk\\Enum";

// first + "\" + second with exactly one backslash between them.
std::wstring JoinKeyPath(const std::wstring& first, const std::wstring& second);

class DevnodeEnumerator {
 public:
  virtual ~DevnodeEnumerator() = default;
  // Replaces the list's contents.
  virtual void EnumerateDevnodes(std::vector<std::wstring>& devnodes) = 0;
};

class DevnodeRegistry : public DevnodeEnumerator {
 public:
  virtual void GetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                           DWORD& value) = 0;
  virtual void GetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                           std::wstring& value) = 0;
  virtual void SetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                           DWORD value) = 0;
  virtual void SetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                           const std::wstring& value) = 0;
};

// The devnodes of the present disks, in the disk service's order (an empty text for a missing entry).
class DiskDevnodeEnumerator final : public DevnodeEnumerator {
 public:
  DiskDevnodeEnumerator();
  void EnumerateDevnodes(std::vector<std::wstring>& devnodes) override;

 private:
  Windows::Registry registry_;
};

class BusDevnodeRegistry final : public DevnodeRegistry {
 public:
  explicit BusDevnodeRegistry(std::wstring bus);
  // Every bus\device\instance, device by device in the registry's order.
  void EnumerateDevnodes(std::vector<std::wstring>& devnodes) override;
  void GetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                   DWORD& value) override;
  void GetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                   std::wstring& value) override;
  void SetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                   DWORD value) override;
  void SetProperty(const std::wstring& devnode, const std::wstring& subkey, const std::wstring& name,
                   const std::wstring& value) override;

 private:
  std::wstring ValueKey(const std::wstring& devnode, const std::wstring& subkey) const;

  std::wstring bus_;
  std::wstring bus_key_;
  Windows::Registry registry_;
};

}  // namespace Agent
