/*
 * Sends log records as UDP datagrams to a configured server and can let that server decide which
 * records pass. Open checks the address, binds a local port and, with the filter on, asks for the
 * server's channel settings. The answer is collected later, by the first Write or
 * FindServerConfig, through PollConfig into entries_. awaitingConfig_ links the two halves: Open
 * sets it, and PollConfig clears it when the answer is complete or overdue.
 */
#include "logging/gate_backend.h"

#include <cstring>

#include "logging/names.h"

namespace Logging {

namespace {

constexpr char kRequestTag[4] = {'G', 'p', 'S', 'g'};
constexpr char kRecordTag[4] = {'N', 'p', 'S', 'g'};
// In milliseconds. The first filtered record after Open can block its caller this long, and longer
// if the answer comes in several packets.
constexpr DWORD kConfigWait = 5000;
constexpr std::size_t kStampField = 28;

// Writes the lowest byte first whatever the alignment of the target: 0x12345678 becomes 78 56 34
// 12.
void PutLe32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

void PutLe64(char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

GateBackend::GateBackend(std::uint32_t min_port, std::uint32_t max_port, LoggingManager& manager)
    : minPort_(min_port), maxPort_(max_port), manager_(manager) {
  WSADATA data;
  // Remembered so that the destructor calls WSACleanup only after a successful start.
  started_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

GateBackend::~GateBackend() {
  CloseSocket();
  if (started_) WSACleanup();
}

void GateBackend::RegisterProperties() {
  // The table points straight at the members, so a property set through it changes the field
  // itself. Values used by Open, such as the ports, take effect at the next Open.
  descriptors_ = {
      {"server", true, kStringProperty, &config_.server, nullptr, 0},
      {"port", true, kDwordProperty, &config_.port, nullptr, 0},
      {"serial", true, kDwordProperty, &serial_, nullptr, 0},
      {"minPort", true, kDwordProperty, &minPort_, nullptr, 0},
      {"maxPort", true, kDwordProperty, &maxPort_, nullptr, 0},
      {"filter", true, kBoolProperty, &config_.filter, nullptr, 0},
  };
}

void GateBackend::CloseSocket() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  // Open reads 0 as "no port bound", so it must be reset together with the socket.
  localPort_ = 0;
}

std::uint32_t GateBackend::Open(const char* /*channel*/) {
  CloseSocket();
  // Only the low 16 bits of the port count: 65536 is refused as 0, and 70000 would be used as
  // 4464.
  if (config_.server.empty() || (config_.port & 0xFFFF) == 0) return LOGGING_RC_INVALID_PARAM;
  // A server that is no dotted IPv4 address is refused like an empty one, never sent to as a broadcast.
  const unsigned long address = inet_addr(config_.server.c_str());
  if (address == INADDR_NONE) return LOGGING_RC_INVALID_PARAM;
  server_ = {};
  server_.sin_family = AF_INET;
  server_.sin_addr.s_addr = address;
  server_.sin_port = htons(static_cast<u_short>(config_.port & 0xFFFF));
  // The text carries no time stamp, identifiers or line end: the packet has fields for them.
  config_.flags = (config_.flags & OF_DUMPERROR) | OF_NOLF;
  // A disabled backend still has its address checked but gets no socket, and that counts as
  // success.
  if (!config_.enabled) return LOGGING_RC_NOERROR;

  socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket_ == INVALID_SOCKET) return LOGGING_RC_INTERNAL;
  // PollConfig relies on recvfrom returning at once, since it keeps the time limit itself.
  u_long non_blocking = 1;
  if (ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) {
    CloseSocket();
    return LOGGING_RC_INTERNAL;
  }
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The upper bound is not tried: 50000 to 50002 covers 50000 and 50001, and equal bounds leave no
  // port, so Open fails.
  for (std::uint32_t port = minPort_; port < maxPort_ && port <= 0xFFFF; ++port) {
    local.sin_port = htons(static_cast<u_short>(port));
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
      localPort_ = static_cast<std::uint16_t>(port);
      break;
    }
  }
  if (localPort_ == 0) {
    CloseSocket();
    return LOGGING_RC_INTERNAL;
  }
  // A request that cannot be sent does not fail Open. The wait then runs out, entries_ stays empty
  // and records pass unfiltered.
  if (config_.filter) {
    awaitingConfig_ = true;
    char request[8];
    std::memcpy(request, kRequestTag, 4);
    PutLe32(request + 4, sizeof request);
    SendTo(request, sizeof request);
  }
  return LOGGING_RC_NOERROR;
}

bool GateBackend::SendTo(const char* data, std::size_t length) {
  const int sent = socket_ == INVALID_SOCKET
                       ? SOCKET_ERROR
                       : sendto(socket_, data, static_cast<int>(length), 0,
                                reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
  if (sent == static_cast<int>(length)) return true;
  TraceSelf(DEBUG_TRACE, "GateBackend: unable to send packet to %s:%i error\n", config_.server.c_str(),
            static_cast<int>(config_.port));
  return false;
}

bool GateBackend::IsFiltered(const LogRecord& record) {
  if (config_.filter) return false;  // decided in Write
  return Backend::IsFiltered(record);
}

std::string GateBackend::DefaultChannelName() {
  return manager_.GetDefaultChannel();
}

// Forwarded records skip the server's filter and keep their channel name. For others the default
// channel is sent as an empty name, which AcceptByServer also treats as the default.
void GateBackend::Write(LogRecord& record) {
  if (!record.forwarded && config_.filter && !AcceptByServer(record)) return;
  const char* base = record.GetChannelBaseName();
  std::string name = base != nullptr ? base : "";
  if (!record.forwarded && !name.empty() && name == DefaultChannelName()) name.clear();
  // The 2 bytes are the ending zeros of text and name. The name is served first and the text gets
  // the rest: if the room were 1000, a name of 10 would leave 990 for the text.
  constexpr std::size_t kRoom = kGatePacketLimit - kGateRecordHeader - 2;
  if (name.size() > kRoom) name.resize(kRoom);

  const auto [line, line_length] = record.GetLine(EffectiveFlags(), Prefix());
  const std::size_t text_length = line_length < kRoom - name.size() ? line_length : kRoom - name.size();
  const std::size_t total = kGateRecordHeader + text_length + 1 + name.size() + 1;
  // Filling with zeros supplies both ending zeros and the unused part of the time stamp field.
  packet_.assign(total, 0);
  char* out = packet_.data();
  // Counted before sending, so a packet that fails to go out leaves a gap in the numbers; filtered
  // records use none.
  ++serial_;
  std::memcpy(out, kRecordTag, 4);
  PutLe32(out + 4, static_cast<std::uint32_t>(total));
  PutLe32(out + 8, serial_);
  PutLe32(out + 12, static_cast<std::uint32_t>(record.level));
  PutLe32(out + 16, record.module);
  PutLe32(out + 20, record.code);
  PutLe64(out + 24, GetCurrentThreadId());
  // Offsets from the packet start: first the zero that ends the text, then the name. A text of 5
  // bytes gives header + 5 and header + 6.
  PutLe32(out + 32, static_cast<std::uint32_t>(kGateRecordHeader + text_length));
  PutLe32(out + 36, static_cast<std::uint32_t>(kGateRecordHeader + text_length + 1));
  const char* stamp = record.GetTimeStamp(0);
  const std::size_t stamp_length = std::strlen(stamp);
  // At most 27 characters are copied, so the field keeps an ending zero.
  std::memcpy(out + 40, stamp, stamp_length < kStampField ? stamp_length : kStampField - 1);
  if (text_length != 0) std::memcpy(out + kGateRecordHeader, line, text_length);
  if (!name.empty()) std::memcpy(out + kGateRecordHeader + text_length + 1, name.data(), name.size());
  SendTo(out, total);
}

void GateBackend::PollConfig() {
  // Without an outstanding request the entries of the last answer stay in force.
  if (!awaitingConfig_) return;
  entries_.clear();
  std::vector<std::uint8_t> buffer(kGatePacketLimit);
  bool more = true;
  while (more) {
    const DWORD wait = awaitingConfig_ ? kConfigWait : 0;
    // Cleared before waiting, so a server that stays silent costs one wait and not one for each
    // record.
    awaitingConfig_ = false;
    more = false;
    const DWORD start = GetTickCount();
    int received = SOCKET_ERROR;
    while (socket_ != INVALID_SOCKET) {
      sockaddr_in from = {};
      int from_length = sizeof from;
      received = recvfrom(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                          reinterpret_cast<sockaddr*>(&from), &from_length);
      // Only datagrams from the server's own address and port are taken; others are dropped and
      // the wait goes on.
      if (received >= 0 && from.sin_addr.s_addr == server_.sin_addr.s_addr &&
          from.sin_port == server_.sin_port)
        break;
      received = SOCKET_ERROR;  // another source's datagram, or nothing yet
      // The unsigned difference holds across a counter wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
      if (GetTickCount() - start >= wait) break;
      Sleep(1);
    }
    if (received == SOCKET_ERROR) break;
    more = ParseConfigPacket(buffer.data(), static_cast<std::size_t>(received));
    awaitingConfig_ = more;
  }
}

bool GateBackend::ParseConfigPacket(const std::uint8_t* data, std::size_t size) {
  return ParseGateConfigPacket(data, size, entries_);
}

bool GateBackend::AcceptByServer(LogRecord& record) {
  PollConfig();
  // No settings at all let everything pass, but once there are some, a channel without an entry is
  // rejected.
  if (entries_.empty()) return true;
  const char* base = record.GetChannelBaseName();
  const std::string name = base != nullptr ? base : "";
  const GateFilterEntry* found = nullptr;
  const bool default_channel = name.empty() || name == DefaultChannelName();
  for (const GateFilterEntry& entry : entries_) {
    // The default channel is found by its flag, not its name, and the first match decides.
    if (default_channel ? (entry.flags & kGateDefaultChannelEntry) != 0 : entry.name == name) {
      found = &entry;
      break;
    }
  }
  return found != nullptr && found->config->enabled && record.level >= found->config->level;
}

// May wait for the server like a filtered Write. The pointer belongs to entries_ and ends when
// PollConfig next clears the list.
const ChannelConfig* GateBackend::FindServerConfig(const std::string& channel) {
  PollConfig();
  for (const GateFilterEntry& entry : entries_) {
    if (entry.name == channel) return entry.config.get();
  }
  return nullptr;
}

}  // namespace Logging
