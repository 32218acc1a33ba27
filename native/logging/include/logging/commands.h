// The channel commands: one-line texts that inspect and re-tune a process's channels, each answered with one
// reply ("ok", "Error: ..." or key=value pairs), and the reply frame of the control pipe.
//
//   std::string reply;
//   Logging::ExecuteCommand(nullptr, reply, "level main debug");  // reply == "ok"
#pragma once

#include <cstdint>
#include <string>

namespace Logging {

class LoggingManager;

inline constexpr char kFrameTag[] = "Mulvetsg";  // 8 bytes on the wire, no terminator
inline constexpr char kProbeTag[] = "Nop--Nop";
inline constexpr std::uint32_t kFrameTimeout = 3000;  // milliseconds per write

// One client connection of the control pipe.
class PipeConnection {
 public:
  // True when all count bytes were written within timeout milliseconds.
  virtual bool Write(const void* data, std::uint32_t count, std::uint32_t timeout) = 0;

 protected:
  ~PipeConnection() = default;
};

// Runs one command against the manager; the reply stays in reply and goes to the connection when there is one.
void ExecuteCommand(LoggingManager& manager, PipeConnection* connection, std::string& reply,
                    const std::string& command);
// The same against the process's manager.
void ExecuteCommand(PipeConnection* connection, std::string& reply, const std::string& command);

// Writes one reply frame: the tag, the text length plus 1, the text and a zero byte, each written with the
// frame time-out; a failed write ends the frame. Nothing without a connection.
void SendReply(PipeConnection* connection, const std::string& text);

}  // namespace Logging
