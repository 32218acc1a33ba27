#include "dezudororo/installer/impl/components_tree.h"

#include "common/utilities.h"
#include "dezudororo/installer/impl/graph.h"

namespace DezudororoInstaller {
namespace {

// Every piece between separators, empty ones included.
std::vector<std::wstring> Cut(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

ComponentsTree::ComponentsTree(const Unit& gui_tree) {
  const std::wstring adjacency = gui_tree->GetProperty("adjacencyList");
  const std::wstring groups = gui_tree->GetProperty("groups");
  for (const std::wstring& entry : Cut(adjacency, L';')) {
    const std::vector<std::wstring> parts = Cut(entry, L':');
    if (parts.size() != 2) continue;
    std::vector<std::wstring> children;
    for (const std::wstring& child : Cut(parts[1], L',')) children.push_back(Common::Trim(child));
    adjacency_.emplace(Common::Trim(parts[0]), std::move(children));
  }
  for (const std::wstring& group : Cut(groups, L',')) groups_.insert(Common::Trim(group));
}

std::unique_ptr<Iterator<std::pair<std::wstring, std::size_t>>> ComponentsTree::GetIterator() const {
  return std::make_unique<DepthFirstIterator<std::wstring>>(adjacency_, L"root");
}

}  // namespace DezudororoInstaller
