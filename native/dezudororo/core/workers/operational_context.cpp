/*
 * Keeps one context pointer per thread in a single shared slot, which the setter writes and the
 * accessor reads on the same thread. Without a slot, reads give null and writes are dropped.
 */
#include "dezudororo/core/workers/operational_context.h"

#include "common/assert.h"
#include "common/tls.h"

namespace Core {
namespace {

const DWORD g_context_slot = [] {
  const DWORD key = Common::Tls::Alloc(nullptr);
  COMMON_SAFE_ASSERT(key != Common::Tls::OUT_OF_INDEXES);
  return key;
}();

}  // namespace

OperationalContext* OperationalContextAccessorImpl::GetContext() {
  if (g_context_slot == Common::Tls::OUT_OF_INDEXES) return nullptr;
  return static_cast<OperationalContext*>(Common::Tls::GetValue(g_context_slot));
}

OperationalContextAccessor& GetOperationalContextAccessor() {
  // Holds no state of its own, so all threads can share it.
  static OperationalContextAccessorImpl accessor;
  return accessor;
}

unsigned long GetOperationalContextSlotIndex() {
  // Can be OUT_OF_INDEXES when allocation failed.
  return g_context_slot;
}

void SetOperationalContext(OperationalContext* context) {
  if (g_context_slot != Common::Tls::OUT_OF_INDEXES) Common::Tls::SetValue(g_context_slot, context);
}

}  // namespace Core
