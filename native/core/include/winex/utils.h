// Small system utilities of the Windows layer: file versions, ANSI text, WININIT.INI lines, the machine's
// product type and top-level windows.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace Windows {

// The file version words of path's version resource (through the NT call layer); the Windows error code, 0
// on success: the size query's error without a resource, ERROR_RESOURCE_DATA_NOT_FOUND without fixed
// information. Either output may be null.
DWORD GetFileVersion(const wchar_t* path, DWORD* most_significant = nullptr, DWORD* least_significant = nullptr);

// At most max_characters of text, cut after its first terminator, in the ANSI code page; the bytes written.
int WideToAnsi(char* out, int out_size, const wchar_t* text, int max_characters);

// Capacity of a WININIT.INI rename line: two short paths of up to 512 bytes, "=" and the line feed.
inline constexpr std::size_t kWininitLineCapacity = 1026;
// "<short target>=<short source>\n" into out (kWininitLineCapacity bytes); a missing path is "NUL" ("DIRNUL"
// for a directory).
void MakeWininitRenameLine(char* out, const char* target, const char* source, bool directory);

// Flags of MoveFileAtReboot.
inline constexpr unsigned kMoveSourceMustExist = 1;
inline constexpr unsigned kMoveAtRebootOnly = 2;  // schedule at once, no attempt now
inline constexpr unsigned kMoveDirectory = 4;
// Moves source (quotes around it dropped) to target, or deletes it when target is empty, now or else at the
// next restart (MoveFileExW), through the NT call layer; true on success. The process counts what it
// scheduled.
bool MoveFileAtReboot(std::wstring source, const std::wstring& target, unsigned flags);

// True when the machine's product type is domain controller.
bool IsDomainController();

// The top-level window of a class, or null.
HWND FindTopLevelWindow(const char* class_name);

}  // namespace Windows
