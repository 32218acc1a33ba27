/*
 * Indexes embedded gzip files twice when a tree is built: a flat map from full name to compressed
 * bytes answers file lookups, and nested nodes answer folder listings. Nothing is decompressed
 * until a file is asked for, and each request decompresses it again. After construction both
 * indexes are only read.
 */
#include "keshlin/internal/storage/sql/assets.h"

#include <zlib.h>

#include <algorithm>

#include "platform/format.h"

namespace keshlin::storage::sql {

namespace {

std::string Slashes(std::string_view name) {
  std::string out(name);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Adding 16 to MAX_WBITS makes zlib accept gzip framing only, so plain or zlib-wrapped data fails.
// Output is gathered in pieces of up to 16384 bytes until the stream ends; input that stops early
// leaves no zlib message and is reported as "unexpected EOF".
platform::Result<std::string> Gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return platform::Failf("gzip: cannot start decompression");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  const std::string reason = z.msg != nullptr ? z.msg : "unexpected EOF";
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return platform::Failf("gzip: %s", reason);
  return out;
}

}  // namespace

AssetTree::AssetTree(std::string_view root, std::span<const platform::EmbeddedFile> files) {
  for (const auto& f : files) {
    const std::string full = std::string(root) + "/" + std::string(f.Path);
    // Stores a view of the compressed bytes, so the embedded data must outlive the tree. A
    // repeated path keeps its first contents.
    files_.emplace(full, f.Content);
    Node* node = &root_;
    // Root "r" with path "s/1.sql" creates the nested nodes r, s and 1.sql, the last one without
    // children.
    for (std::string_view rest = full; !rest.empty();) {
      const std::size_t slash = rest.find('/');
      node = &node->children[std::string(rest.substr(0, slash))];
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
  }
}

platform::Result<std::string> AssetTree::Asset(std::string_view name) const {
  const auto it = files_.find(Slashes(name));
  if (it == files_.end()) return platform::Failf("Asset %s not found", name);
  auto text = Gunzip(it->second);
  if (!text) return platform::Failf("Read %q: %v", name, text.error());
  return text;
}

platform::Result<std::vector<std::string>> AssetTree::AssetDir(std::string_view name) const {
  const std::string path = Slashes(name);
  const Node* node = &root_;
  if (!path.empty()) {
    for (std::string_view rest = path; !rest.empty();) {
      const std::size_t slash = rest.find('/');
      const auto it = node->children.find(rest.substr(0, slash));
      if (it == node->children.end()) return platform::Failf("Asset %s not found", name);
      node = &it->second;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
  }
  // A file's node has no children, which is how a file name is told apart from a folder here.
  if (node->children.empty()) return platform::Failf("Asset %s not found", name);
  std::vector<std::string> out;
  // The map yields names in character order, so "10.sql" comes before "2.sql".
  for (const auto& [child, _] : node->children) out.push_back(child);
  return out;
}

}  // namespace keshlin::storage::sql
