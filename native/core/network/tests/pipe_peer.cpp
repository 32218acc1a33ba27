// The client end of the pipe tests, a process of its own: pipe_peer <mode> <pipe name>.
//   greet N     writes the 32-bit value N and "hello", then waits for the server to let go
//   silent      connects and closes without writing
//   hold        connects, greets and waits for the server to let go
//   mute        connects, writes nothing and waits for the server to let go
//   handle      receives an event handle and sets it
//   socket      receives a connected socket and sends "peer" over it
//   token       sends the type-64 message of its own identity and waits for the server's one-byte answer
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network/auth_handlers.h"
#include "network/pipe.h"

namespace {

void WaitForServer(Network::Pipe& pipe) {
  char byte = 0;
  while (pipe.Read(&byte, 1) == 1) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string name = argv[argc - 1];
  const bool greet = mode != "silent" && mode != "mute" && mode != "greet";
  std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe(name, 20000, greet);
  if (!pipe) return 3;
  if (mode == "greet") {
    const std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    unsigned char message[9] = {};
    std::memcpy(message, &value, 4);
    std::memcpy(message + 4, "hello", 5);
    if (!pipe->Write(message, sizeof message)) return 4;
    WaitForServer(*pipe);
  } else if (mode == "hold" || mode == "mute") {
    WaitForServer(*pipe);
  } else if (mode == "handle") {
    HANDLE event = nullptr;
    if (!pipe->ReceiveObject(Network::kObjectHandle, &event, sizeof event)) return 5;
    if (!SetEvent(event)) return 6;
    CloseHandle(event);
  } else if (mode == "socket") {
    SOCKET socket = INVALID_SOCKET;
    if (!pipe->ReceiveObject(Network::kObjectSocket, &socket, sizeof socket)) return 7;
    if (send(socket, "peer", 4, 0) != 4) return 8;
    closesocket(socket);
  } else if (mode == "token") {
    GetClientAuthProvider().GetSupportedMethods();
    std::unique_ptr<ClientAuthHandler> handler = GetClientAuthProvider().CreateHandler(kAuthPipe, nullptr, nullptr,
                                                                                        nullptr);
    std::vector<unsigned char> message(handler->GetMaxTokenSize());
    if (handler->ProcessToken({}, message) != 0 || message.size() != 8) return 9;
    if (!pipe->Write(message.data(), 8)) return 10;
    WaitForServer(*pipe);
  }
  return 0;
}
