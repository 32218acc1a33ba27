// Resource modules: the ZIP archive beside a program or appended to it, and its files by language.
#include "common/resource/modules.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/error_binary.h"
#include "common/resource/languages.h"
#include "file/windows/win32_dir.h"
#include "file/zipfile.h"

namespace ResourceApi {
namespace {

constexpr char kRootLanguage[] = "en";

ModuleHandle* ToHandle(i_dir* dir) { return reinterpret_cast<ModuleHandle*>(static_cast<file_object*>(dir)); }
FileHandle* ToHandle(si_file* file) { return reinterpret_cast<FileHandle*>(static_cast<file_object*>(file)); }

void CopyTag(char* buffer, std::uint32_t size, const char* tag) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t length = std::min<std::size_t>(std::strlen(tag), size - 1);
  std::memcpy(buffer, tag, length);
  buffer[length] = 0;
}

void CloseObject(void* handle) { delete static_cast<file_object*>(handle); }

// The file at path for reading, through the process's first current folder.
std::shared_ptr<ri_file> OpenForReading(win32_dir& root, const wchar_t* path) {
  std::unique_ptr<si_file> file(root.OpenI(path, false));
  auto* random = dynamic_cast<ri_file*>(file.get());
  if (random == nullptr) return nullptr;
  file.release();
  return std::shared_ptr<ri_file>(random);
}

}  // namespace

i_dir* ModuleDirectory(ModuleHandle* module) {
  return module == nullptr ? nullptr : dynamic_cast<i_dir*>(reinterpret_cast<file_object*>(module));
}

si_file* FileObject(FileHandle* file) {
  return file == nullptr ? nullptr : dynamic_cast<si_file*>(reinterpret_cast<file_object*>(file));
}

Common::WideString ModuleArchivePath(const wchar_t* path) {
  Common::WideString base(path);
  for (std::size_t at = base.size(); at > 0; --at) {
    const wchar_t c = base[at - 1];
    if (c == L'/') break;
    if (c == L'.') {
      if (at > 1) base.resize(at - 1);
      break;
    }
  }
  return base + L".dat";
}

FileHandle* OpenFileInLanguage(ModuleHandle* module, const char* name, const char* tag) {
  i_dir* dir = ModuleDirectory(module);
  if (dir == nullptr || name == nullptr || tag == nullptr || tag[0] == 0) return nullptr;
  const std::string path = std::strcmp(tag, kRootLanguage) == 0 ? std::string(name) : std::string(tag) + "/" + name;
  Common::WideString wide;
  Common::DecodeUtf8(wide, path.c_str());
  return ToHandle(dir->OpenI(wide.c_str(), false));
}

FileHandle* OpenFileInPreferredLanguage(ModuleHandle* module, const char* name, char* buffer, std::uint32_t size) {
  for (const std::string& tag : LanguageState::Instance().GetLanguages()) {
    if (FileHandle* file = OpenFileInLanguage(module, name, tag.c_str())) {
      CopyTag(buffer, size, tag.c_str());
      return file;
    }
  }
  CopyTag(buffer, size, kRootLanguage);
  return OpenFileInLanguage(module, name, kRootLanguage);
}

}  // namespace ResourceApi

// The exports: nothing thrown leaves them.
namespace ResourceApi {

ModuleHandle* OpenModule(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  try {
    std::unique_ptr<win32_dir> root(CreateRootDir());
    if (!root) return nullptr;
    std::shared_ptr<ri_file> stream = OpenForReading(*root, ModuleArchivePath(path).c_str());
    if (!stream) stream = OpenForReading(*root, path);
    if (!stream) return nullptr;
    return ToHandle(OpenZipDir(std::move(stream)));
  } catch (...) {
    return nullptr;
  }
}

// One entry under both names in the shared library.
void CloseModule(ModuleHandle* module) { CloseObject(module); }
void CloseFile(FileHandle* file) { CloseObject(file); }

FileHandle* OpenFile(ModuleHandle* module, const char* name, const char* language) {
  if (module == nullptr || name == nullptr) return nullptr;
  try {
    return language != nullptr ? OpenFileInLanguage(module, name, language)
                               : OpenFileInPreferredLanguage(module, name, nullptr, 0);
  } catch (...) {
    return nullptr;
  }
}

void* LoadFile(ModuleHandle* module, const char* name, const char* language, std::uint32_t* size) {
  std::unique_ptr<file_object> handle(reinterpret_cast<file_object*>(OpenFile(module, name, language)));
  si_file* file = FileObject(reinterpret_cast<FileHandle*>(handle.get()));
  if (file == nullptr || file->HasError()) return nullptr;
  const std::uint64_t full_size = file->Size();
  // A block of 4 GiB or more cannot be handed out whole.
  if (file->HasError() || full_size == 0 || full_size > UINT32_MAX) return nullptr;
  const auto length = static_cast<std::uint32_t>(full_size);
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[length]);
  if (!block) return nullptr;
  file->Read(block.get(), length);
  if (file->HasError()) return nullptr;
  if (size != nullptr) *size = length;
  return block.release();
}

bool ReadFile(FileHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* read) {
  si_file* file = FileObject(handle);
  if (file == nullptr || file->HasError()) return false;
  std::uint32_t got = 0;
  file->Read(buffer, count, got);
  if (read != nullptr) *read = got;
  return !file->HasError();
}

bool RewindFile(FileHandle* handle) {
  si_file* file = FileObject(handle);
  if (file == nullptr || file->HasError()) return false;
  file->Rewind();
  return !file->HasError();
}

bool GetFileSize(FileHandle* handle, std::uint64_t* size) {
  si_file* file = FileObject(handle);
  if (file == nullptr || file->HasError()) return false;
  const std::uint64_t value = file->Size();
  if (size != nullptr) *size = value;
  return !file->HasError();
}

char* GetFileError(FileHandle* handle, std::uint32_t* length) {
  si_file* file = FileObject(handle);
  if (file == nullptr) return nullptr;
  std::size_t size = 0;
  Common::Error error = file->TakeError();
  unsigned char* block = Common::SerializeError(error, size);
  if (block == nullptr) {
    file->AssignError(std::move(error));
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<std::uint32_t>(size);
  return reinterpret_cast<char*>(block);
}

void GetLanguage(ModuleHandle* module, const char* name, char* buffer, std::uint32_t size) {
  if (module == nullptr || name == nullptr) return;
  try {
    CloseObject(OpenFileInPreferredLanguage(module, name, buffer, size));
  } catch (...) {
  }
}

}  // namespace ResourceApi
