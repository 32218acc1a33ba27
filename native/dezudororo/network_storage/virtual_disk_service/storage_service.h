// Two machine-wide settings of the Virtual Disk Service: automatic mounting of new volumes and the SAN
// policy, behind the small interface the disk-environment commands use. VdsStorageService holds its
// thread's COM initialisation and the loaded service for its life; it belongs to the thread that made it.
//
//   std::unique_ptr<NetworkStorage::StorageService> storage = NetworkStorage::CreateStorageService();
//   if (storage->IsAutoMountEnabled()) storage->SetAutoMount(false);
//   if (storage->GetSanPolicy() != NetworkStorage::kSanOfflineAll)
//   storage->SetSanPolicy(NetworkStorage::kSanOfflineAll);
//
// Failures throw Common::Error (0x2B00064 to 0x2B00068) with the failed call's HRESULT attached. The loader
// class is created through Windows::detail::g_com_calls.CoCreateInstance, so a test can hand out a service of
// its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "common/noncopyable.h"
#include "dezudororo/network_storage/virtual_disk_service/vds_interfaces.h"
#include "winex/com.h"

namespace NetworkStorage {

inline constexpr std::uint32_t kGetPropertiesFailed = 0x2B00064;
inline constexpr std::uint32_t kSetPropertiesFailed = 0x2B00065;
inline constexpr std::uint32_t kLoadServiceFailed = 0x2B00066;
inline constexpr std::uint32_t kComInitializeFailed = 0x2B00067;
inline constexpr std::uint32_t kServiceNotReady = 0x2B00068;

// 0 unknown (also any other VDS policy), 1 online, 2 offline shared, 3 offline all.
using SanPolicy = std::int32_t;
inline constexpr SanPolicy kSanUnknown = 0;
inline constexpr SanPolicy kSanOnline = 1;
inline constexpr SanPolicy kSanOfflineShared = 2;
inline constexpr SanPolicy kSanOfflineAll = 3;

class StorageService : Common::NonCopyable {
 public:
  virtual ~StorageService() = default;
  virtual bool IsAutoMountEnabled() = 0;
  virtual void SetAutoMount(bool enable) = 0;
  virtual SanPolicy GetSanPolicy() = 0;
  virtual void SetSanPolicy(SanPolicy policy) = 0;
  // Re-enumerates and refreshes; the refresh's HRESULT. Throws nothing.
  virtual HRESULT Rescan() = 0;
};

// CoInitializeEx for the multithreaded apartment; a thread already in another apartment keeps it.
class ComInitializerHolder : Common::NonCopyable {
 public:
  ComInitializerHolder();
  ~ComInitializerHolder();
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

class VdsStorageService final : public StorageService {
 public:
  VdsStorageService();
  ~VdsStorageService() override;
  bool IsAutoMountEnabled() override;
  void SetAutoMount(bool enable) override;
  SanPolicy GetSanPolicy() override;
  void SetSanPolicy(SanPolicy policy) override;
  HRESULT Rescan() override;

 private:
  void LoadVdsService();
  Windows::ComRef<Vds::ServiceSan> GetServiceSan();

  ComInitializerHolder com_;
  Windows::ComRef<Vds::Service> service_;
  Windows::ComRef<Vds::ServiceSan> service_san_;
};

// A new VdsStorageService, or what a test put in detail::g_storage_service_calls.make_service; throws when it
// cannot be made.
std::unique_ptr<StorageService> CreateStorageService();
namespace detail {
struct StorageServiceCalls {
  std::unique_ptr<StorageService> (*make_service)();
};
extern StorageServiceCalls g_storage_service_calls;
}  // namespace detail

}  // namespace NetworkStorage
