// Finding, inserting and removing children of an element, keeping one more text than children.
#include <algorithm>
#include <utility>

#include "common/xml_parser.h"

namespace xml_parser {

tag* tag::FindChild(std::string_view child_name, std::string_view attribute,
                    const Common::WideString& value) const {
  for (const auto& child : children) {
    if (child->name != child_name) continue;
    const auto found = child->attributes.find(std::string(attribute));
    if (found != child->attributes.end() && found->second == value) return child.get();
  }
  return nullptr;
}

tag* tag::InsertChild(std::size_t position, std::unique_ptr<tag> child) {
  if (texts.size() != children.size() + 1) texts.resize(children.size() + 1);
  child->parent = this;
  tag* inserted = child.get();
  if (position == 0) {
    children.insert(children.begin(), std::move(child));
    texts.insert(texts.begin(), Common::WideString());
    return inserted;
  }
  // After text k-1: the child takes index k-1, the new empty text index k.
  const std::size_t index = std::min(position, texts.size()) - 1;
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
  texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(index) + 1, Common::WideString());
  return inserted;
}

bool tag::RemoveChild(tag* child, std::unique_ptr<tag>& removed) {
  std::size_t index = 0;
  while (index < children.size() && children[index].get() != child) ++index;
  if (index == children.size() || index + 1 >= texts.size()) return false;
  Common::WideString& before = texts[index];
  Common::WideString after = std::move(texts[index + 1]);
  const bool after_is_last = index + 2 == texts.size();
  if (!before.empty() && before.back() == L' ' &&
      ((!after.empty() && after.front() == L' ') || (after.empty() && after_is_last))) {
    before.pop_back();
  } else if (before.empty() && index == 0 && !after.empty() && after.front() == L' ') {
    after.erase(0, 1);
  }
  before += after;
  texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  std::unique_ptr<tag> detached = std::move(children[index]);
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
  detached->parent = nullptr;
  removed = std::move(detached);
  return true;
}

}  // namespace xml_parser
