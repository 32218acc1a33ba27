// Files carried inside the program, made at build time by dirlink_embed_folder (cmake/Embed.cmake):
//
//   dirlink_embed_folder(my_target FOLDER db NAMESPACE app FUNCTION MigrationFiles)
//   // declares nothing: the program declares  std::span<const platform::EmbeddedFile> app::MigrationFiles();
#pragma once

#include <span>
#include <string_view>

namespace platform {

struct EmbeddedFile {
  std::string_view Path;  // relative to the embedded folder, with "/" separators, e.g. "postgresql/00001_ds.sql"
  std::string_view Content;
};

}  // namespace platform
