#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/action_utils.h"

#include <cstring>

#include "common/module_resources.h"
#include "common/tokens.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace UsersAndGroups::detail {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\action_utils";

}  // namespace

bool IsRollbackMode(CustomActionFramework::Tracer& tracer, MsiApi::WinApi& api, MSIHANDLE install) {
  if (!api.GetMode(install, MSIRUNMODE_ROLLBACK)) return false;
  CustomActionFramework::Trace(tracer, L"We are in rollback mode.");
  return true;
}

std::vector<std::wstring> SplitEntries(const std::wstring& text) {
  std::vector<std::wstring> entries;
  Core::ExpressionWriter<std::vector<std::wstring>> writer(entries);
  Common::SplitTokens(text, {{L","}, L""}, writer);
  std::vector<std::wstring> named;
  for (std::wstring& entry : entries) {
    if (!entry.empty()) named.push_back(std::move(entry));
  }
  return named;
}

MSIHANDLE RunningInstall() {
  return CustomActionFramework::CreateContextForReading()->GetHandle();
}

std::wstring RecordKeyPath(const char* resource) {
  const Common::WideChar* path = Common::FindStringResource(resource);
  if (path == nullptr || *path == L'\0') {
    ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::detail::RecordKeyPath", __LINE__),
                     CustomActionFramework::Msg::AccountsRecordKeyMissing,
                     {std::wstring(resource, resource + std::strlen(resource))});
  }
  return path;
}

void ThrowIfError(const Common::Error& error) {
  if (error) throw error;
}

void ThrowActionError(const Common::ErrorLocation& site, std::uint32_t message,
                      std::initializer_list<std::wstring> arguments, std::uint32_t windows_error) {
  Common::Error error =
      CustomAction::MakeLayerError(site, CustomActionFramework::kInternalErrorCode, message, arguments);
  if (windows_error != 0) Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  throw error;
}

}  // namespace UsersAndGroups::detail
