// The display tree of the components, from the guiTree record: "parent: child, child; parent: ..." under the
// pseudo-node "root", walked in pre-order with depths.
//
//   DezudororoInstaller::ComponentsTree tree(spec->Get(L"guiTree"));
//   for (auto it = tree.GetIterator(); it->IsValid(); it->Next()) { auto [id, depth] = it->Value(); }
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/installer/common/iterator.h"
#include "dezudororo/installer/domain/configuration/specification.h"

namespace DezudororoInstaller {

class ComponentsTree : Common::NonCopyable {
 public:
  // Raises 0x00624E81 when the record lacks "adjacencyList" or "groups". An entry that is not exactly
  // "parent:children" is ignored, and so is a later entry of a parent already listed.
  explicit ComponentsTree(const Unit& gui_tree);
  virtual ~ComponentsTree() = default;

  // From "root" (depth 0), already on its first item.
  std::unique_ptr<Iterator<std::pair<std::wstring, std::size_t>>> GetIterator() const;
  const std::set<std::wstring>& GetGroups() const { return groups_; }

 private:
  std::set<std::wstring> groups_;
  std::map<std::wstring, std::vector<std::wstring>> adjacency_;
};

}  // namespace DezudororoInstaller
