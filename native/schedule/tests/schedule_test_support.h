// Shared pieces of the library's tests: the one peer of the test program (started at first use, stopped for
// the cases that need no service) and the error information read back as a chain.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "peer_process.h"
#include "schedule/schedule_api.h"

namespace schedule_testing {

PeerProcess& Peer();
void StopPeer();

// The chain in the record (its block freed and the record emptied).
Common::Error TakeError(ScheduleErrorInfo& info);
// The Windows error a chain carries below its head, as the HRESULT of the system-error record; 0 when none.
std::uint32_t WindowsErrorOf(const Common::Error& error);

}  // namespace schedule_testing
