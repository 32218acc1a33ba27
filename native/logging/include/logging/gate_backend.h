// The gate back end: every record of its channel as one UDP datagram from 127.0.0.1 to a local log viewer,
// which may answer the back end's request with the channel configurations that decide what is sent. Packets
// start with a 4-byte tag: "GpSg" request, "CpSg"/"LpSg" configurations (more follow / last), "NpSg" record.
//
//   Logging::GateBackend gate(24100, 24300);     // local ports [24100, 24300)
//   Logging::GateConfig config;
//   config.server = "127.0.0.1";
//   config.port = 7777;
//   gate.SetConfig("viewer", config);            // binds, sends "GpSg"
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/backend.h"
#include "logging/gate_packet.h"
#include "logging/manager.h"

namespace Logging {

inline constexpr std::size_t kGatePacketLimit = 16384;
inline constexpr std::size_t kGateRecordHeader = 68;

class GateBackend final : public BaseBackend<GateConfig, kSerialise>, public RemoteChannelSource {
 public:
  // The manager whose default channel goes out as an empty name.
  GateBackend(std::uint32_t min_port, std::uint32_t max_port,
              LoggingManager& manager = LoggingManager::Instance());
  ~GateBackend() override;

  void Write(LogRecord& record) override;
  void RegisterProperties() override;
  std::uint32_t Open(const char* channel) override;
  bool IsFiltered(const LogRecord& record) override;
  const ChannelConfig* FindServerConfig(const std::string& channel) override;

  // Appends the entries of one "CpSg"/"LpSg" packet, cut at the first bad value; true when more follow.
  bool ParseConfigPacket(const std::uint8_t* data, std::size_t size);
  // Reads the viewer's answer when one is awaited (5 s for each packet, only from the configured source).
  void PollConfig();
  bool AcceptByServer(LogRecord& record);
  const std::vector<GateFilterEntry>& Entries() const { return entries_; }
  // The bound local port, 0 without a socket.
  std::uint16_t LocalPort() const { return localPort_; }

 private:
  void CloseSocket();
  bool SendTo(const char* data, std::size_t length);
  std::string DefaultChannelName();

  std::uint32_t minPort_;
  std::uint32_t maxPort_;
  SOCKET socket_ = INVALID_SOCKET;
  std::uint32_t serial_ = 0;
  bool awaitingConfig_ = false;
  std::vector<GateFilterEntry> entries_;
  LoggingManager& manager_;
  bool started_ = false;
  sockaddr_in server_ = {};
  std::uint16_t localPort_ = 0;
  std::vector<char> packet_;
};

}  // namespace Logging
