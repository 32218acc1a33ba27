// The server's request reading through the real server on loopback: the input is what one client sends on one
// connection (request heads, bodies of a length or chunked, trailers, pipelined requests), then it closes
// its sending side. The process must survive, and the connection must end, within a bound, in responses or
// a close without one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/conn.h"
#include "platform/http/message.h"
#include "platform/http/server.h"
#include "platform/io.h"

namespace {

namespace http = platform::http;

// Reads the body as the routes do: whole and bounded by ReadBody under /json and /form, streamed otherwise,
// not at all under /first (which sees its head before the body is read); answers with a body long enough
// under /big to go out chunked.
void Handle(http::ResponseWriter& w, http::Request& r) {
  std::size_t read = 0;
  if (r.url.path.starts_with("/first")) {
    w.WriteHeader(401);
    return;
  }
  if (r.url.path.starts_with("/json") || r.url.path.starts_with("/form")) {
    auto body = http::ReadBody(r);
    if (!body) {
      w.WriteHeader(413);
      return;
    }
    read = body->size();
  } else if (r.body) {
    char buf[4096];
    while (true) {
      auto n = r.body->Read(std::span<char>(buf, sizeof buf));
      if (!n || *n == 0) break;
      read += *n;
    }
  }
  w.Header().Set("X-Read", std::to_string(read));
  w.WriteHeader(200);
  if (r.url.path.starts_with("/big")) {
    const std::string chunk(8192, 'b');
    for (int i = 0; i < 4; ++i) (void)w.Write(chunk);
  } else {
    (void)w.Write(r.method);
  }
}

struct Served {
  std::unique_ptr<http::Server> server;
  std::string port;
};

Served& Serve() {
  static Served* served = [] {
    auto* s = new Served;
    s->server = std::make_unique<http::Server>(http::ServerConfig{
        .handler = Handle,
        .max_header_bytes = 2048,
        .max_body_bytes = 4096,
        // Route bounds, whose bodies are read whole before their handler runs (chunked too): the server's
        // under /json, a smaller one under /form; none elsewhere, where the handler streams the body.
        .body_limit = [](const http::Request& head) -> std::int64_t {
          if (head.url.path.starts_with("/form")) return 1024;
          return head.url.path.starts_with("/json") ? 0 : -1;
        },
        .handler_first = [](const http::Request& head) { return head.url.path.starts_with("/first"); }});
    auto listener = http::ListenTCP("127.0.0.1:0");
    if (!listener) {
      std::fprintf(stderr, "listen: %s\n", listener.error().Message().c_str());
      std::abort();
    }
    s->port = http::SplitHostPort((*listener)->Addr())->second;
    std::thread([s, l = std::move(*listener)]() mutable { (void)s->server->Serve(std::move(l)); }).detach();
    return s;
  }();
  return *served;
}

[[noreturn]] void Fault(const char* what, const std::string& got) {
  std::fprintf(stderr, "%s; received %zu bytes: %.200s\n", what, got.size(), got.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Served& served = Serve();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(served.port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::abort();
  }
  // Sends and reads at once, so that neither side waits on a full buffer; the server may close at any point.
  std::size_t sent = 0;
  bool write_open = true;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    if (write_open && sent == size) {
      ::shutdown(fd, SHUT_WR);
      write_open = false;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (write_open ? POLLOUT : 0)), 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) Fault("the connection neither closed nor ended its answers", got);
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;  // closed (or reset) by the server
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (write_open && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n < 0)
        write_open = false;  // the server closed its reading side
      else
        sent += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!got.empty() && !got.starts_with("HTTP/1.1 ") && !got.starts_with("HTTP/1.0 "))
    Fault("the server sent something other than a response", got);
  return 0;
}
