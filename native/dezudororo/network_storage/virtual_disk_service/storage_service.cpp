#include "dezudororo/network_storage/virtual_disk_service/storage_service.h"

#include <objbase.h>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace NetworkStorage {
namespace {

[[noreturn]] void Fail(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message, HRESULT result) {
  Common::Error error = CustomAction::MakeLayerError(site, code, message);
  throw Common::Error::AddHResult(error, static_cast<std::uint32_t>(result));
}

Vds::SanPolicyValue ToVds(SanPolicy policy) {
  return policy >= kSanOnline && policy <= kSanOfflineAll ? static_cast<Vds::SanPolicyValue>(policy)
                                                          : Vds::kUnknown;
}

std::unique_ptr<StorageService> MakeVdsStorageService() { return std::make_unique<VdsStorageService>(); }

}  // namespace

detail::StorageServiceCalls detail::g_storage_service_calls = {MakeVdsStorageService};

std::unique_ptr<StorageService> CreateStorageService() {
  return detail::g_storage_service_calls.make_service();
}

ComInitializerHolder::ComInitializerHolder() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  if (FAILED(result_) && result_ != RPC_E_CHANGED_MODE) {
    Fail(COMMON_ERROR_SITE, kComInitializeFailed, CustomActionFramework::Msg::ComInitializeFailed, result_);
  }
}

ComInitializerHolder::~ComInitializerHolder() {
  if (SUCCEEDED(result_)) CoUninitialize();
}

VdsStorageService::VdsStorageService() { LoadVdsService(); }

VdsStorageService::~VdsStorageService() = default;

void VdsStorageService::LoadVdsService() {
  Windows::ComRef<Vds::ServiceLoader> loader;
  HRESULT result = Windows::detail::g_com_calls.CoCreateInstance(
      Vds::kLoaderClass, nullptr, CLSCTX_LOCAL_SERVER, Vds::kLoaderInterface, loader.put_void());
  if (FAILED(result)) {
    Fail(COMMON_ERROR_SITE, kLoadServiceFailed, CustomActionFramework::Msg::StorageServiceLoadFailed, result);
  }
  result = loader->LoadService(nullptr, service_.put());
  if (FAILED(result)) {
    Fail(COMMON_ERROR_SITE, kLoadServiceFailed, CustomActionFramework::Msg::StorageServiceLoadFailed, result);
  }
  result = service_->WaitForServiceReady();
  if (FAILED(result)) {
    Fail(COMMON_ERROR_SITE, kServiceNotReady, CustomActionFramework::Msg::StorageServiceLoadFailed, result);
  }
}

Windows::ComRef<Vds::ServiceSan> VdsStorageService::GetServiceSan() {
  if (!service_san_) {
    const HRESULT result = service_->QueryInterface(Vds::kServiceSanInterface, service_san_.put_void());
    if (FAILED(result)) {
      Fail(COMMON_ERROR_SITE, kLoadServiceFailed, CustomActionFramework::Msg::StorageServiceLoadFailed, result);
    }
  }
  return Windows::ComRef<Vds::ServiceSan>::Share(service_san_.get());
}

bool VdsStorageService::IsAutoMountEnabled() {
  Vds::ServiceProperties properties{};
  const HRESULT result = service_->GetProperties(&properties);
  if (FAILED(result)) {
    Fail(COMMON_ERROR_SITE, kGetPropertiesFailed, CustomActionFramework::Msg::StorageServiceGetPropertiesFailed,
         result);
  }
  CoTaskMemFree(properties.version);
  return (properties.flags & Vds::kAutoMountOff) == 0;
}

void VdsStorageService::SetAutoMount(bool enable) {
  const HRESULT result = enable ? service_->ClearFlags(Vds::kAutoMountOff) : service_->SetFlags(Vds::kAutoMountOff);
  if (FAILED(result)) {
    Fail(COMMON_ERROR_SITE, kSetPropertiesFailed, CustomActionFramework::Msg::StorageServiceSetPropertiesFailed,
         result);
  }
}

SanPolicy VdsStorageService::GetSanPolicy() {
  Vds::SanPolicyValue policy = Vds::kUnknown;
  const HRESULT result = GetServiceSan()->GetSANPolicy(&policy);
  if (FAILED(result)) {
    Fail(COMMON_ERROR_SITE, kGetPropertiesFailed, CustomActionFramework::Msg::StorageServiceGetPropertiesFailed,
         result);
  }
  return static_cast<SanPolicy>(ToVds(static_cast<SanPolicy>(policy)));
}

void VdsStorageService::SetSanPolicy(SanPolicy policy) {
  const HRESULT result = GetServiceSan()->SetSANPolicy(ToVds(policy));
  if (FAILED(result)) {
    Fail(COMMON_ERROR_SITE, kSetPropertiesFailed, CustomActionFramework::Msg::StorageServiceSetPropertiesFailed,
         result);
  }
}

HRESULT VdsStorageService::Rescan() {
  service_->Reenumerate();
  return service_->Refresh();
}

}  // namespace NetworkStorage
