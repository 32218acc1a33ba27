// The two servers of the http.dll benchmark, driven by http_dll_bench.py: GET /hello answered with the same
// 13 bytes by the HTTP_* server of http.dll (loaded as its users load it, a synchronous handler, four worker
// loops) and by a plain libevhtp server (one callback, four threads). Prints "PORTS <HTTP_*> <libevhtp>" and
// serves until its standard input closes.
#include <windows.h>
#include <winsock2.h>

#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <evhtp/evhtp.h>

#include <cstdio>
#include <thread>

#include "http/include/http/http_api.h"
#include "http/include/http/message.h"

namespace {

constexpr char kHello[] = "Hello, world!";

class Hello final : public Http::SyncRequestHandler {
 public:
  std::unique_ptr<Http::Response> HandleSync(std::unique_ptr<Http::Request>) override {
    return Http::MakeResponse(200, kHello);
  }
};

class Routes final : public Http::HandlerSet {
 public:
  void Accept(Http::HandlerVisitor& visitor) override {
    visitor.VisitPath({"/hello", Http::kGet}, false, hello_);
  }

 private:
  Hello hello_;
};

template <class F>
F Export(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// The HTTP_* server's port, 0 when it did not start.
int StartLibraryServer(Routes& routes) {
  const HMODULE dll = LoadLibraryW(L"http.dll");
  if (dll == nullptr) return 0;
  const auto initialize = Export<Http::Api::InitializeFn>(dll, "HTTP_Initialize");
  const auto server_initialize = Export<Http::Api::ServerInitializeFn>(dll, "HTTP_Server_Initialize");
  const auto run = Export<Http::Api::ServerRunFn>(dll, "HTTP_Server_Run");
  const auto runtime_info = Export<Http::Api::ServerGetRuntimeInfoFn>(dll, "HTTP_Server_GetRuntimeInfo");
  if (initialize == nullptr || server_initialize == nullptr || run == nullptr || runtime_info == nullptr)
    return 0;
  if (initialize(1) != nullptr) return 0;
  Http::ServerSettings settings;
  settings.Threads = 4;
  settings.ServerId = "bench";
  server_initialize("ipv4:127.0.0.1", 0, &settings);
  if (run(&routes) != nullptr) return 0;
  Http::RuntimeInfo info;
  runtime_info(&info);
  return info.Running != 0 ? info.Port : 0;
}

void AnswerHello(evhtp_request_t* request, void*) {
  evbuffer_add(request->buffer_out, kHello, sizeof kHello - 1);
  evhtp_send_reply(request, EVHTP_RES_OK);
}

// The plain server's port, 0 when it did not start; its loop runs on a thread of its own.
int StartPlainServer() {
  event_base* base = event_base_new();
  evhtp_t* server = base != nullptr ? evhtp_new(base, nullptr) : nullptr;
  if (server == nullptr || evhtp_set_cb(server, "/hello", AnswerHello, nullptr) == nullptr ||
      evhtp_use_threads_wexit(server, nullptr, nullptr, 4, nullptr) != 0 ||
      evhtp_bind_socket(server, "ipv4:127.0.0.1", 0, 1024) != 0)
    return 0;
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(evconnlistener_get_fd(server->server), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  std::thread([base] { event_base_dispatch(base); }).detach();
  return ntohs(address.sin_port);
}

}  // namespace

int main() {
  WSADATA data;
  if (WSAStartup(0x0202, &data) != 0 || evthread_use_windows_threads() != 0) return 1;
  Routes routes;
  const int library = StartLibraryServer(routes);
  const int plain = StartPlainServer();
  if (library == 0 || plain == 0) {
    std::fprintf(stderr, "a server did not start (HTTP_* %d, libevhtp %d)\n", library, plain);
    return 1;
  }
  std::printf("PORTS %d %d\n", library, plain);
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  std::fflush(stdout);
  // The process ends with both servers running: nothing here needs them stopped.
  ExitProcess(0);
}
