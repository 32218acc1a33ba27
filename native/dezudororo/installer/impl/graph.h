// A pre-order walk over an adjacency map from a start node, each node with its depth. A node listed under
// two parents is visited under each; a node that already lies on the path from the start to it is visited
// but not descended into, so a cyclic map still ends.
//
//   for (auto it = tree.GetIterator(); it->IsValid(); it->Next()) Show(it->Value().first,
//   it->Value().second);
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "dezudororo/installer/common/iterator.h"
#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {

template <typename Node>
class DepthFirstIterator final : public Iterator<std::pair<Node, std::size_t>> {
 public:
  using Graph = std::map<Node, std::vector<Node>>;

  // The graph must outlive the iterator, which starts on start (depth 0).
  DepthFirstIterator(const Graph& graph, const Node& start) : graph_(graph) {
    nodes_.push_front(start);
    depths_.push_front(0);
    Next();
  }

  void Next() override {
    if (nodes_.empty()) {
      finished_ = true;
      return;
    }
    current_ = nodes_.front();
    depth_ = depths_.front();
    nodes_.pop_front();
    depths_.pop_front();
    path_.resize(depth_);
    const bool on_path = std::find(path_.begin(), path_.end(), current_) != path_.end();
    path_.push_back(current_);
    if (on_path) return;
    const auto children = graph_.find(current_);
    if (children == graph_.end()) return;
    for (auto child = children->second.rbegin(); child != children->second.rend(); ++child) {
      nodes_.push_front(*child);
      depths_.push_front(depth_ + 1);
    }
  }

  // Raises 0x00624E20 once the walk has ended.
  std::pair<Node, std::size_t> Value() const override {
    if (finished_) throw MakeInternalError(COMMON_ERROR_SITE);
    return {current_, depth_};
  }

  bool IsValid() const override { return !finished_; }

 private:
  const Graph& graph_;
  std::deque<Node> nodes_;
  std::deque<std::size_t> depths_;
  Node current_{};
  std::size_t depth_ = 0;
  bool finished_ = false;
  std::vector<Node> path_;  // the current node's ancestors and itself
};

}  // namespace DezudororoInstaller
