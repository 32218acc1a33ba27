// Where the managed-machine service keeps its SQLite database (with its "-shm" and "-wal" companions): the
// recorded path, the package's new data folder, the move of a database that still lies in the old default
// place (the maker's folder, two levels above the new one) and the record of one in a place of the user's
// choice, and the removal at an uninstall that deletes all settings.
//
//   Brimwald::MoveOldDatabaseIfNeed(tracer, L"c:\\programdata\\quenlor\\tollvanis\\brimwalddata\\",
//                                   L"c:\\programdata\\quenlor\\old.db3");
//
// A database is moved only when its main file moves: one that stays (a failed move, or a database already in
// the new folder, which is never replaced) is recorded like one in a custom place, so the service keeps its
// data.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace Brimwald {

inline constexpr std::uint32_t kDbPathNotRecorded = 0xD20214;
inline constexpr wchar_t kSqlitePrefix[] = L"sqlite-v2://";

// The folder of the package file "brimwald_data_path_maker", lower case; code 1 when it has none.
std::wstring GetNewDmlBaseFolder(MSIHANDLE install);
// The recorded path ("BrimwaldDmlDbProtocol", else "SQLiteDBPath"), lower case; empty when none.
std::wstring GetBrimwaldDmlDatabasePath(CustomAction::Tracer& tracer);
std::wstring GetDmlDatabaseFileName();
void MoveOldDatabaseIfNeed(CustomAction::Tracer& tracer, const std::wstring& new_folder,
                           const std::wstring& old_path);
bool IsDatabaseInDefaultPlace(const std::wstring& old_path, const std::wstring& new_folder);
// The file and its companions (missing companions skipped); true when all moved. When a companion cannot
// move, the files that moved go back and the result is false; when one of them cannot go back either, the
// database lies in two places and 0xD20214 is thrown after a line naming both.
bool MoveDatabaseFiles(CustomAction::Tracer& tracer, const std::wstring& from, const std::wstring& to);
// Moves one file, unless the target exists and replace is false; true when it moved.
bool MoveDatabaseFile(CustomAction::Tracer& tracer, const std::wstring& from, const std::wstring& to,
                      bool replace = false);
bool SetDbPathInRegistry(CustomAction::Tracer& tracer, const std::wstring& path);
void RemoveDmlObjects(CustomAction::Tracer& tracer, const std::wstring& database_path);
void RemoveBrimwaldDataFolder(CustomAction::Tracer& tracer);

namespace detail {
// The file move of the database steps, replaceable to reach a failed move back.
struct MoveCalls {
  BOOL(WINAPI* move_file)(LPCWSTR from, LPCWSTR to, DWORD flags);
};
extern MoveCalls g_move_calls;
}  // namespace detail

}  // namespace Brimwald
