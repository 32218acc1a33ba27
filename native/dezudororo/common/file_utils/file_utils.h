// The file layer of the installer's custom actions: tests, opens, copies and deletes files and finds the
// well-known folders through the core file library, throwing Common::Error. Each operation wraps the
// library's error as the cause of its own, which names the path ("path,$module"; a copy
// "path1,path2,$module").
//
//   if (FileUtils::FileExist(L"C:\\data\\a.txt")) FileUtils::CopyFile(L"C:\\data\\a.txt", L"D:\\a.txt");
//   std::wstring logs = FileUtils::QueryDirectoryPathByID(4, L"Agent", L"logs");  // ...\Quenlor\Agent\logs
#pragma once

// Before the declarations: the names that windows.h maps to their wide forms (CreateDirectory, DeleteFile,
// CopyFile) are then mapped alike in every unit.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/xml_parser.h"
#include "file/dir.h"
#include "file/file_object.h"
#include "dezudororo/include/serialize/serializer.h"

namespace FileUtils {

inline constexpr std::uint32_t kUnknownDirectoryCode = 0x25E0001;
inline constexpr std::uint32_t kStatFileCode = 0x25E0002;
inline constexpr std::uint32_t kStatDirectoryCode = 0x25E0003;
inline constexpr std::uint32_t kEnumerateDirectoryCode = 0x25E0005;
inline constexpr std::uint32_t kLoadXmlFileCode = 0x25E0007;
inline constexpr std::uint32_t kSaveXmlFileCode = 0x25E0009;
inline constexpr std::uint32_t kCreateFileCode = 0x25E000A;
inline constexpr std::uint32_t kOpenFileCode = 0x25E000B;
inline constexpr std::uint32_t kCreateDirectoryCode = 0x25E000F;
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
// DeleteFile for a folder others may write, as a service deletes there: the file goes by its handle, a link
// there as the link, and a link on the way is refused (Common::RemoveFileUnfollowed). Nothing to do when the
// file or a folder on the way does not exist; a folder there is refused.
void DeleteFileUnfollowed(const std::wstring& path);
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

// a + "\" + b when both are non-empty and a ends in neither "/" nor "\"; otherwise a + b.
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// left, a "\" unless left already ends with one, then right.
std::wstring CombinePath(const std::wstring& left, const std::wstring& right);
std::wstring CombinePath(const std::wstring& left, const std::wstring& middle, const std::wstring& right);
// The text before the last "\"; the whole path without one.
std::wstring GetParentPath(const std::wstring& path);
// The text after the last "/" or "\", trailing separators ignored; the whole path without one.
std::wstring GetLastPathComponent(const std::wstring& path);
std::wstring GetModuleDirectory();
std::wstring GetExecutablePath();

// ---- The files of the settings library. Each failure is thrown as the error of the operation with the path
// over the library's error.

// Creates the folder and every missing parent; an existing folder is no error (0x25E000F).
void CreateDirectory(const std::wstring& path);

// Called with an entry's name and full path; true stops the listing.
using EnumerateCallback = std::function<bool(const std::wstring& name, const std::wstring& full_path)>;

// The plain files of the folder in the listing's order; with recursive those of its sub-folders too (each
// with the sub-folder's full path), with follow_links the files that symbolic links in the folder itself
// lead to (by the target's name and full path; a link that leads nowhere is skipped). True when the callback
// stopped the listing. Any failure, the callback's own included, is 0x25E0005 over it.
bool EnumerateFilesInDirectory(const std::wstring& path, EnumerateCallback callback, bool recursive,
                               bool follow_links);

// A new, empty file open for reading and writing, replacing one of that name; full_path gets the path the
// library used. options other than 0 share the file with other readers and writers. 0x25E000A on failure.
std::unique_ptr<rio_file> CreateFileIO(const std::wstring& path, std::wstring& full_path,
                                       std::uint32_t options);

// The document's root; 0x25E0007 over the parse error (line and column) for a document that does not read,
// the opening's 0x25E000B for a file that cannot be opened.
std::unique_ptr<xml_parser::tag> LoadXmlFile(const std::wstring& path);

// Writes the document indented, with byte-order mark and declaration, into path + ".tmp", flushed to the
// disk, and then moves that file over path, so that path holds the old or the new document, never a part of
// one. A failed write is 0x25E0009 (the temporary file stays), a failed creation of it 0x25E000A.
void SaveXmlFile(const std::wstring& path, const xml_parser::tag& root, std::uint32_t options);

// A document of one empty element of that name, saved as SaveXmlFile saves.
void CreateEmptyXmlFile(const std::wstring& path, const std::string& root_name, std::uint32_t options);

// The text before the last "\"; the whole path without one.
inline std::wstring GetParentFolder(const std::wstring& path) {
  return GetParentPath(path);
}

namespace Detail {
// Moves from over to, replacing it; 0x25E0009 naming to.
void RenameFile(const std::wstring& from, const std::wstring& to);
}  // namespace Detail

namespace detail {
// Opens the iterator over a folder that is being listed; tests replace it to list entries that their file
// system cannot make. The default is the folder's own GetIterator.
using FolderIteratorOpener = i_dir::iterator* (*)(rio_dir& folder);
struct FolderIteratorCalls {
  FolderIteratorOpener open_folder_iterator;
};
extern FolderIteratorCalls g_folder_iterator_calls;
}  // namespace detail

}  // namespace FileUtils
