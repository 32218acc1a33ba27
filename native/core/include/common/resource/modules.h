// The steps behind the module and file functions of resource_api.h.
#pragma once

#include <cstdint>
#include <string>

#include "common/resource/resource_api.h"
#include "common/text.h"
#include "file/dir.h"

namespace ResourceApi {

// The archive tried before the given file: the path without the extension of its last component (only "/"
// bounds a component) and with ".dat".
Common::WideString ModuleArchivePath(const wchar_t* path);
// The entry "<tag>/<name>" ("en": "<name>"); null for a null or empty tag or a missing entry.
FileHandle* OpenFileInLanguage(ModuleHandle* module, const char* name, const char* tag);
// The first tag of the process's list whose folder has the file, else the root's file; the tag used (or "en")
// goes into the buffer when its size is not 0.
FileHandle* OpenFileInPreferredLanguage(ModuleHandle* module, const char* name, char* buffer, std::uint32_t size);

// The objects behind the handles.
i_dir* ModuleDirectory(ModuleHandle* module);
si_file* FileObject(FileHandle* file);

}  // namespace ResourceApi
