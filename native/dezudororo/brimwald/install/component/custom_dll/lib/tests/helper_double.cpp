// The helper programs the runner tests start: helper_double <mode> <pipe name> [arguments...].
//   exit N          exits with N without connecting
//   success N       sends a success packet, exits with N
//   error N         sends an error packet (0x1234, "helper failed"), exits with N
//   size N          sends an error packet padded to exactly N bytes, exits with 0
//   twice           sends 0x1111, connects again and sends 0x2222, exits with 0 once the first went out
//   rogue           a second process sends 0x3333 on the pipe; this one exits with 0 unconnected
//   sleep           sleeps for a minute
//   echo ARGS       sends an error whose text is everything after the pipe name
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/serialized_object.h"
#include "network/pipe.h"

namespace {

std::vector<unsigned char> Packet(std::uint32_t code, const std::string& text) {
  std::vector<unsigned char> bytes;
  Common::Error error;
  if (code != 0) error = Common::MakeErrorWithText(COMMON_ERROR_SITE, code, text.c_str());
  msi_supp::SerializeObject(error, bytes);
  return bytes;
}

bool Send(const std::string& pipe_name, const std::vector<unsigned char>& bytes) {
  std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe(pipe_name, 20000);
  return pipe && pipe->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

int Run(const std::string& command) {
  std::string line = "\"" + std::string(_pgmptr) + "\" " + command;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 30;
  }
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 20;
  const std::string mode = argv[1];
  const std::string pipe = argv[2];
  const int number = argc > 3 ? std::atoi(argv[3]) : 0;
  if (mode == "exit") return number;
  if (mode == "success") return Send(pipe, Packet(0, "")) ? number : 21;
  if (mode == "error") return Send(pipe, Packet(0x1234, "helper failed")) ? number : 21;
  if (mode == "size") {
    // Blanks after the packet's end tag fill it up to the size asked for.
    std::vector<unsigned char> bytes = Packet(0x1234, "sized");
    if (bytes.size() > static_cast<std::size_t>(number)) return 22;
    bytes.resize(number, ' ');
    return Send(pipe, bytes) ? 0 : 21;
  }
  if (mode == "twice") {
    // The runner closes a connection that comes after its result, maybe before this write: only the first
    // send decides the exit code.
    if (!Send(pipe, Packet(0x1111, "first"))) return 21;
    Send(pipe, Packet(0x2222, "second"));
    return 0;
  }
  if (mode == "rogue") return Run("error " + pipe + " 0");
  if (mode == "sleep") {
    Sleep(60000);
    return 0;
  }
  if (mode == "echo") {
    std::string text;
    for (int i = 3; i < argc; ++i) text += (i > 3 ? " " : "") + std::string(argv[i]);
    return Send(pipe, Packet(0x4444, text)) ? 0 : 21;
  }
  return 23;
}
