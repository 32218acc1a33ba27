#include "inst_supp/Tavrix/source/customactions/ui_properties.h"

#include <msiquery.h>

#include <memory>
#include <set>
#include <string>

#include "common/error.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/impl/properties.h"
#include "inst_supp/msi_supp/fetch.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace Tavrix {
namespace {

// Columns of a FeaturesFetch row.
enum FeatureColumn { kFeature, kParent, kTitle, kDescription, kDisplay, kLevel, kDirectory, kAttributes };

// The features with a non-zero level; false when the table cannot be read.
bool ReadFeatures(msidb& reader, Features& features) {
  try {
    return features.Select(reader);
  } catch (const msier::query&) {
  } catch (const msier::system&) {
  }
  return false;
}

void Labelled(std::wstring& text, MSIHANDLE install, const wchar_t* label, const wchar_t* value) {
  text += msi_api::getprop(install, label) + L"    " + msi_api::getprop(install, value) + L"\n";
}

constexpr const wchar_t* kUserFolders[] = {L"PersonalFolder", L"DesktopFolder", L"ProgramMenuFolder",
                                           L"StartMenuFolder"};

constexpr wchar_t kComponentDirectories[] =
    L"select distinct `Directory`.`Directory`, `Directory`.`Directory_Parent`, `Component`.`Condition` from "
    L"`Component`, `Directory` where `Component`.`Directory_` = `Directory`.`Directory`";
constexpr wchar_t kShortcutDirectories[] =
    L"select distinct `Directory`.`Directory`, `Directory`.`Directory_Parent`, `Component`.`Condition` from "
    L"`Shortcut`, `Directory`, `Component` where `Shortcut`.`Directory_` = `Directory`.`Directory` and "
    L"`Component`.`Component` = `Shortcut`.`Component_`";
constexpr wchar_t kParentDirectory[] =
    L"select distinct `Directory`.`Directory`, `Directory`.`Directory_Parent`, '' from `Directory` where "
    L"`Directory`.`Directory` = ? ";

// Whether anything goes to a folder of one user: a directory of a component or shortcut, or one of its
// ancestors, whose condition holds. A row that is its own parent is a root; a visited set per walk ends other
// cycles.
class UserFolderSearch {
 public:
  UserFolderSearch(MSIHANDLE install, msidb& reader) : install_(install), reader_(reader) {}

  // Examines the statement's rows until a user folder is found; false after a failed query (its code kept).
  bool Run(const wchar_t* sql) {
    TQueryVec rows;
    if (!Query(sql, {}, rows)) return false;
    for (const TRecVec& row : rows) {
      if (found_ || error_ != 0) break;
      visited_.clear();
      Examine(Field(row, 0), Field(row, 1), Field(row, 2));
    }
    return error_ == 0;
  }

  bool found() const { return found_; }
  UINT error() const { return error_; }

 private:
  static std::wstring Field(const TRecVec& row, std::size_t index) {
    return index < row.size() ? row[index] : std::wstring();
  }

  bool Query(const wchar_t* sql, const TQueryParams& parameters, TQueryVec& rows) {
    try {
      reader_.Query(sql, parameters, rows);
      return true;
    } catch (const msier::query& failure) {
      rows.clear();
      error_ = failure.code() != 0 ? static_cast<UINT>(failure.code()) : ERROR_INSTALL_FAILURE;
      return false;
    }
  }

  void Examine(const std::wstring& directory, const std::wstring& parent, const std::wstring& condition) {
    bool holds = condition.empty();
    if (!holds) {
      const MSICONDITION result = MsiEvaluateConditionW(install_, condition.c_str());
      holds = result == MSICONDITION_TRUE || result == MSICONDITION_NONE;
    }
    bool user = false;
    for (const wchar_t* folder : kUserFolders) user = user || directory == folder;
    msi_api::log(install_, L"Directory: " + directory);
    msi_api::log(install_, L"  Parent dir: " + parent);
    msi_api::log(install_, L"  Condition: " + condition + (holds ? L" true" : L" false"));
    msi_api::log(install_, std::wstring(L"  Is user dependent: ") + (user ? L" true" : L" false"));
    if (holds && user) {
      found_ = true;
      return;
    }
    visited_.insert(directory);
    if (parent.empty() || parent == directory || visited_.contains(parent)) return;
    TQueryVec rows;
    if (!Query(kParentDirectory, {{parent}}, rows)) return;
    if (rows.size() == 1 && !Field(rows[0], 1).empty() && Field(rows[0], 1) != Field(rows[0], 0)) {
      Examine(Field(rows[0], 0), Field(rows[0], 1), std::wstring());
    }
  }

  MSIHANDLE install_;
  msidb& reader_;
  bool found_ = false;
  UINT error_ = 0;
  std::set<std::wstring> visited_;
};

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

UINT GetFeaturesCount(MSIHANDLE install) {
  msiread reader(install);
  Features features;
  if (!ReadFeatures(reader, features) || features.Count() == 0) return ERROR_INSTALL_FAILURE;
  const std::wstring count = std::to_wstring(features.Count());
  return msi_api::setprop(install, L"FeaturesCount", count.c_str()) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT GetCurrentSettings(MSIHANDLE install) {
  msi_api::logf(install, L"TAVRIX:GetCurrentSettings: %d", static_cast<int>(install));
  std::wstring text;
  Labelled(text, install, L"InstallSettingsName", L"ProductName");
  Labelled(text, install, L"InstallSettingsCompany", L"Manufacturer");
  Labelled(text, install, L"InstallSettingsVersion", L"ProductVersion");
  msiread reader(install);
  Features features;
  if (ReadFeatures(reader, features)) {
    std::wstring destinations;
    for (std::size_t i = 0; i < features.Count(); ++i) {
      const auto row = features.Row(i);
      INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
      if (_wtoi(row[kDisplay].c_str()) == 0 || !row[kParent].empty() ||
          MsiGetFeatureStateW(install, row[kFeature].c_str(), &installed, &action) != ERROR_SUCCESS ||
          action != INSTALLSTATE_LOCAL) {
        continue;
      }
      std::wstring folder;
      if (!msi_api::getfolder(install, row[kDirectory].c_str(), folder)) folder.clear();
      destinations += L"    " + (row[kTitle].empty() ? std::wstring() : row[kTitle] + L":    ") + folder + L"\n";
    }
    if (!destinations.empty()) text += msi_api::getprop(install, L"InstallSettingsDestination") + destinations;
  }
  Labelled(text, install, L"InstallSettingsInstallFor", L"FolderForm_AllUsers");
  for (std::size_t at = text.size(); at-- > 0;) {
    if (text[at] == L'&') text.insert(at, 1, L'&');
  }
  msi_api::setprop(install, L"CURRENT_SETTINGS", text.c_str());
  return ERROR_SUCCESS;
}

UINT SetComponentCurrentState(MSIHANDLE install) {
  const std::shared_ptr<CustomAction::Tracer> tracer =
      CustomAction::CreateTracerWithPrefix(CustomAction::CreateMsiTracer(install), L"SetComponentCurrentState");
  try {
    CustomAction::MsiProperties properties(std::make_shared<CustomAction::CMDProperties>(install),
                                           std::make_shared<CustomAction::MsiPropertyFactory>());
    SimpleDB::Msi::QueriesFactory factory(install);
    auto select = factory.CreateSelectQueryBuilder(L"Component");
    select->AddColumn(L"Component");
    select->AddColumn(L"ComponentId");
    for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next()) {
      const std::wstring component = cursor->GetTextValue(0);
      const std::wstring code = cursor->GetTextValue(1);
      // No path buffer; the length is asked for with it (Wine refuses a null length as an invalid argument).
      DWORD length = 0;
      const INSTALLSTATE state = MsiLocateComponentW(code.c_str(), nullptr, &length);
      const bool installed = state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE || state == INSTALLSTATE_DEFAULT;
      msi_api::logf(install,
                    installed ? L"TAVRIX:Component %s is already installed. State = %d"
                              : L"TAVRIX:Component %s is not installed. State = %d",
                    component.c_str(), static_cast<int>(state));
      if (installed) CustomAction::TraceLine(*tracer, L"Found " + component + L" (" + code + L") installed.");
      properties.SetProperty(CustomAction::PropertyImpl(component + L"_State", installed ? L"local" : L"absent"));
    }
    return ERROR_SUCCESS;
  } catch (const Common::Error& error) {
    CustomAction::TraceLine(*tracer, L"an error has been thrown:\n\n" + Common::FormatErrorChain(error) + L"\n");
    return ERROR_INSTALL_FAILURE;
  }
}

UINT IsAllUsersPageEnabled(MSIHANDLE install) {
  msiread reader(install);
  UserFolderSearch search(install, reader);
  if (search.Run(kComponentDirectories) && !search.found()) search.Run(kShortcutDirectories);
  if (search.error() != 0) return search.error();
  const bool disabled = !search.found();
  bool set = msi_api::setprop(install, L"AllUsersPageDisabled", disabled ? L"1" : L"");
  if (disabled) set = msi_api::setprop(install, L"ALLUSERS", L"1") && set;
  return set ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT IsTargetDirChangable(MSIHANDLE install) {
  msiread reader(install);
  FileFetch files;
  try {
    if (!files.Select(reader)) return ERROR_SUCCESS;
  } catch (const msier::query&) {
    return ERROR_SUCCESS;
  } catch (const msier::system&) {
    return ERROR_SUCCESS;
  }
  const std::wstring program_files = msi_api::getprop(install, L"ProgramFilesFolder");
  const std::wstring common_files = msi_api::getprop(install, L"CommonFilesFolder");
  const std::wstring system = msi_api::getprop(install, L"SystemFolder");
  for (std::size_t i = 0; i < files.Count(); ++i) {
    std::wstring folder;
    if (!msi_api::get_filefolder(install, files.Row(i)[0], folder)) continue;
    if (!StartsWith(folder, common_files) && !StartsWith(folder, system) && StartsWith(folder, program_files)) {
      msi_api::setprop(install, L"TargetDirChangable", L"1");
      break;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace Tavrix
