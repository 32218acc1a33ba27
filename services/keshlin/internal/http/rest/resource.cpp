/*
 * Builds the resource tree and expands link templates. Each resource owns its children, while
 * parent and Target are plain pointers, so a link kept longer than the tree must not be followed
 * through Target.
 */
#include "keshlin/internal/http/rest/resource.h"

namespace keshlin::rest {

std::string Link::ExpandHref(const ParamValues& params) const {
  std::string out = Href;
  for (const auto& [name, values] : params) {
    if (values.empty()) continue;
    const std::string placeholder = "{" + name + "}";
    // The search resumes behind the inserted value; otherwise a value that contains its own
    // placeholder would be replaced forever.
    for (std::size_t at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + values.front().size())) {
      out.replace(at, placeholder.size(), values.front());
    }
  }
  return out;
}

std::shared_ptr<const Link> Resource::AddLink(std::string rel, std::string href) {
  auto link = std::make_shared<const Link>(Link{std::move(rel), std::move(href), this});
  links_.push_back(link);
  return link;
}

Resource& Resource::AddChild(std::string rel, std::string href) {
  // href is copied here because the child's "self" link takes it by move below.
  AddLink(std::move(rel), href);
  // Held by pointer, so the returned reference and the links' Target stay valid when children_
  // grows.
  auto child = std::make_unique<Resource>(this);
  child->self_ = child->AddLink("self", std::move(href));
  children_.push_back(std::move(child));
  return *children_.back();
}

std::shared_ptr<Resource> NewRoot() {
  auto root = std::make_shared<Resource>();
  root->self_ = root->AddLink("self", "");
  return root;
}

}  // namespace keshlin::rest
