// Helpers of the Win32 and shell directory tests: a temporary folder removed with its contents.
#pragma once

#include <windows.h>

#include <string>

#include "common/text.h"

namespace dir_test {

// Each unit is cut to its low byte, which will do for messages but not for names that go back to
// the system. A null pointer gives "(null)" and an empty text stays empty.
inline std::string Narrow(const Common::WideChar* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return text == nullptr && out.empty() ? "(null)" : out;
}
inline std::string Narrow(const Common::WideString& text) {
  return Narrow(text.c_str());
}

// Windows removes only empty folders, so the contents go first, depth first. Failures are ignored,
// and whatever cannot be deleted stays behind.
inline void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // Following these two entries would lead back into the same folder or up into its parent.
      // The continue goes on to the loop condition, so the next entry is still fetched.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(child);
      } else {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    // An open search holds the folder, so it is closed before the folder is removed.
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// A new folder in the temporary folder (path without a final "\"), removed with its contents.
struct TempFolder {
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps programs running at the same time apart, and the counter does so for
    // folders within one program.
    static LONG counter = 0;
    path = std::wstring(base) + L"dirtest" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(InterlockedIncrement(&counter));
    CreateDirectoryW(path.c_str(), nullptr);
  }
  ~TempFolder() { RemoveTree(path); }
  // A copy would remove the folder a second time, while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The full path of the new file.
  std::wstring Write(const std::wstring& name, const std::string& content, DWORD attributes = 0) const {
    const std::wstring file = path + L"\\" + name;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 7, nullptr, CREATE_ALWAYS,
                                attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(handle);
    return file;
  }
  std::string Read(const std::wstring& name) const {
    HANDLE handle =
        CreateFileW((path + L"\\" + name).c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    // At most 4096 bytes are read; a longer file comes back cut off.
    std::string content(4096, '\0');
    DWORD read = 0;
    ReadFile(handle, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(handle);
    content.resize(read);
    return content;
  }
  std::wstring Folder(const std::wstring& name) const {
    const std::wstring folder = path + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
  }

  std::wstring path;
};

}  // namespace dir_test
