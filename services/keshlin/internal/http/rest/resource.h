// An API described as a tree of resources and links; routes are registered from the links.
//
//   auto root = rest::NewRoot();
//   rest::Resource& list = root->AddChild("CredentialsList", "/credentials");
//   auto create = list.AddLink("create", "/credentials");
//   router.Post(base + create->Href, middleware.WrapREST(create, handler, "v3"));
//
// A tree is built once, before routes are served, and only read afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "keshlin/internal/http/rest/request.h"

namespace keshlin::rest {

class Resource;
std::shared_ptr<Resource> NewRoot();

struct Link {
  std::string Rel;  // the link relation
  // A path template relative to the API version's base: variables in braces, optionally with a pattern
  // after a colon ("/credentials/{id:[a-z]+}").
  std::string Href;
  const Resource* Target = nullptr;  // the resource the link belongs to

  // Href with each "{name}" replaced by the first value of the parameter name, for each name with a value.
  std::string ExpandHref(const ParamValues& params) const;
};

class Resource {
 public:
  explicit Resource(const Resource* parent = nullptr) : parent_(parent) {}
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  const Resource* Parent() const { return parent_; }
  const std::shared_ptr<const Link>& SelfLink() const { return self_; }
  const std::vector<std::shared_ptr<const Link>>& Links() const { return links_; }

  // Appends a link of this resource.
  std::shared_ptr<const Link> AddLink(std::string rel, std::string href);
  // A child resource: this resource gets the link (rel, href), the child a "self" link with the same href.
  Resource& AddChild(std::string rel, std::string href);

 private:
  friend std::shared_ptr<Resource> NewRoot();
  const Resource* parent_;
  std::shared_ptr<const Link> self_;
  std::vector<std::shared_ptr<const Link>> links_;
  std::vector<std::unique_ptr<Resource>> children_;
};

// A root: a resource whose "self" link has an empty href.
std::shared_ptr<Resource> NewRoot();

}  // namespace keshlin::rest
