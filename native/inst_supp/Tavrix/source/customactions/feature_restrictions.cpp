#include "inst_supp/Tavrix/source/customactions/feature_restrictions.h"

#include <msiquery.h>

#include <cwchar>
#include <map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/fetch.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "winex/layer_nt.h"

namespace Tavrix {
namespace {

constexpr DWORD kPieceSize = 8;
constexpr DWORD kTempCapacity = MAX_PATH;
constexpr int kFullUserInterface = 5;

// Restriction fetch columns.
constexpr std::size_t kFeatureColumn = 0;
constexpr std::size_t kBinaryColumn = 1;
constexpr std::size_t kEntryColumn = 2;
constexpr std::size_t kTextColumn = 3;
// Feature fetch column of the title.
constexpr std::size_t kTitleColumn = 2;

using Checker = BYTE(__cdecl*)(MSIHANDLE);

// The stream field copied into the file in pieces of 8 bytes, up to the first short read.
bool CopyStream(MSIHANDLE record, HANDLE file) {
  char piece[kPieceSize];
  for (;;) {
    DWORD size = kPieceSize;
    if (MsiRecordReadStream(record, 1, piece, &size) != ERROR_SUCCESS || size > kPieceSize) return false;
    DWORD written = 0;
    if (size != 0 && (!WriteFile(file, piece, size, &written, nullptr) || written != size)) return false;
    if (size < kPieceSize) return true;
  }
}

std::wstring Warning(const std::wstring& text, const std::wstring& default_warning, const std::wstring& feature,
                     const std::wstring& title) {
  std::wstring warning = text.empty() ? default_warning + feature : text;
  const std::size_t placeholder = warning.find(L"{0}");
  if (placeholder != std::wstring::npos) warning.replace(placeholder, 3, title);
  return warning;
}

// The fetch's rows read; false when the table cannot be read (a missing table among others).
bool Selected(Fetch& fetch, msidb& database) {
  try {
    return fetch.Select(database);
  } catch (const msier::query&) {
  } catch (const msier::system&) {
  }
  return false;
}

}  // namespace

CADll::CADll(HMODULE module, std::wstring path, std::wstring reserved)
    : module_(module), path_(std::move(path)), reserved_(std::move(reserved)) {}

CADll::~CADll() {
  module_.reset();  // unloaded before its files go
  if (!path_.empty()) Windows::LayerNT::Instance->DeleteFileW(path_.c_str());
  if (!reserved_.empty()) Windows::LayerNT::Instance->DeleteFileW(reserved_.c_str());
}

std::unique_ptr<CADll> ExtractBinaryToTempDll(MSIHANDLE database, const std::wstring& name) {
  Common::MsiHandle view;
  const Common::MsiHandle parameters(MsiCreateRecord(1));
  Common::MsiHandle record;
  if (MsiDatabaseOpenViewW(database, L"SELECT `Data` FROM `Binary` WHERE `Name`=?", view.put()) !=
          ERROR_SUCCESS ||
      MsiRecordSetStringW(parameters.get(), 1, name.c_str()) != ERROR_SUCCESS ||
      MsiViewExecute(view.get(), parameters.get()) != ERROR_SUCCESS ||
      MsiViewFetch(view.get(), record.put()) != ERROR_SUCCESS) {
    return nullptr;
  }
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  wchar_t folder[kTempCapacity + 1] = {};
  const DWORD length = layer.GetTempPathW(kTempCapacity, folder);
  if (length == 0 || length > kTempCapacity) return nullptr;
  wchar_t reserved[MAX_PATH + 1] = {};
  if (layer.GetTempFileNameW(folder, L"ca_", 0, reserved) == 0) return nullptr;
  // Holds the reserved name from here on: every path below deletes both files.
  const std::wstring path = std::wstring(reserved) + L".dll";
  auto library = std::make_unique<CADll>(nullptr, path, reserved);
  Common::KernelHandle file(layer.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return nullptr;
  if (!CopyStream(record.get(), file.get())) return nullptr;
  file.reset();
  library->set_module(layer.LoadLibraryW(path.c_str()));
  if (library->module() == nullptr) return nullptr;
  return library;
}

bool CheckFeatureInstallAction(MSIHANDLE install, const std::wstring& feature) {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  const UINT result = MsiGetFeatureStateW(install, feature.c_str(), &installed, &action);
  if (result == ERROR_UNKNOWN_FEATURE) {
    msi_api::logf(install, L"TAVRIX:Unknown feature '%s'", feature.c_str());
    return false;
  }
  if (result == ERROR_INVALID_HANDLE) {
    msi_api::logf(install, L"TAVRIX:Installation handle is invalid");
    return false;
  }
  if (result != ERROR_SUCCESS) {
    msi_api::logf(install, L"TAVRIX:MsiGetFeatureState(%s) failed with error %d", feature.c_str(),
                  static_cast<int>(result));
    return false;
  }
  if (action == INSTALLSTATE_LOCAL || action == INSTALLSTATE_SOURCE || action == INSTALLSTATE_DEFAULT) return true;
  msi_api::logf(install, L"TAVRIX:Installation of feature '%s' is not allowed. InstallAction = %d", feature.c_str(),
                static_cast<int>(action));
  return false;
}

UINT MsiCheckFeaturesRestrictions(MSIHANDLE install) {
  msi_api::logf(install, L"TAVRIX:MsiCheckFeaturesRestrictions started");
  msiread reader(install);
  RestrictionsFetch restrictions;
  if (!Selected(restrictions, reader)) {
    msi_api::logf(install, L"TAVRIX:Unable to load Restrictions");
    return ERROR_SUCCESS;
  }
  const std::wstring default_warning = msi_api::getprop(install, L"FeatureRestrictedWarning");
  const Common::MsiHandle database(MsiGetActiveDatabase(install));
  if (!database) {
    msi_api::logf(install, L"TAVRIX:MsiGetActiveDatabase failed");
    return ERROR_INSTALL_FAILURE;
  }
  FeaturesFetch features;
  if (!Selected(features, reader)) {
    msi_api::logf(install, L"TAVRIX:Unable to load feature list from installer database");
    return ERROR_INSTALL_FAILURE;
  }
  std::map<std::wstring, std::wstring> titles;
  for (std::size_t i = 0; i < features.Count(); ++i) {
    const std::span<std::wstring> row = features.Row(i);
    titles[row[0]] = row[kTitleColumn];
  }
  // Released (unloaded, files deleted) on every way out.
  std::multimap<std::wstring, std::unique_ptr<CADll>> libraries;
  for (std::size_t i = 0; i < restrictions.Count(); ++i) {
    const std::span<std::wstring> row = restrictions.Row(i);
    const std::wstring& feature = row[kFeatureColumn];
    const std::wstring& binary = row[kBinaryColumn];
    const std::wstring& entry = row[kEntryColumn];
    std::wstring title;
    if (const auto found = titles.find(feature); found != titles.end()) {
      title = found->second;
    } else {
      msi_api::logf(install, L"TAVRIX:Thre is no such feature in a database: %s", feature.c_str());
    }
    if (!CheckFeatureInstallAction(install, feature)) continue;
    msi_api::logf(install, L"TAVRIX:Open fun\u00f1tion '%s' from binary '%s' for feature '%s'", entry.c_str(),
                  binary.c_str(), feature.c_str());
    std::unique_ptr<CADll> library = ExtractBinaryToTempDll(database.get(), binary);
    if (library == nullptr) {
      msi_api::logf(install, L"TAVRIX:Unable to open binary '%s'", binary.c_str());
      return ERROR_INSTALL_FAILURE;
    }
    const HMODULE module = library->module();
    libraries.emplace(binary, std::move(library));
    const auto checker = reinterpret_cast<Checker>(
        reinterpret_cast<void*>(GetProcAddress(module, Common::WideToLatin1(entry).c_str())));
    if (checker == nullptr) {
      msi_api::logf(install, L"TAVRIX:Unable to open functions '%s'", entry.c_str());
      return ERROR_INSTALL_FAILURE;
    }
    if (checker(install) != 0) {
      msi_api::logf(install, L"TAVRIX:%s function succeeded", entry.c_str());
      continue;
    }
    const std::wstring warning = Warning(row[kTextColumn], default_warning, feature, title);
    msi_api::setprop(install, L"FeatureRestricted", feature.c_str());
    msi_api::setprop(install, L"FeatureRestrictedWarning", warning.c_str());
    msi_api::logf(install, L"TAVRIX:%s", warning.c_str());
    if (std::wcstol(msi_api::getprop(install, L"UILevel").c_str(), nullptr, 10) == kFullUserInterface) {
      return ERROR_SUCCESS;
    }
    msi_api::logf(install, L"TAVRIX:MsiCheckFeaturesRestrictions failed.");
    return ERROR_INSTALL_FAILURE;
  }
  msi_api::setprop(install, L"FeatureRestricted", L"");
  msi_api::logf(install, L"TAVRIX:MsiCheckFeaturesRestrictions done");
  return ERROR_SUCCESS;
}

}  // namespace Tavrix
