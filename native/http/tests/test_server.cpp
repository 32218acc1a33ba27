// The server with the scripted routes for outside clients: binds 127.0.0.1 on a free port, prints
// "PORT <n>", serves until its standard input closes, then stops.
//
//   http_test_server [--id IDENTIFIER] [--tls CERTIFICATE KEY]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "http/include/http/response_sender.h"
#include "http/include/http/server_instance.h"
#include "http/include/http/statistics.h"
#include "loop_support.h"
#include "server_routes.h"

int main(int argc, char** argv) {
  http_test::InitializeLoops();
  Http::ServerSettings settings;
  settings.Threads = 2;
  std::string identifier = "test-server";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--id") == 0 && i + 1 < argc) {
      identifier = argv[++i];
    } else if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
      settings.Ssl.Enabled = 1;
      settings.Ssl.PemFile = argv[++i];
      settings.Ssl.PrivFile = argv[++i];
    }
  }
  Http::SetServerIdentifier(identifier);
  static Http::RequestStatisticsMonitor statistics;
  http_test::TestRoutes routes;
  Http::InstanceImpl server("ipv4:127.0.0.1", 0, settings, statistics);
  const Common::Error error = server.Run(routes);
  if (error) {
    std::printf("RUN FAILED 0x%08X\n", static_cast<unsigned>(Common::Error::GetCode(error)));
    std::fflush(stdout);
    return 2;
  }
  std::printf("PORT %d\n", static_cast<int>(server.GetRuntimeInfo().Port));
  std::fflush(stdout);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  server.Stop();
  std::printf("STOPPED\n");
  std::fflush(stdout);
  return 0;
}
