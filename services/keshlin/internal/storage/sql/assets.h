// A dialect's migration files carried in the program gzip-compressed, looked up by their full names
// ("internal/storage/sql/<dialect>/migrations/<set>/<file>") as files and as a tree of folders.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/embedded.h"
#include "platform/error.h"

namespace keshlin::storage::sql {

class AssetTree {
 public:
  // files: gzip-compressed contents, their paths relative to root.
  AssetTree(std::string_view root, std::span<const platform::EmbeddedFile> files);

  // The file decompressed; "Asset %s not found", or "Read %q: %v" when it does not decompress. "\" counts as
  // "/".
  platform::Result<std::string> Asset(std::string_view name) const;
  // The names of a folder's entries ("" is the root folder); "Asset %s not found" for a file or a folder
  // that does not exist.
  platform::Result<std::vector<std::string>> AssetDir(std::string_view name) const;

 private:
  struct Node {
    std::map<std::string, Node, std::less<>> children;
  };
  std::map<std::string, std::string_view, std::less<>> files_;
  Node root_;
};

}  // namespace keshlin::storage::sql
