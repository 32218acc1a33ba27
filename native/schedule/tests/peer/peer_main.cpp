// schedule_peer.exe PIPE JOURNAL: the scheduler service of the tests. It serves the scheduler's RPC interface
// on its endpoint and takes control lines on the named pipe PIPE (one line in, one answer line out; "quit"
// ends it); every message it receives is written to the folder JOURNAL as NNNNNN.msg.
#include <windows.h>

#include <rpc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_store.h"
#include "schedule_rpc.h"

namespace {

SchedulePeer::Store* g_store = nullptr;

std::string ReadLine(HANDLE pipe) {
  std::string line;
  char c;
  DWORD read = 0;
  while (ReadFile(pipe, &c, 1, &read, nullptr) && read == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line.empty() ? std::string("quit") : line;
}

}  // namespace

extern "C" void* __RPC_USER MIDL_user_allocate(SIZE_T size) { return std::malloc(size); }
extern "C" void __RPC_USER MIDL_user_free(void* block) { std::free(block); }

void serve_rpc_notify(unsigned short, unsigned char*) {}

unsigned char serve_rpc_query(unsigned short, unsigned char, unsigned long) { return 0; }

void serve_rpc_exchange(unsigned long length, unsigned char* message, unsigned long* error_size,
                        unsigned char** error_bytes) {
  std::vector<unsigned char> error;
  g_store->Exchange(message, length, error);
  *error_size = static_cast<unsigned long>(error.size());
  *error_bytes = nullptr;
  if (!error.empty()) {
    *error_bytes = static_cast<unsigned char*>(MIDL_user_allocate(error.size()));
    std::memcpy(*error_bytes, error.data(), error.size());
  }
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  SchedulePeer::Store store(argv[2]);
  g_store = &store;
  if (RpcServerUseProtseqEpA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), RPC_C_PROTSEQ_MAX_REQS_DEFAULT,
                             reinterpret_cast<RPC_CSTR>(const_cast<char*>("Quenlor Telbrik2")), nullptr) != RPC_S_OK ||
      RpcServerRegisterIf(serve_schedule_rpc_v1_0_s_ifspec, nullptr, nullptr) != RPC_S_OK ||
      RpcServerListen(1, 20, TRUE) != RPC_S_OK) {
    return 3;
  }
  HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 4;
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 5;
  for (;;) {
    const std::string line = ReadLine(pipe);
    if (line == "quit") break;
    const std::string answer = store.Control(line) + "\n";
    DWORD written = 0;
    WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
  }
  CloseHandle(pipe);
  RpcMgmtStopServerListening(nullptr);
  RpcServerUnregisterIf(nullptr, nullptr, FALSE);
  return 0;
}
