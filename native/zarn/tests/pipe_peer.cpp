// A Wine-side stand-in for the agent core's named pipe, answering the status request as scripted:
//   zarn_pipe_peer PIPE location URL     200 with {"location": URL} and a Content-Length
//   zarn_pipe_peer PIPE chunked URL      the same reply chunked, with a chunk extension and a trailer
//   zarn_pipe_peer PIPE split URL        the headers and the body in two writes half a second apart
//   zarn_pipe_peer PIPE status CODE BODY that status with that body
//   zarn_pipe_peer PIPE oversized        a 70,000-byte body
//   zarn_pipe_peer PIPE silent           reads the request and never answers
//   zarn_pipe_peer PIPE busy             its one pipe instance held by a client of its own
// It prints "ready" once the pipe exists and serves until it is ended.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string json_location(const std::string& url) {
  return R"({"location":")" + url + R"(","state":"ready"})";
}

std::string with_length(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string& body) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size() - 5);
  return "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n" + std::string(size) + ";name=value\r\n" +
         body.substr(0, body.size() - 5) + "\r\n5\r\n" + body.substr(body.size() - 5) +
         "\r\n0\r\nChecksum: abc 123\r\n\r\n";
}

void write_all(HANDLE pipe, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void read_request(HANDLE pipe) {
  std::string got;
  char buffer[1024];
  DWORD n = 0;
  while (got.find("\r\n\r\n") == std::string::npos && ::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) &&
         n > 0)
    got.append(buffer, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string name = argv[1], mode = argv[2], arg = argc > 3 ? argv[3] : "",
                    extra = argc > 4 ? argv[4] : "";
  HANDLE pipe =
      ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                         65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  if (mode == "busy") {
    HANDLE self =
        ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ::ConnectNamedPipe(pipe, nullptr);
    std::puts("ready");
    std::fflush(stdout);
    ::Sleep(INFINITE);
    ::CloseHandle(self);
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    read_request(pipe);
    if (mode == "location") {
      write_all(pipe, with_length(200, "OK", json_location(arg)));
    } else if (mode == "chunked") {
      write_all(pipe, chunked(json_location(arg)));
    } else if (mode == "split") {
      const std::string reply = with_length(200, "OK", json_location(arg));
      const auto body = reply.find("\r\n\r\n") + 4;
      write_all(pipe, reply.substr(0, body));
      ::Sleep(500);
      write_all(pipe, reply.substr(body));
    } else if (mode == "status") {
      write_all(pipe, with_length(std::atoi(arg.c_str()), "Status", extra));
    } else if (mode == "oversized") {
      write_all(pipe, with_length(200, "OK", std::string(70000, 'x')));
    } else if (mode == "silent") {
      ::Sleep(8000);
    }
    ::FlushFileBuffers(pipe);
    ::DisconnectNamedPipe(pipe);
  }
}
