// The file layer of the installer's custom actions: tests, opens, copies and deletes files and finds the
// well-known folders through the core file library, throwing Common::Error. Each operation wraps the
// library's error as the cause of its own, which names the path ("path,$module"; a copy
// "path1,path2,$module").
//
//   if (FileUtils::FileExist(L"C:\\data\\a.txt")) FileUtils::CopyFile(L"C:\\data\\a.txt", L"D:\\a.txt");
//   std::wstring logs = FileUtils::QueryDirectoryPathByID(4, L"Agent", L"logs");  // ...\Quenlor\Agent\logs
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "file/file_object.h"
#include "serialize/serializer.h"

namespace FileUtils {

inline constexpr std::uint32_t kUnknownDirectoryCode = 0x25E0001;
inline constexpr std::uint32_t kStatFileCode = 0x25E0002;
inline constexpr std::uint32_t kStatDirectoryCode = 0x25E0003;
inline constexpr std::uint32_t kCreateFileCode = 0x25E000A;
inline constexpr std::uint32_t kOpenFileCode = 0x25E000B;
inline constexpr std::uint32_t kWriteFileCode = 0x25E0013;
inline constexpr std::uint32_t kDeleteFileCode = 0x25E0014;

// The byte buffer of binary values is the serializer's.
using SharedByteBuffer = Common::SharedBuffer;

struct FileInfo {
  std::wstring full_path;
  std::wstring directory_path;  // ends with "\"
  std::wstring name;            // as the directory stores it
};

// True for any entry of that name, folders included; false when it or its parent does not exist.
bool FileExist(const std::wstring& path);
bool DirectoryExist(const std::wstring& path);
// Nothing to do when the file does not exist.
void DeleteFile(const std::wstring& path);
FileInfo StatFile(const std::wstring& path);
// Opened for reading, shared for reading, writing and deletion when share is set, else for reading only.
std::unique_ptr<si_file> OpenFileI(const std::wstring& path, std::wstring& full_path, bool share);
std::unique_ptr<si_file> OpenFileI(const std::wstring& path, bool share);
// Opened without truncation or sharing; created when it does not exist.
std::unique_ptr<rio_file> OpenOrCreateFileIO(const std::wstring& path, std::wstring& full_path);
// The destination ends up the same length as the source.
void CopyFile(const std::wstring& source, const std::wstring& destination);

// 0 the folder of this code's module, 1 the current folder, 2 the temporary folder, 3 the common application
// data, 4 its product folder, 5 the executable's folder, 6 the user's roaming application data, 7 its product
// folder; 0x25E0001 for other numbers.
std::wstring QueryDirectoryFullPathByID(std::uint32_t number);
std::wstring QueryDirectoryPathByID(std::uint32_t number, const std::wstring& part1,
                                    const std::wstring& part2);

namespace Detail {
// The path of the core library's special directory (the temporary one in its long form).
std::wstring QuerySpecialDirectoryFullPath(std::uint32_t id);
}  // namespace Detail

// left, a "\" unless left already ends with one, then right.
std::wstring CombinePath(const std::wstring& left, const std::wstring& right);
std::wstring CombinePath(const std::wstring& left, const std::wstring& middle, const std::wstring& right);
// The text before the last "\"; the whole path without one.
std::wstring GetParentPath(const std::wstring& path);
std::wstring GetModuleDirectory();
std::wstring GetExecutablePath();

}  // namespace FileUtils
