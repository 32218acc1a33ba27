// The resource library's interface: the process's interface language, resource modules (ZIP archives beside
// or appended to a program) with their files in that language, and XML string tables.
//
// The language is one ordered list of tags per process ("ru", "en_GB", "zh_TW"; "en" is the untranslated
// archive root). A module's files are looked up as "<tag>/<name>", "en" as "<name>". Blocks from LoadFile and
// GetFileError are freed by the caller with delete[]; handles only through their close functions.
//
//   ResourceApi::ModuleHandle* module = ResourceApi::OpenModule(own_path);
//   std::uint32_t size = 0;
//   std::unique_ptr<char[]> catalogue(static_cast<char*>(ResourceApi::LoadFile(module, "settings.msg",
//                                                                              nullptr, &size)));
//   ResourceApi::SubscribeLanguageEvents(&ReloadCatalogue);
//
// The functions never throw. The shared library exports them under their decorated names.
#pragma once

#include <cstdint>

namespace ResourceApi {

struct ModuleHandle;
struct FileHandle;
struct XmlHandle;
using LanguageEventCallback = void (*)();

// Languages. False for a text that gives no tag (null, empty, one character). SetLanguage also stores the tag
// for later runs: false when it could not be stored, the switch having happened all the same.
bool SwitchLanguage(const char* language);
bool SetLanguage(const char* language);
// The callback is called once at once and after every effective switch, under the language lock.
void SubscribeLanguageEvents(LanguageEventCallback callback);
void UnsubscribeLanguageEvents(LanguageEventCallback callback);

// Modules and files. A language of null searches the process's list, then the archive root; a given one is
// taken as it stands. Files stay readable after their module is closed.
ModuleHandle* OpenModule(const wchar_t* path);
void CloseModule(ModuleHandle* module);
void CloseFile(FileHandle* file);
FileHandle* OpenFile(ModuleHandle* module, const char* name, const char* language);
// The whole file in a new block of exactly its size; null for a missing, empty or unreadable file.
void* LoadFile(ModuleHandle* module, const char* name, const char* language, std::uint32_t* size);
// False while the file holds an error, which stays until GetFileError takes it.
bool ReadFile(FileHandle* file, void* buffer, std::uint32_t count, std::uint32_t* read);
bool RewindFile(FileHandle* file);
bool GetFileSize(FileHandle* file, std::uint64_t* size);
// The error taken out of the file in its binary form (Common::DeserializeError reads it); one byte 1 for none.
char* GetFileError(FileHandle* file, std::uint32_t* length);
// The tag whose folder has the file, else "en", cut to size - 1 bytes and terminated.
void GetLanguage(ModuleHandle* module, const char* name, char* buffer, std::uint32_t size);

// XML string tables, read again in the new language after each switch; strings handed out stay valid until
// CloseXml. The module must outlive the table.
XmlHandle* OpenXml(ModuleHandle* module, const char* name);
const wchar_t* GetXmlString(XmlHandle* table, const char* id);
const wchar_t* GetXmlCommonString(XmlHandle* table, const char* id);
void CloseXml(XmlHandle* table);

}  // namespace ResourceApi
