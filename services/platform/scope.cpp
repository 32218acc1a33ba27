#include "platform/scope.h"

#include <utility>

namespace platform {

namespace {
const ContextKey<std::shared_ptr<Scope>> kScope{"scope"};
}  // namespace

void Scope::End() {
  std::map<const void*, std::shared_ptr<const void>> dropped;
  std::lock_guard lock(mu_);
  ended_ = true;
  dropped.swap(kept_);
}

Context WithScope(const Context& parent, std::shared_ptr<Scope> scope) {
  return WithValue(parent, kScope, std::move(scope));
}

Scope* ScopeOf(const Context& ctx) {
  const auto* scope = ctx.Value(kScope);
  return scope ? scope->get() : nullptr;
}

}  // namespace platform
