// How the named-pipe listener starts its threads: a process-wide maker, a plain thread per call until the
// module's start-up installs the maker that takes threads from the process's default worker pool.
//
//   const Network::ListenerThreadMaker maker = Network::ListenerThreadMaker::current;
//   std::unique_ptr<Common::ThreadAccessor> thread = maker.make(Serve, &connection);
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "common/sync.h"

namespace Network {

using ThreadRoutine = DWORD(WINAPI*)(void* argument);
// Raises a Common::Error when no thread can be made.
using ThreadMaker = std::unique_ptr<Common::ThreadAccessor> (*)(ThreadRoutine routine, void* argument);

struct ListenerThreadMaker {
  ThreadMaker make;
  std::uint32_t pooled;  // 1 for the pool's maker

  // Set once during module start-up, before any custom action runs; not locked.
  static ListenerThreadMaker current;
};

// A Common::Thread running the routine.
std::unique_ptr<Common::ThreadAccessor> MakePlainThread(ThreadRoutine routine, void* argument);

}  // namespace Network

// The routine on a thread of the default pool at priority 2.
std::unique_ptr<Common::ThreadAccessor> MakePooledThread(Network::ThreadRoutine routine, void* argument);

// Constructed during module start-up: makes MakePooledThread the listener's maker.
class InstallPooledThreadMaker {
 public:
  InstallPooledThreadMaker() { Network::ListenerThreadMaker::current = {&MakePooledThread, 1}; }
};
