#include "dezudororo/installer/applications/common/logic/uninstaller/status_operation.h"

#include <json/json.h>

#include <memory>

#include "common/messages.h"
#include "common/text.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "file/detail/message_error.h"
#include "file/dir.h"

namespace HalbrinInstaller {

void StatusOperation::Execute(DezudororoInstaller::OperationHandler&) {
  using DezudororoInstaller::LogText;
  auto filter = std::make_shared<DezudororoInstaller::PropertyFilter>();
  filter->RequireProperty("msi.feature");
  const auto expert = logic_->GetComponentExpert();
  Json::Value root;
  for (const DezudororoInstaller::Unit& record : logic_->GetSpecification()->Select(filter)) {
    const std::string id = Common::WideToUtf8(record->GetProperty("id"));
    const bool installed = expert->GetInstalledState(record) == 2;
    LogText(nullptr, Common::Format(std::string("Component: '{0}', Installed: '{1}'"),
                                    {id, std::string(installed ? "true" : "false")}));
    Json::Value element(Json::objectValue);
    element["name"] = id;
    element["installed"] = installed;
    root["components"].append(element);
  }
  const std::string text = root.toStyledString();

  std::wstring full_path;
  const std::unique_ptr<rio_file> file =
      FileUtils::OpenOrCreateFileIO(logic_->GetOptions()->GetOption("status"), full_path);
  file->Write(text.data(), static_cast<std::uint32_t>(text.size()));
  // An older, longer document would otherwise leave its tail behind.
  file->Truncate(text.size());
  if (file->HasError()) {
    throw Common::detail::MakeMessageError(
        COMMON_ERROR_SITE,
        Common::kInvalidFileObjectErrorCode, Common::Msg::FileObjectInvalid, file->TakeError());
  }
  LogText(nullptr, DezudororoInstaller::FormatA("Status information successfully written to '{0}'", full_path, ""));
}

}  // namespace HalbrinInstaller
