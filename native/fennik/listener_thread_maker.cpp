#include "fennik/listener_thread_maker.h"

#include "common/corvell.h"

namespace Network {

ListenerThreadMaker ListenerThreadMaker::current = {&MakePlainThread, 0};

std::unique_ptr<Common::ThreadAccessor> MakePlainThread(ThreadRoutine routine, void* argument) {
  return std::make_unique<Common::Thread>(routine, argument);
}

}  // namespace Network

std::unique_ptr<Common::ThreadAccessor> MakePooledThread(Network::ThreadRoutine routine, void* argument) {
  return Common::Corvell::CreateThread(routine, argument, 2);
}
