// The three Virtual Disk Service interfaces the storage service calls, declared here slot for slot as the
// service publishes them, with the two records they pass (the toolchain has no usable header of them). Slots
// that nothing here calls keep their place with the parameters they take.
#pragma once

#include <windows.h>

#include <unknwn.h>

namespace NetworkStorage::Vds {

// {9C38ED61-D565-4728-AEEE-C80952F0ECDE}
inline constexpr CLSID kLoaderClass = {0x9C38ED61, 0xD565, 0x4728, {0xAE, 0xEE, 0xC8, 0x09, 0x52, 0xF0, 0xEC, 0xDE}};
// {E0393303-90D4-4A97-AB71-E9B671EE2729}
inline constexpr IID kLoaderInterface = {0xE0393303, 0x90D4, 0x4A97, {0xAB, 0x71, 0xE9, 0xB6, 0x71, 0xEE, 0x27, 0x29}};
// {FC5D23E8-A88B-41A5-8DE0-2D2F73C5A630}
inline constexpr IID kServiceSanInterface = {
    0xFC5D23E8, 0xA88B, 0x41A5, {0x8D, 0xE0, 0x2D, 0x2F, 0x73, 0xC5, 0xA6, 0x30}};

inline constexpr ULONG kAutoMountOff = 0x20;  // VDS_SVF_AUTO_MOUNT_OFF

// VDS_SERVICE_PROP: the version text (the caller frees it with CoTaskMemFree) and the service flags.
struct ServiceProperties {
  LPWSTR version;
  ULONG flags;
};

// VDS_SAN_POLICY.
enum SanPolicyValue : int { kUnknown = 0, kOnline = 1, kOfflineShared = 2, kOffline = 3 };

struct Service : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IsServiceReady() = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForServiceReady() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(ServiceProperties* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryProviders(DWORD masks, IUnknown** providers) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryMaskedDisks(IUnknown** disks) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryUnallocatedDisks(IUnknown** disks) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(GUID id, int type, IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDriveLetters(WCHAR first, DWORD count, void* letters) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFileSystemTypes(void** types, LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reenumerate() = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  virtual HRESULT STDMETHODCALLTYPE CleanupObsoleteMountPoints() = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reboot() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFlags(ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearFlags(ULONG flags) = 0;
};

struct ServiceLoader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadService(LPWSTR machine, Service** service) = 0;
};

struct ServiceSan : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSANPolicy(SanPolicyValue* policy) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSANPolicy(SanPolicyValue policy) = 0;
};

}  // namespace NetworkStorage::Vds
