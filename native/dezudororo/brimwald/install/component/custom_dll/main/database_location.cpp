/*
 * Finds, moves, records and removes the service's database. The preparation calls the two
 * look-ups, and their lower-case results come back to MoveOldDatabaseIfNeed at the install, which
 * compares folders as plain text. That function either moves the files as one set or records the
 * old path in the registry, and throws when neither leaves a usable state. At an uninstall,
 * RemoveDmlObjects deletes the files at the recorded path and RemoveBrimwaldDataFolder clears the
 * package's own data folder.
 */
#include "dezudororo/brimwald/install/component/custom_dll/main/database_location.h"

#include <cwctype>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/module_resources.h"
#include "dezudororo/brimwald/install/component/custom_dll/lib/directory_utils.h"
#include "file/unfollowed_removal.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "inst_supp/msi_supp/utils.h"
#include "winex/registry.h"

namespace Brimwald {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr wchar_t kDataPathMaker[] = L"brimwald_data_path_maker";
// Only ever read, as a fallback; SetDbPathInRegistry writes the newer name, which then wins at the
// next look-up.
constexpr wchar_t kOlderValue[] = L"SQLiteDBPath";
constexpr const wchar_t* kCompanions[] = {L"-shm", L"-wal"};

void Log(CustomAction::Tracer& tracer, const std::wstring& text) {
  CustomAction::TraceLine(tracer, text);
}

// A missing resource gives an empty string instead of an error, so callers have to test for empty
// themselves.
std::wstring Resource(const char* name) {
  const wchar_t* text = Common::FindStringResource(name);
  return text != nullptr ? text : L"";
}

// Cuts at the last separator: "c:\data\old.db3" gives "c:\data", and "c:\data\" gives "c:\data"
// too. Text without a separator comes back whole.
std::wstring BeforeLast(const std::wstring& text, wchar_t separator) {
  const std::size_t at = text.rfind(separator);
  return at == std::wstring::npos ? text : text.substr(0, at);
}

// True for a folder as well; a path whose attributes cannot be read counts as absent.
bool FileExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

detail::MoveCalls detail::g_move_calls = {&::MoveFileExW};

std::wstring GetNewDmlBaseFolder(MSIHANDLE install) {
  std::wstring folder;
  if (!msi_api::get_filefolder(install, kDataPathMaker, folder)) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 1, L"Failed to retrieve new dml database folder");
  }
  // Lower case here and in GetBrimwaldDmlDatabasePath lets the later folder comparisons use ==
  // although Windows paths ignore case.
  return ToLowerCopy(folder);
}

std::wstring GetBrimwaldDmlDatabasePath(CustomAction::Tracer& tracer) {
  Log(tracer, L"GetBrimwaldDmlDatabasePath: operation started.");
  const std::wstring key = Resource("brimwald_registry_settings_dml_key");
  const std::wstring name = Resource("brimwald_registry_settings_dml_protocol");
  // The empty result is the same as for no recorded path, so the install then treats the machine
  // as a new installation and moves nothing.
  if (key.empty() || name.empty()) {
    Log(tracer, L"GetBrimwaldDmlDatabasePath: failed to get registry keys names for dml database.");
    return {};
  }
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
  std::wstring path = registry.GetString(key, name, L"");
  if (path.empty()) path = registry.GetString(key, kOlderValue, L"");
  Log(tracer, L"GetBrimwaldDmlDatabasePath: operation completed successfully.");
  return ToLowerCopy(path);
}

std::wstring GetDmlDatabaseFileName() {
  return Resource("brimwald_dml_database_file");
}

// Ends in one of three ways: nothing to do, files moved, or old path recorded. A successful move
// returns without writing the registry.
void MoveOldDatabaseIfNeed(CustomAction::Tracer& tracer, const std::wstring& new_folder,
                           const std::wstring& old_path) {
  if (old_path.empty()) {
    Log(tracer, L"New instllation, do not need to move database.");
    return;
  }
  const std::wstring old_folder = BeforeLast(old_path, L'\\');
  Log(tracer, L"Old database path is '" + old_folder + L"'.");
  // Relies on new_folder ending in a backslash, so that only the backslash is cut off; without it
  // the last folder name would be lost and the target would be its parent.
  const std::wstring target_folder = BeforeLast(new_folder, L'\\');
  Log(tracer, L"New database path is '" + target_folder + L"'.");
  if (old_folder == target_folder) {
    Log(tracer, L"New and old database paths are the same.");
    return;
  }
  if (IsDatabaseInDefaultPlace(old_path, new_folder)) {
    Log(tracer, L"Old database in default place.");
    if (MoveDatabaseFiles(tracer, old_path, target_folder + L"\\" + GetDmlDatabaseFileName())) return;
    Log(tracer, L"The database stays at '" + old_path + L"': its path is recorded.");
  } else {
    Log(tracer, L"Old database in custom place.");
  }
  // The database stays at the old path here, so a failed record must stop the install: the service
  // would otherwise have no pointer to its data.
  if (!SetDbPathInRegistry(tracer, old_path)) {
    Log(tracer, L"Failed to update registry key with dml base path.");
    throw Common::MakeError(COMMON_ERROR_SITE, kDbPathNotRecorded);
  }
}

// Drops two levels from new_folder and compares the rest with the folder of old_path. With
// "c:\programdata\quenlor\tollvanis\brimwalddata\" the parent is
// "c:\programdata\quenlor\tollvanis" and the grandparent "c:\programdata\quenlor", which matches
// "c:\programdata\quenlor\old.db3". Paths with too few levels give false and are handled as a
// custom place.
bool IsDatabaseInDefaultPlace(const std::wstring& old_path, const std::wstring& new_folder) {
  if (new_folder.size() < 2) return false;
  // Starting at size - 2 steps over the trailing backslash; the size check above keeps that
  // subtraction from wrapping around.
  const std::size_t parent_end = new_folder.rfind(L'\\', new_folder.size() - 2);
  if (parent_end == std::wstring::npos) return false;
  const std::wstring parent = new_folder.substr(0, parent_end);
  const std::size_t grandparent_end = parent.rfind(L'\\');
  if (grandparent_end == std::wstring::npos) return false;
  const std::size_t old_end = old_path.rfind(L'\\');
  if (old_end == std::wstring::npos) return false;
  return old_path.substr(0, old_end) == parent.substr(0, grandparent_end);
}

bool MoveDatabaseFiles(CustomAction::Tracer& tracer, const std::wstring& from, const std::wstring& to) {
  if (!MoveDatabaseFile(tracer, from, to)) return false;
  // Holds the suffixes of the files already moved; the empty one stands for the main file.
  std::vector<std::wstring> moved = {L""};
  for (const wchar_t* companion : kCompanions) {
    if (!FileExists(from + companion)) continue;
    // The main file was not there: a companion already at the target belongs to no database and is replaced.
    if (MoveDatabaseFile(tracer, from + companion, to + companion, true)) {
      moved.push_back(companion);
      continue;
    }
    // A database without its write-ahead log loses committed transactions: what moved goes back.
    bool back = true;
    for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo) {
      // The move stands before && so that it is tried for every file, even after one has failed.
      // If "-wal" cannot move, "-shm" goes back first and the main file last. Without replace, a
      // file that has meanwhile appeared at the old place is not overwritten.
      back = MoveDatabaseFile(tracer, to + *undo, from + *undo) && back;
    }
    if (back) return false;
    Log(tracer, L"The database lies partly at '" + from + L"' and partly at '" + to +
                    L"': its files could not all be moved back.");
    throw Common::MakeError(COMMON_ERROR_SITE, kDbPathNotRecorded);
  }
  return true;
}

bool MoveDatabaseFile(CustomAction::Tracer& tracer, const std::wstring& from, const std::wstring& to,
                      bool replace) {
  // The check gives a clear log line; a target that appears after it is still kept, because
  // without MOVEFILE_REPLACE_EXISTING the move itself fails.
  if (!replace && FileExists(to)) {
    Log(tracer, L"Failed to move database: " + from + L". '" + to + L"' exists already.");
    return false;
  }
  // Copying is allowed because the two folders may lie on different volumes, where a plain rename
  // fails; write-through makes the call wait until the data is on the disk.
  const DWORD flags =
      MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!detail::g_move_calls.move_file(from.c_str(), to.c_str(), flags)) {
    Log(tracer, L"Failed to move database: " + from + L". Error " + std::to_wstring(::GetLastError()) + L".");
    return false;
  }
  return true;
}

bool SetDbPathInRegistry(CustomAction::Tracer& tracer, const std::wstring& path) {
  Log(tracer, L"SetDbPathInRegistry: operation started.");
  const std::wstring key = Resource("brimwald_registry_settings_dml_key");
  const std::wstring name = Resource("brimwald_registry_settings_dml_protocol");
  if (key.empty() || name.empty()) {
    Log(tracer, L"SetDbPathInRegistry: failed to get registry keys names for dml database.");
    return false;
  }
  return Windows::Registry(HKEY_LOCAL_MACHINE, 1).SetString(key, name, path, REG_SZ);
}

void RemoveDmlObjects(CustomAction::Tracer& tracer, const std::wstring& database_path) {
  Log(tracer, L"RemoveDmlObjects: started");
  std::wstring path = database_path;
  const std::size_t prefix = std::wstring(kSqlitePrefix).size();
  if (path.size() >= prefix && ToLowerCopy(path.substr(0, prefix)) == kSqlitePrefix) path.erase(0, prefix);
  Log(tracer, L"RemoveDmlObjects: Directory obtained");
  for (const std::wstring& file : {path, path + L"-shm", path + L"-wal"}) {
    if (!FileExists(file)) {
      Log(tracer, L"RemoveDmlObjects: '" + file + L"' does not exist");
    } else if (const Common::Error error = Common::RemoveFileUnfollowed(file.c_str()); !error) {
      // Users may write a custom database folder: the file goes by its handle, a link there as the link.
      Log(tracer, L"RemoveDmlObjects: '" + file + L"' was deleted");
    } else {
      // The removal's own error: a link refused on the way leaves no last error of its own.
      Log(tracer, L"RemoveDmlObjects: '" + file + L"' was not deleted: " + Common::Error::ToString(error));
    }
  }
  // RemoveDirectoryW refuses a folder that still has content, so a custom folder with the user's
  // other files stays; its result is ignored on purpose of that.
  const std::size_t slash = path.rfind(L'\\');
  if (slash != std::wstring::npos) ::RemoveDirectoryW(path.substr(0, slash).c_str());  // only when empty
}

void RemoveBrimwaldDataFolder(CustomAction::Tracer& tracer) {
  const std::wstring relative = std::wstring(Common::GetMessageText(Common::Msg::VendorName)) + L"\\" +
                                Common::GetMessageText(Msg::ProductFamilyName) + L"\\BrimwaldData";
  std::unique_ptr<rio_dir> folder = OpenCommonAppDataFolder(relative);
  RemoveDirTree(folder.get(), tracer);
}

}  // namespace Brimwald
