#include "dezudororo/include/serialize/dynamic_caster.h"

namespace Common {

void* DynamicCasterImpl::FindMember(const std::string& name) {
  auto found = members_.find(name);
  return found == members_.end() ? nullptr : found->second;
}

}  // namespace Common
