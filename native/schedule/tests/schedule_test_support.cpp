/*
 * Keeps one peer process for the whole test program, created on first use and again after a stop,
 * and turns a returned error block back into a chain whose Windows code can be read.
 */
#include "schedule_test_support.h"

#include "common/error_binary.h"
#include "schedule/lib/win_version.h"

namespace schedule_testing {
namespace {

std::unique_ptr<PeerProcess> g_peer;

}  // namespace

PeerProcess& Peer() {
  if (g_peer == nullptr) g_peer = std::make_unique<PeerProcess>(TemporaryFolder(L"schedule_journal"));
  return *g_peer;
}

void StopPeer() { g_peer.reset(); }

Common::Error TakeError(ScheduleErrorInfo& info) {
  Common::Error error = Common::DeserializeError(info.data, info.size);
  // Freed only once the chain has been built from it; emptying the record then drops the dangling
  // pointer.
  ScheduleFreeMemory(info.data);
  info = {};
  return error;
}

std::uint32_t WindowsErrorOf(const Common::Error& error) {
  const Common::Error system = Common::Error::Find(error, Common::kSystemErrorCode);
  if (!system) return 0;
  return static_cast<std::uint32_t>(system.Record()->kind->GetNumberField(system.Record(), "code"));
}

}  // namespace schedule_testing

namespace {
// What the DLL's static initialisers do before any export.
const bool g_started = (SchedulerVer3::RunStartup(), true);
}  // namespace
