// The client's response reading through the real transport on loopback: a peer of the target's own reads the
// request head and answers with the input (the first byte chooses GET or HEAD), then closes. The exchange
// must end, within the client's time-out, in a response whose body reads to its end or in an error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/context.h"
#include "platform/http/client.h"
#include "platform/http/message.h"
#include "platform/io.h"

namespace {

namespace http = platform::http;

// Answers one connection at a time with the reply it is given.
class Peer {
 public:
  Peer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("peer");
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Run(); }).detach();
  }
  int port() const { return port_; }
  void Set(std::string reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }

 private:
  void Run() {
    while (true) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard lock(mu_);
        reply = reply_;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Peer* peer = new Peer;
  // One connection per exchange, and no redirect followed: the peer answers only this one request.
  static auto* client =
      new http::Client(http::NewTransport({.disable_keep_alives = true}),
                       {.timeout = std::chrono::seconds(20), .check_redirect = [](auto&, auto&) {
                          return platform::Result<void>(platform::Fail(http::ErrUseLastResponse));
                        }});
  if (size == 0) return 0;
  const bool head = (data[0] & 1) != 0;
  peer->Set(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  auto req = http::NewRequest(platform::Context::Background(), head ? "HEAD" : "GET",
                              "http://127.0.0.1:" + std::to_string(peer->port()) + "/r");
  if (!req) std::abort();
  auto resp = client->Do(*req);
  if (!resp) return 0;
  if (!resp->body) std::abort();  // never null
  (void)platform::io::ReadAll(*resp->body);
  (void)resp->body->Close();
  return 0;
}
