// The library's process-wide objects. The exports do not lock them: initialisation and uninitialisation run
// alone, as the calling order asks.
#pragma once

#include <memory>

#include "http/include/http/client.h"
#include "http/include/http/server_instance.h"
#include "http/include/http/statistics.h"

namespace Http::Dll {

struct State {
  std::unique_ptr<Client::Instance> client;
  std::unique_ptr<Server::Instance> server;
};

RequestStatisticsMonitor& Monitor();
State& Process();

}  // namespace Http::Dll
