#include "inst_supp/Tavrix/source/customactions/remove_folders.h"

#include <memory>
#include <string>
#include <vector>

#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/Tavrix/source/customactions/directory_utils.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace Tavrix {
namespace {

constexpr wchar_t kQuery[] = L"SELECT DirProperty, InstallMode FROM RemoveFile WHERE InstallMode=2";

// Lines of the unprefixed tracer that start with the action's name.
class ActionLines {
 public:
  ActionLines(CustomAction::Tracer& tracer, const wchar_t* name) : tracer_(tracer), name_(name) {}
  void operator()(const std::wstring& text) const { CustomAction::TraceLine(tracer_, name_ + L": " + text); }

 private:
  CustomAction::Tracer& tracer_;
  std::wstring name_;
};

// "Started.", then the folder-removal branch of the store; null after its line when it cannot be opened.
std::unique_ptr<CustomActionData> OpenBranch(MSIHANDLE install, const ActionLines& line) {
  line(L"Started.");
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kRemoveFoldersBranch));
  if (data == nullptr) line(L"Unable to open CustomActionData");
  return data;
}

}  // namespace

UINT MsiRemoveFoldersPrepn(MSIHANDLE install) {
  const std::unique_ptr<CustomAction::Tracer> tracer = CustomAction::CreateMsiTracer(install);
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  const ActionLines line(*tracer, L"MsiRemoveFoldersPrepn");
  const std::unique_ptr<CustomActionData> data = OpenBranch(install, line);
  if (data == nullptr) return ca_data::Refused() ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
  try {
    SimpleDB::Msi::QueriesFactory queries(install);
    std::unique_ptr<SimpleDB::Cursor> cursor = queries.CreateQuery(std::wstring(kQuery))->Select();
    if (cursor == nullptr) {
      line(L"There is no records in RemoveFiles table. Nothing to do.");
      return ERROR_SUCCESS;
    }
    std::wstring list;
    for (; cursor->HasRow(); cursor->Next()) {
      list += msi_api::getprop(install, cursor->GetTextValue(0).c_str()) + L";";
    }
    if (!list.empty()) {
      line(std::wstring(L"Set property '") + kRemoveFoldersProperty + L"' to value: " + list);
      data->SetProperty(kRemoveFoldersProperty, list);
    }
  } catch (const Common::Error& error) {
    line(L"Error occured while selecting  RemoveFile table from MSI database. " + Common::FormatErrorChain(error));
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

UINT MsiRemoveFolders(MSIHANDLE install) {
  const std::unique_ptr<CustomAction::Tracer> tracer = CustomAction::CreateMsiTracer(install);
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  const ActionLines line(*tracer, L"MsiRemoveFolders");
  const std::unique_ptr<CustomActionData> data = OpenBranch(install, line);
  if (data == nullptr) return ca_data::Refused() ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
  std::wstring list;
  if (!data->GetProperty(kRemoveFoldersProperty, list) || list.empty()) {
    line(L"There is no folders to remove. Nothing to do.");
    return ERROR_SUCCESS;
  }
  const SystemFolderSet system_folders = SystemFolders();
  for (const std::wstring& entry : SplitList(list)) {
    // An unset property left an empty entry: nothing opens there.
    if (entry.empty()) continue;
    const std::wstring reason = RefusalReason(entry, system_folders);
    if (!reason.empty()) {
      line(L"Refused to remove '" + entry + L"': " + reason);
      continue;
    }
    try {
      RemoveFolderTree(entry, *tracer);
    } catch (const Common::Error& error) {
      line(L"Removal of '" + entry + L"' stopped: " + Common::FormatErrorChain(error));
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace Tavrix
