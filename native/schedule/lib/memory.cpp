// The allocator of every block that crosses the exports, and of the RPC runtime's blocks for the interface,
// so that a block from either side is freed alike.
#include <windows.h>

#include <rpc.h>

#include <cstdlib>

#include "schedule/schedule_api.h"

extern "C" void* ScheduleAllocMemory(std::uint32_t size) { return std::malloc(size); }

extern "C" void ScheduleFreeMemory(void* block) { std::free(block); }

extern "C" void* __RPC_USER MIDL_user_allocate(SIZE_T size) {
  return size > 0xFFFFFFFFu ? nullptr : ScheduleAllocMemory(static_cast<std::uint32_t>(size));
}

extern "C" void __RPC_USER MIDL_user_free(void* block) { ScheduleFreeMemory(block); }
