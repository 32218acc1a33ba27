#include <new>

#include "common/messages.h"
#include "common/tls.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"
#include "thunks.h"

namespace AppBackupInstall {
namespace Detail {

Common::Error MakeCoreError(const Common::ErrorLocation& location, std::uint32_t code) noexcept {
  const std::uint32_t message = code == kBrokenPackageErrorCode ? CustomActionFramework::Msg::BrokenPackage
                                                                : CustomActionFramework::Msg::InternalError;
  return Common::MakeErrorWithMessage(location, code, Common::GetMessageText(message));
}

void ThrowCastFailed() { throw MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode); }

}  // namespace Detail

namespace {

Common::TlsObject& HandleSlot() {
  static Common::TlsObject slot(nullptr, nullptr);
  return slot;
}

void SetHandle(MSIHANDLE install) { HandleSlot().Set(reinterpret_cast<void*>(static_cast<std::uintptr_t>(install))); }

// The name of the component-GUID string of the handler running on this thread (none outside a handler).
Common::TlsObject& GuidResourceSlot() {
  static Common::TlsObject slot(nullptr, nullptr);
  return slot;
}

void SetGuidResource(const char* name) {
  GuidResourceSlot().Set(const_cast<char*>(name));
}

UINT MsiHandlerWrapperImpl(MSIHANDLE install, const char* guid_resource, Detail::Thunk& thunk) noexcept {
  try {
    SetHandle(install);
    SetGuidResource(guid_resource);
    thunk.Run();
    FlushCustomPropertyData();
    SetHandle(0);
    SetGuidResource(nullptr);
    return ERROR_SUCCESS;
  } catch (const Common::Error& error) {
    SetHandle(0);
    SetGuidResource(nullptr);
    if (error.Record() != nullptr && error.Record()->code == kUserExitErrorCode) return ERROR_INSTALL_USEREXIT;
    return MsiHandlerErrorHandling(install, {"custom_dll_core\\common", __LINE__, "MsiHandlerWrapperImpl"});
  } catch (...) {
    SetHandle(0);
    SetGuidResource(nullptr);
    return MsiHandlerErrorHandling(install, {"custom_dll_core\\common", __LINE__, "MsiHandlerWrapperImpl"});
  }
}

}  // namespace

const char* ComponentGuidResource() {
  const auto* name = static_cast<const char*>(GuidResourceSlot().Get());
  return name != nullptr ? name : kComponentGuidResource;
}

MSIHANDLE InstallHandle() {
  const auto install = static_cast<MSIHANDLE>(reinterpret_cast<std::uintptr_t>(HandleSlot().Get()));
  if (install == 0) throw Detail::MakeCoreError(COMMON_ERROR_SITE, kInternalErrorCode);
  return install;
}

void Detail::HandlerThunk::Run() {
  if (condition_.IsPresent()) {
    const bool will_be_installed = PropertyValueCast<bool>(GetCustomProperty(kWillBeInstalledProperty));
    if (will_be_installed != condition_.Value()) return;
  }
  handler_();
}

void Detail::PrepnHandlerThunk::Run() {
  InitMsiPropertyData();
  InitSpecialProperties();
  inner_.Run();
}

UINT RunInstallHandler(MSIHANDLE install, MsiUserAbstractHandler& handler, Core::Optional<bool> condition,
                       const char* guid_resource) {
  Detail::HandlerThunk thunk(handler, condition);
  return MsiHandlerWrapperImpl(install, guid_resource, thunk);
}

UINT RunPrepnHandler(MSIHANDLE install, MsiUserAbstractHandler& handler, Core::Optional<bool> condition,
                     const char* guid_resource) {
  Detail::HandlerThunk inner(handler, condition);
  Detail::PrepnHandlerThunk thunk(inner);
  return MsiHandlerWrapperImpl(install, guid_resource, thunk);
}

UINT MsiHandlerErrorHandling(MSIHANDLE install, const CatchSite& site) noexcept {
  try {
    std::wstring line;
    for (const char* c = site.file; *c != 0; ++c) line += static_cast<unsigned char>(*c);
    line += L" line: " + std::to_wstring(site.line) + L" ";
    for (const char* c = site.function; *c != 0; ++c) line += static_cast<unsigned char>(*c);
    line += L" ";
    try {
      throw;
    } catch (const Common::Error& error) {
      line += Common::FormatErrorChain(error);
      msi_api::log(install, line);
      GetInstallerUI(install).ReportFatalError(error);
    } catch (const std::exception& failure) {
      line += L"std::exception: \"";
      for (const char* c = failure.what(); *c != 0; ++c) line += static_cast<unsigned char>(*c);
      line += L"\"";
      msi_api::log(install, line);
      GetInstallerUI(install).ReportFatalError(Detail::MakeCoreError(
          COMMON_ERROR_SITE_AT("custom_dll_core\\common", "AppBackupInstall::MsiHandlerErrorHandling", 0),
          kInternalErrorCode));
    } catch (...) {
    }
  } catch (const Common::Error&) {
  } catch (const std::bad_alloc&) {
  } catch (...) {
  }
  return ERROR_INSTALL_FAILURE;
}

}  // namespace AppBackupInstall
