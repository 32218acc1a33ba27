// A server on a loopback listener, served from a thread of its own and closed with the object.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "platform/http/conn.h"
#include "platform/http/server.h"

namespace platform::http::testing {

struct TestServer {
  std::unique_ptr<Server> server;
  std::string addr;
  std::future<Result<void>> serving;

  TestServer(ServerConfig config, std::unique_ptr<Listener> listener) {
    addr = listener->Addr();
    server = std::make_unique<Server>(std::move(config));
    serving = std::async(std::launch::async, [s = server.get(), l = std::move(listener)]() mutable {
      return s->Serve(std::move(l));
    });
  }
  explicit TestServer(ServerConfig config)
      : TestServer(std::move(config), ListenTCP("127.0.0.1:0").value()) {}
  ~TestServer() { server->Close(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string URL(std::string_view path) const { return "http://" + addr + std::string(path); }
};

}  // namespace platform::http::testing
