// Work scopes: a unit of work (one replication run, say) whose calls may share what they fetch. The owner
// of the work puts a scope into the context of its calls; a callee that finds one keeps what it fetched there
// for the calls after it, under a key of its own, instead of fetching it again. Ending the scope drops what
// it keeps (a kept value goes when its last user lets it go), so the next unit of work fetches anew.
//
//   auto scope = std::make_shared<platform::Scope>();
//   auto ctx2 = platform::WithScope(ctx, scope);
//   ... calls under ctx2 ...
//   scope->End();
//
//   // a callee:
//   inline const platform::ContextKey<Settings> kSettings{"settings"};
//   if (auto* scope = platform::ScopeOf(ctx)) {
//     if (auto kept = scope->Find(kSettings)) return *kept;
//     ... fetch s ...
//     scope->Keep(kSettings, std::make_shared<const Settings>(s));
//   }
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/context.h"

namespace platform {

class Scope {
 public:
  // What is kept under key, or nothing.
  template <class T>
  std::shared_ptr<T> Find(const ContextKey<T>& key) const {
    std::lock_guard lock(mu_);
    const auto it = kept_.find(&key);
    return it == kept_.end() ? nullptr
                             : std::static_pointer_cast<T>(std::const_pointer_cast<void>(it->second));
  }
  // Keeps value under key (replacing what was kept there); after End, keeps nothing.
  template <class T>
  void Keep(const ContextKey<T>& key, std::shared_ptr<T> value) {
    std::shared_ptr<const void> replaced;
    std::lock_guard lock(mu_);
    if (ended_) return;
    auto& slot = kept_[&key];
    replaced = std::move(slot);
    slot = std::move(value);
  }
  // Drops everything kept; later Keeps keep nothing.
  void End();

 private:
  mutable std::mutex mu_;
  std::map<const void*, std::shared_ptr<const void>> kept_;
  bool ended_ = false;
};

Context WithScope(const Context& parent, std::shared_ptr<Scope> scope);
// The scope of ctx, or null.
Scope* ScopeOf(const Context& ctx);

}  // namespace platform
