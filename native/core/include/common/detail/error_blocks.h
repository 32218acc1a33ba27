// The heap blocks of error records: every kind allocates and frees them through these two, never throwing.
#pragma once

#include <cstddef>

namespace Common::detail {

void* AllocateErrorBlock(std::size_t size) noexcept;  // null when memory runs out
void FreeErrorBlock(void* block) noexcept;

}  // namespace Common::detail
