#include "products/imager/irp_stack_size.h"

#include <memory>
#include <string>

#include "common/messages.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace Imager {
namespace {

namespace Msg = CustomActionFramework::Msg;

Common::Error ReadFailed(const Common::ErrorLocation& site, const Common::Error& cause) {
  Common::Error error =
      Common::MakeErrorWithMessage(site, kIrpStackSizeReadFailed, Common::GetMessageText(Msg::IrpStackSizeReadFailed));
  return Common::Error::SetCause(error, cause);
}

// "<key> - IRPStackSize", as the lines name the value.
std::wstring ValueName(const wchar_t* separator) {
  return std::wstring(kLanmanServerParameters) + separator + kIrpStackSizeValue;
}

void Change(CustomAction::Tracer& tracer, MSIHANDLE install) {
  const unsigned long current = GetCurrentIRPStackSizeValue(tracer);
  CustomAction::TraceLine(tracer, L"ChangeIRPStackSize: Current IRPStackSize value is " + std::to_wstring(current));
  if (current >= kRequiredIrpStackSize) {
    CustomAction::TraceLine(tracer, L"ChangeIRPStackSize: done.");
    return;
  }
  CustomAction::TraceLine(tracer, L"ChangeIRPStackSize: Writing IRPStackSize = " +
                                      std::to_wstring(kRequiredIrpStackSize) +
                                      L" value to the registry. Current value is " + std::to_wstring(current) + L".");
  const Common::Error written =
      Common::WriteRegValue(HKEY_LOCAL_MACHINE, kLanmanServerParameters, kIrpStackSizeValue,
                            Common::RegValueData(std::uint32_t{kRequiredIrpStackSize}), false);
  if (written) {
    CustomAction::TraceLine(tracer, L"Failed to save required value of IRPStackSize into registry. Error: " +
                                        Common::Error::ToString(written));
    Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, kIrpStackSizeWriteFailed,
                                                       Common::GetMessageText(Msg::IrpStackSizeWriteFailed));
    throw Common::Error::SetCause(error, written);
  }
  CustomAction::TraceLine(tracer, L"ChangeIRPStackSize: successfully completed. Reboot required.");
  msi_api::reboot(install, true);
}

}  // namespace

unsigned long GetCurrentIRPStackSizeValue(CustomAction::Tracer& tracer) {
  const std::wstring key = kLanmanServerParameters;
  CustomAction::TraceLine(tracer, L"GetCurrentIRPStackSizeValue: started");
  CustomAction::TraceLine(tracer, L"Checking key " + key + L" for existance.");
  bool exists = false;
  if (Common::Error error = Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, key, exists)) {
    CustomAction::TraceLine(tracer, L"Failed to check existance of key " + key + L", error occured: " +
                                        Common::Error::ToString(error));
    throw ReadFailed(COMMON_ERROR_SITE, error);
  }
  if (!exists) {
    CustomAction::TraceLine(tracer, L"The key " + key + L" does not exist.");
    return 0;
  }
  CustomAction::TraceLine(tracer, L"Checking value " + ValueName(L"- ") + L" for existance.");
  if (Common::Error error = Common::IsRegValueExists(HKEY_LOCAL_MACHINE, key, kIrpStackSizeValue, exists)) {
    CustomAction::TraceLine(tracer, L"Failed to check existance of " + ValueName(L" - ") + L", error occured: " +
                                        Common::Error::ToString(error));
    throw ReadFailed(COMMON_ERROR_SITE, error);
  }
  if (!exists) {
    CustomAction::TraceLine(tracer, L"The value " + ValueName(L" - ") + L" does not exist.");
    return 0;
  }
  CustomAction::TraceLine(tracer, L"Getting value of " + ValueName(L"- "));
  unsigned long value = 0;
  if (Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, kIrpStackSizeValue, value, false)) {
    CustomAction::TraceLine(tracer, L"Failed to get value of " + ValueName(L" - ") + L", error occured: " +
                                        Common::Error::ToString(error));
    throw ReadFailed(COMMON_ERROR_SITE, error);
  }
  CustomAction::TraceLine(tracer, L"GetCurrentIRPStackSizeValue: done, Value is " + std::to_wstring(value));
  return value;
}

UINT ChangeIRPStackSize(MSIHANDLE install) {
  try {
    const std::unique_ptr<CustomAction::Tracer> tracer = CustomAction::CreateMsiTracer(install);
    CustomAction::TraceLine(*tracer, L"ChangeIRPStackSize: started.");
    try {
      Change(*tracer, install);
    } catch (const Common::Error& error) {
      CustomAction::TraceLine(*tracer, L"ChangeIRPStackSize: failed. Error: " + Common::Error::ToString(error));
      CustomAction::TraceLine(*tracer, L"ChangeIRPStackSize: sending error to the installer.");
      try {
        CustomActionFramework::CreateInformer(install)->ReportMessage(Common::FormatErrorChain(error));
      } catch (const Common::Error&) {
        msi_api::log(install, L"TAVRIX:" + Common::FormatErrorChain(error));  // no informer: the line alone
      }
      CustomAction::TraceLine(*tracer, L"ChangeIRPStackSize: done.");
    }
  } catch (...) {
  }
  return ERROR_SUCCESS;
}

}  // namespace Imager
