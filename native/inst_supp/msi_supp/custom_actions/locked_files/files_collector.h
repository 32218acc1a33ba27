// The files a locked-files check looks at: those the running installation replaces or removes, and the key
// files of the products it upgrades that are still installed, each as a lower-cased full path. Reading the
// upgraded products also unregisters the catalogue browser (zazavir_izodoro) from the local agent when one of
// them carries it.
//
//   LockedFiles::FilesCollectorImpl collector(tracer, MsiApi::CreateWinApi(), properties, install, unregister);
//   std::set<std::wstring> check, added;
//   collector.GetFilesOfActiveInstallation(reinstall_mode, check, added);
//   collector.GetFilesOfUpgradableProducts(check, added);
//
// The installation's database errors escape GetFilesOfActiveInstallation; an upgraded product's errors only
// skip that product.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/simple_database/include/simple_database/simple_database.h"

namespace LockedFiles {

inline constexpr std::uint32_t kReadPackageErrorCode = 0x1FC0066;
// The local agent that the catalogue browser's key file is unregistered from.
inline constexpr char kCatalogueBrowserHost[] = "localhost";
inline constexpr int kCatalogueBrowserPort = 43240;
inline constexpr char kCatalogueBrowserService[] = "zazavir_izodoro";

enum class ComponentAction : std::uint32_t { Add = 0, Remove = 1, StayInstalled = 2 };

// Component name to what the installation does to it, ordered by UTF-16 code units.
using ComponentMap = std::map<std::wstring, ComponentAction>;
using FileSet = std::set<std::wstring>;

// Removes the catalogue browser's registration at the local agent (kCatalogueBrowserHost, kCatalogueBrowserPort,
// kCatalogueBrowserService; a request in its default state, so the skip flag is false) and gives the answer's
// HTTP status; a transport failure throws Common::Error. The registration client is a deliverable's part, so
// the DLL that links it hands this call in.
using UnregisterCall = std::function<std::int32_t()>;

// Reads of one installer database: the running installation's (never committed) or a package file's.
class MsiDB {
 public:
  struct ComponentData {
    std::wstring ComponentId;
    std::wstring Directory_;
    std::int32_t Attributes = 0;
    std::wstring KeyPath;
  };
  struct FileData {
    std::wstring name;  // the long file name
    std::wstring Version;
  };

  MsiDB(CustomActionFramework::TracerPtr tracer, MSIHANDLE install);
  // Read only; throws 0x22D0006 when the file cannot be opened.
  MsiDB(CustomActionFramework::TracerPtr tracer, const std::wstring& package);

  std::vector<std::wstring> GetFeatures();
  std::vector<std::wstring> GetFeatureComponents(const std::wstring& feature);
  // Throws 0x1FC0066 with the query's text when the component has no row.
  ComponentData GetComponentData(const std::wstring& component);
  std::vector<FileData> GetComponentFiles(const std::wstring& component);
  std::vector<std::wstring> GetUpgradeActionProperties();

 private:
  std::vector<std::wstring> ReadColumn(SimpleDB::SelectQueryBuilder& select);

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<SimpleDB::QueriesFactory> queries_;
};

// The long part of a File table name: the text after the first "|" unless it is the last character.
std::wstring LongFileName(const std::wstring& file_name);

// Up to four decimal fields of 16 bits, major first; missing fields are 0.
std::uint64_t ParseVersion(const std::wstring& version);
// A component name of at least 36 characters ending in one of the excluded identifiers.
bool IsExcludedComponent(const std::wstring& name);
// A lower-cased path that contains an excluded file text.
bool IsExcludedFile(const std::wstring& lowered_path);
// Whether the installer would overwrite the file on disk (its version resource against the package version)
// under the REINSTALLMODE letters ("omus" when empty); false when the file does not exist, true when its
// version cannot be read otherwise.
bool WillReplaceFile(const std::wstring& path, const std::wstring& version, const std::wstring& reinstall_mode);

class FilesCollector : Common::NonCopyable {
 public:
  virtual ~FilesCollector() = default;
  virtual void GetFilesOfActiveInstallation(const std::wstring& reinstall_mode, FileSet& files_to_check,
                                            FileSet& files_added) = 0;
  virtual void GetFilesOfUpgradableProducts(FileSet& files_to_check, const FileSet& files_added) = 0;
};

class FilesCollectorImpl final : public FilesCollector {
 public:
  // The upgraded products are read through api as well (MsiApi::CreateProduct over it).
  FilesCollectorImpl(CustomActionFramework::TracerPtr tracer, std::shared_ptr<MsiApi::WinApi> api,
                     std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties, MSIHANDLE install,
                     UnregisterCall unregister_catalogue_browser)
      : tracer_(std::move(tracer)), api_(std::move(api)), properties_(std::move(properties)), install_(install),
        unregister_catalogue_browser_(std::move(unregister_catalogue_browser)) {}

  void GetFilesOfActiveInstallation(const std::wstring& reinstall_mode, FileSet& files_to_check,
                                    FileSet& files_added) override;
  void GetFilesOfUpgradableProducts(FileSet& files_to_check, const FileSet& files_added) override;

 private:
  void CollectFeatureComponents(MsiDB& database, const std::wstring& feature, ComponentAction action,
                                ComponentMap& components);
  // The directory's target path (with its trailing separator), empty when the installer gives none.
  std::wstring GetDirectoryPath(const std::wstring& directory);
  std::vector<std::wstring> GetUpgradableProductCodes(MsiDB& database);
  void CollectProductFiles(const std::wstring& product_code, FileSet& files_to_check, const FileSet& files_added);
  void UnregisterCatalogBrowser();

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<MsiApi::WinApi> api_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  MSIHANDLE install_;
  UnregisterCall unregister_catalogue_browser_;
};

}  // namespace LockedFiles
