// Helpers of the component and account actions: modify rights for an account on a folder, files carried in
// the module's own ZIP archive copied to disk, and a lower-case copy of a text.
//
//   std::wstring path;   // empty: the entry's name
//   if (ExtractModuleFileToTemp(L"tool.exe", path)) ...          // path: %TEMP%\tool.exe
//   UINT result = EnableDirectoryWriteAccess(install, L".", L"svcuser", folder);   // 0 or 1603
#pragma once

#include <windows.h>

#include <msi.h>

#include <string>

inline constexpr DWORD kFolderModifyMask = 0x001301FF;
inline constexpr std::uint32_t kExtractBufferSize = 102400;
inline constexpr std::size_t kMaxFolderPath = MAX_PATH;

// Grants domain\user (the computer's name for "" or ".") kFolderModifyMask on the folder with inheritance to
// files and subfolders, keeping the folder's own entries; 0 or 1603 after a "TAVRIX:" line.
UINT EnableDirectoryWriteAccess(MSIHANDLE install, const std::wstring& domain, const std::wstring& user,
                                const std::wstring& folder);

// Copies the archive entry to out (replacing a file there); false, and no file left, when it fails.
bool ExtractModuleFile(const std::wstring& entry, const std::wstring& out);
// The same into the temporary folder under out (the entry's name when empty), out becoming the full path. A
// file already there is deleted first and the copy made as a new file, so nothing placed there beforehand is
// written through.
bool ExtractModuleFileToTemp(const std::wstring& entry, std::wstring& out);

std::wstring ToLowerCopy(const std::wstring& text);
