#include "inst_supp/Tavrix/source/customactions/upgrade/shortcuts.h"

#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file/dir.h"
#include "file/windows/win32_dir.h"
#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/Tavrix/source/customactions/directory_utils.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/fetch.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "winex/layer_nt.h"

namespace Tavrix {
namespace Upgrade {
namespace {

constexpr wchar_t kProgramMenuFolder[] = L"ProgramMenuFolder";
constexpr wchar_t kDesktopFolder[] = L"DesktopFolder";
constexpr wchar_t kBrandFolder[] = L"Quenlor";
constexpr std::size_t kPathBuffer = 261;
// A Directory chain deeper than this is taken for a loop.
constexpr int kMaxFolderDepth = 64;

// Shortcut fetch columns used here.
constexpr std::size_t kDirectoryColumn = 1;
constexpr std::size_t kNameColumn = 2;

std::wstring ErrorText(const Common::Error& error) { return Common::FormatErrorChain(error); }

// The long name of a "short|long" value.
std::wstring LongName(const std::wstring& value) {
  const std::size_t bar = value.find(L'|');
  return bar == std::wstring::npos ? value : value.substr(bar + 1);
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

bool IsShortcutRoot(const std::wstring& directory) {
  return directory == kProgramMenuFolder || directory == kDesktopFolder;
}

// Every Shortcut row of the database; none without the table.
std::vector<std::vector<std::wstring>> ShortcutRows(msidb& database) {
  ShortcutsFetch fetch;
  std::vector<std::vector<std::wstring>> rows;
  try {
    fetch.Select(database);
  } catch (const msier::query&) {
    return rows;
  }
  for (std::size_t i = 0; i < fetch.Count(); ++i) {
    const std::span<std::wstring> row = fetch.Row(i);
    rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

class ShortcutsCollector final : public Consumer<std::wstring> {
 public:
  ShortcutsCollector(MSIHANDLE install, TracerPtr tracer, std::unique_ptr<CustomActionData> data)
      : install_(install), tracer_(std::move(tracer)), data_(std::move(data)) {
    if (data_ == nullptr) throw InternalError(COMMON_ERROR_SITE);
    program_menu_ = GetPathById(install_, *tracer_, kProgramMenuFolder);
    desktop_ = GetPathById(install_, *tracer_, kDesktopFolder);
    own_ = GatherSelfShortcuts(install_, *tracer_);
  }
  ~ShortcutsCollector() override {
    data_->SetProperty(L"Shortcuts", list_);
    data_->SetProperty(kProgramMenuFolder, program_menu_);
    data_->SetProperty(kDesktopFolder, desktop_);
  }
  void OnData(const std::wstring& package) override {
    list_ += CollectShortcutsToRemove(install_, package, *tracer_, program_menu_, desktop_, own_);
  }

 private:
  std::wstring list_;
  MSIHANDLE install_;
  TracerPtr tracer_;
  std::wstring program_menu_;
  std::wstring desktop_;
  ShortcutSet own_;
  std::unique_ptr<CustomActionData> data_;
};

// The directory object of the path through the NT root, with the line of its failure.
std::unique_ptr<rio_dir> OpenFolder(win32_dir& root, const std::wstring& path, Common::Error& error) {
  std::unique_ptr<rio_dir> folder(root.OpenDir(path.c_str()));
  if (folder == nullptr) {
    error = root.TakeError();
  } else if (folder->HasError()) {
    error = folder->TakeError();
    folder.reset();
  }
  return folder;
}

void Line(CustomAction::Tracer& tracer, const std::wstring& text) { CustomAction::TraceLine(tracer, text); }

// A listed entry is deleted only as a ".lnk" file below the stored program-menu or desktop folder.
bool IsShortcutBelow(const std::wstring& path, const std::wstring& program_menu, const std::wstring& desktop) {
  const std::wstring comparable = ComparablePath(path);
  constexpr std::wstring_view kExtension = L".LNK";
  if (comparable.size() <= kExtension.size() || !comparable.ends_with(kExtension)) return false;
  bool below = false;
  for (const std::wstring* folder : {&program_menu, &desktop}) {
    const std::wstring root = ComparablePath(*folder);
    below = below || (!root.empty() && comparable.rfind(root + L"\\", 0) == 0);
  }
  if (!below) return false;
  const DWORD attributes = Windows::LayerNT::Instance->GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

OperationPtr CreateCollectShortCutsOperation(MSIHANDLE install, const TracerPtr& tracer,
                                             const std::wstring& done_property) {
  CreateCheckingContext(install, *tracer);
  auto composite = std::make_shared<CompositeCheckerWithExistanceCheck>(install, tracer);
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kShortcutsBranch));
  if (data == nullptr) {
    TraceFrom(*tracer, L"CreateCollectShortCutsOperation", L": Unable to open CustomActionData");
    throw InternalError(COMMON_ERROR_SITE);
  }
  composite->AddPackageConsumer(std::make_shared<ShortcutsCollector>(install, tracer, std::move(data)));
  auto source = std::make_shared<UpgradeProductInfoSource>(install, tracer);
  auto consumer = std::make_shared<UpgradeProductInfoConsumer>(composite, tracer);
  return CreateOperation<InstalledProductInfo>(source, consumer, done_property, tracer, install);
}

std::wstring GetPathById(MSIHANDLE install, CustomAction::Tracer& tracer, const std::wstring& directory) {
  constexpr wchar_t kFunction[] = L"GetPathById";
  TraceFrom(tracer, kFunction, L": started for '" + directory + L"'");
  wchar_t path[kPathBuffer] = {};
  DWORD size = kPathBuffer;
  const UINT result = MsiGetTargetPathW(install, directory.c_str(), path, &size);
  if (result != ERROR_SUCCESS) {
    TraceFrom(tracer, kFunction,
              L": MsiGetTargetPathW failed for '" + directory + L"' with error: " + std::to_wstring(result));
    return {};
  }
  TraceFrom(tracer, kFunction, std::wstring(L": done. Path is: ") + path);
  return path;
}

ShortcutSet GatherSelfShortcuts(MSIHANDLE install, CustomAction::Tracer& tracer) {
  msiread reader(install);
  ShortcutSet own;
  for (const std::vector<std::wstring>& row : ShortcutRows(reader)) {
    wchar_t folder[kPathBuffer] = {};
    DWORD size = kPathBuffer;
    if (MsiGetTargetPathW(install, row[kDirectoryColumn].c_str(), folder, &size) != ERROR_SUCCESS) continue;
    std::wstring path = folder;
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
    path += LongName(row[kNameColumn]) + L".lnk";
    own.insert(Upper(path));
    TraceFrom(tracer, L"GatherSelfShortcuts", L": Self shortcut found " + row[kNameColumn]);
  }
  return own;
}

std::wstring CollectShortcutsToRemove(MSIHANDLE install, const std::wstring& package, CustomAction::Tracer& tracer,
                                      const std::wstring& program_menu, const std::wstring& desktop,
                                      const ShortcutSet& own) {
  constexpr wchar_t kFunction[] = L"CollectShortcutsToRemove";
  msidb database(install);
  try {
    database.Open(package, true);
  } catch (const msier::system& failure) {
    Common::Error error = InternalError(COMMON_ERROR_SITE, L"Unable to open package '" + package + L"'.");
    Common::Error::AddWindowsError(error, COMMON_ERROR_SITE, static_cast<std::int32_t>(failure.code()));
    throw error;
  }
  std::wstring result;
  for (const std::vector<std::wstring>& row : ShortcutRows(database)) {
    const std::wstring folder = GetShortcutFolderPath(row[kDirectoryColumn], database);
    if (folder.empty()) continue;
    std::wstring path = folder + L"\\" + LongName(row[kNameColumn]) + L".lnk";
    const std::size_t cut = path.find(L'\\');
    const std::wstring& collected = path.substr(0, cut) == kProgramMenuFolder ? program_menu : desktop;
    const bool separated = !collected.empty() && collected.back() == L'\\';
    path = collected + path.substr(separated ? cut + 1 : cut);
    TraceFrom(tracer, kFunction, L": Shortcut resolved: " + path);
    if (own.count(Upper(path)) != 0) {
      TraceFrom(tracer, kFunction, L": Will not remove shortcut because it is being owened by the new product.");
      continue;
    }
    if (result.find(path) == std::wstring::npos) {
      result += path + L";";
      TraceFrom(tracer, kFunction, L": Shortcut found " + path);
    }
  }
  return result;
}

std::wstring GetShortcutFolderPath(const std::wstring& directory, msidb& database) {
  if (IsShortcutRoot(directory)) return directory;
  std::wstring path;
  std::wstring current = directory;
  for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
    TQueryVec rows;
    database.Query(L"SELECT `Directory_Parent`, `DefaultDir` FROM `Directory` WHERE `Directory` = ?", {{current}},
                   rows);
    if (rows.size() != 1 || rows[0].size() < 2) return {};
    // A row that is its own parent is a root: the chain ends there, outside both folders.
    if (rows[0][0] == current) return {};
    path = L"\\" + LongName(rows[0][1]) + path;
    current = rows[0][0];
    if (IsShortcutRoot(current)) return current + path;
  }
  return {};
}

void RemoveProgramMenuBrandFolder(CustomAction::Tracer& tracer, const std::wstring& program_menu) {
  constexpr wchar_t kFunction[] = L"RemoveProgramMenuBrandFolder";
  const std::wstring folder = program_menu + kBrandFolder;
  std::unique_ptr<win32_dir> root(CreateRootDir());
  std::unique_ptr<i_dir> drives(root != nullptr ? root->OpenSpecialDir(special_computer) : nullptr);
  auto* writable = dynamic_cast<o_dir*>(drives.get());
  if (writable == nullptr) {
    TraceFrom(tracer, kFunction, L": Failed to open drives root folder");
    return;
  }
  writable->RemoveDir(folder.c_str());
  if (writable->HasError()) {
    TraceFrom(tracer, kFunction,
              L": cannot delete program menu brand directory '" + folder + L"': " + ErrorText(writable->TakeError()));
  } else {
    TraceFrom(tracer, kFunction, L": program menu brand directory '" + folder + L"' deleted successfully.");
  }
}

}  // namespace Upgrade

UINT MsiCollectShortcuts(MSIHANDLE install) {
  return Upgrade::RunFramed(install, L"MsiCollectShortcuts", [&](const Upgrade::TracerPtr& tracer) {
    auto collector = std::make_shared<Upgrade::StringCollector>();
    Upgrade::CheckingOperations operations(install, collector, tracer);
    operations.Add(Upgrade::CreateCollectShortCutsOperation(install, tracer, L"MSICOLLECTSHORTCUTSDONE"));
    operations.Execute();
  });
}

UINT MsiRemoveShortcuts(MSIHANDLE install) {
  using namespace Upgrade;
  const TracerPtr tracer = CustomAction::MakeActionTracer(install, L"MsiRemoveShortcuts");
  if (tracer == nullptr) return ERROR_INSTALL_FAILURE;
  Line(*tracer, L"Started.");
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kShortcutsBranch));
  if (data == nullptr) {
    Line(*tracer, L"Unable to open CustomActionData");
    // A store that was refused fails the installation; one that is not there leaves nothing to remove.
    return ca_data::Refused() ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
  }
  std::wstring list;
  std::wstring program_menu;
  std::wstring desktop;
  if (!data->GetProperty(L"Shortcuts", list)) {
    Line(*tracer, L"Shortcuts to remove not found in CustomActionData");
    return ERROR_SUCCESS;
  }
  if (!data->GetProperty(kProgramMenuFolder, program_menu)) {
    Line(*tracer, L"ProgramMenuFolder property not found in CustomActionData");
    return ERROR_SUCCESS;
  }
  if (!data->GetProperty(kDesktopFolder, desktop)) {
    Line(*tracer, L"DesktopFolder property not found in CustomActionData");
    return ERROR_SUCCESS;
  }
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (root == nullptr) {
    Line(*tracer, L"Failed to open foler '" + desktop + L"'. Error: out of memory");
    return ERROR_SUCCESS;
  }
  Common::Error error;
  const std::unique_ptr<rio_dir> desktop_dir = OpenFolder(*root, desktop, error);
  if (desktop_dir == nullptr) {
    Line(*tracer, L"Failed to open foler '" + desktop + L"'. Error: " + ErrorText(error));
    return ERROR_SUCCESS;
  }
  for (const std::wstring& path : SplitList(list)) {
    if (path.empty()) continue;
    if (!IsShortcutBelow(path, program_menu, desktop)) {
      Line(*tracer, L"Skipped '" + path + L"': not a shortcut below the program menu or the desktop");
      continue;
    }
    if (!Windows::LayerNT::Instance->DeleteFileW(path.c_str())) {
      Line(*tracer, L"Unable to DeleteFile " + path + L" due to error " + std::to_wstring(GetLastError()));
      continue;
    }
    Line(*tracer, L"Shortcut deleted: " + path);
    const std::wstring folder = path.substr(0, path.rfind(L'\\'));
    std::unique_ptr<rio_dir> folder_dir = OpenFolder(*root, folder, error);
    if (folder_dir == nullptr) {
      Line(*tracer, L"Failed to open directory '" + folder + L"', error: " + ErrorText(error));
      continue;
    }
    const bool is_desktop = desktop_dir->GetRelation(folder_dir.get()) == relation_same;
    folder_dir.reset();
    if (is_desktop) continue;
    if (!Windows::LayerNT::Instance->RemoveDirectoryW(folder.c_str())) {
      Line(*tracer, L"cannot delete shortcut directory '" + folder + L"', error '" + std::to_wstring(GetLastError()) +
                        L"'");
    }
  }
  RemoveProgramMenuBrandFolder(*tracer, program_menu);
  return ERROR_SUCCESS;
}

}  // namespace Tavrix
