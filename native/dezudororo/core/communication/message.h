// Request and reply messages as contiguous bytes, and the packet views that hand those bytes out uncopied.
// A request is built in connectivity version 2 (a 16-byte header, then the body) and converted in place to
// version 1 (component and method ids only, then the body) and back; received bytes are restored in either
// version. All integers little-endian.
//
//   auto factory = Communication::CreateMessageFactory();
//   auto request = factory->CreateRequestMessage({251, 2, 1}, body.data(), body.size());
//   const Connectivity::Packet& wire = request->GetPacket(1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"

namespace Connectivity {

// A view of bytes that the view does not own.
class Packet {
 public:
  virtual std::uint64_t Size() const = 0;
  virtual const unsigned char* Data() const = 0;
  virtual ~Packet() = default;
};

}  // namespace Connectivity

namespace Communication {

inline constexpr std::uint32_t kUnsupportedConnectivityVersionCode = 0xAE0006;
// A received packet shorter than its layout requires.
inline constexpr std::uint32_t kTruncatedMessageCode = 0xAE0007;

using ConnectivityVersion = std::uint8_t;
inline constexpr ConnectivityVersion CONNECTIVITY_VERSION_UNKNOWN = 0;
inline constexpr ConnectivityVersion CurrentConnectivityVersion = 2;

class PacketImpl : public Connectivity::Packet {
 public:
  PacketImpl() = default;
  PacketImpl(const unsigned char* data, std::uint64_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  const unsigned char* Data() const override { return data_; }

 private:
  const unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// The owning buffer of a message: sized once, then filled from the front.
class SimplePacket {
 public:
  // Exactly count zero bytes; the write position goes back to 0.
  void Reserve(std::size_t count);
  // Copies what fits of the bytes at the write position and returns where they went: the buffer's start when
  // nothing was copied, null when the buffer is empty. A null source copies nothing.
  unsigned char* Append(const void* data, std::size_t count, std::size_t* copied = nullptr);
  std::size_t Size() const { return position_; }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
};

struct RequestHeader {
  std::uint32_t ComponentId = 0;
  std::uint32_t MethodId = 0;
  std::uint64_t Version = 0;
};
inline constexpr std::size_t kRequestHeaderSize = 16;

class RequestMessage {
 public:
  virtual ~RequestMessage() = default;
  virtual std::uint32_t GetComponentId() const = 0;
  virtual std::uint32_t GetMethodId() const = 0;
  virtual std::uint64_t GetVersion() const = 0;
  // The whole message in that layout, converted first; throws kUnsupportedConnectivityVersionCode.
  virtual const Connectivity::Packet& GetPacket(ConnectivityVersion version) = 0;
  virtual const Connectivity::Packet& GetParameters() const = 0;
  // Rebuilds the message from a copy of the bytes; on failure the message stays as it was.
  virtual Common::Error RestoreMessage(const Connectivity::Packet& packet, ConnectivityVersion version) = 0;
};

class RequestMessageImpl : public RequestMessage {
 public:
  // Empty: version 2, header {0, 0, 1}, no bytes.
  RequestMessageImpl();
  RequestMessageImpl(const RequestHeader& header, const void* body, std::size_t size);

  std::uint32_t GetComponentId() const override { return header_.ComponentId; }
  std::uint32_t GetMethodId() const override { return header_.MethodId; }
  std::uint64_t GetVersion() const override { return header_.Version; }
  const Connectivity::Packet& GetPacket(ConnectivityVersion version) override;
  const Connectivity::Packet& GetParameters() const override { return body_; }
  Common::Error RestoreMessage(const Connectivity::Packet& packet, ConnectivityVersion version) override;

  ConnectivityVersion GetConnectivityVersion() const { return current_version_; }
  // Rewrites the prefix in front of the body for the layout; throws as GetPacket does.
  void ConvertTo(ConnectivityVersion version);

 private:
  SimplePacket buffer_;
  ConnectivityVersion current_version_ = CurrentConnectivityVersion;
  RequestHeader header_{0, 0, 1};
  unsigned char* header_position_ = nullptr;
  PacketImpl body_;
  PacketImpl whole_;
};

class ReplyMessage {
 public:
  virtual ~ReplyMessage() = default;
  virtual Common::Error GetError() const = 0;
  virtual const Connectivity::Packet& GetPacket() const = 0;
  virtual const Connectivity::Packet& GetResult() const = 0;
  // Rebuilds the reply from a copy of the bytes; on failure the reply stays as it was.
  virtual Common::Error RestoreMessage(const Connectivity::Packet& packet) = 0;
};

// ResultSize (32-bit), ErrorSize (32-bit), the result, the error in its binary form.
class ReplyMessageImpl : public ReplyMessage {
 public:
  ReplyMessageImpl() = default;
  ReplyMessageImpl(const Common::Error& error, const void* result, std::size_t size);

  Common::Error GetError() const override;
  const Connectivity::Packet& GetPacket() const override { return whole_; }
  const Connectivity::Packet& GetResult() const override { return result_; }
  Common::Error RestoreMessage(const Connectivity::Packet& packet) override;

 private:
  SimplePacket buffer_;
  unsigned char* header_position_ = nullptr;
  PacketImpl result_;
  PacketImpl whole_;
  PacketImpl error_;
};

class MessageFactory {
 public:
  virtual ~MessageFactory() = default;
  virtual std::unique_ptr<RequestMessage> CreateRequestMessage(const RequestHeader& header, const void* body,
                                                               std::size_t size) = 0;
  virtual std::unique_ptr<RequestMessage> CreateRequestMessage() = 0;
  virtual std::unique_ptr<ReplyMessage> CreateReplyMessage(const Common::Error& error, const void* result,
                                                           std::size_t size) = 0;
  virtual std::unique_ptr<ReplyMessage> CreateReplyMessage() = 0;
};

class MessageFactoryImpl : public MessageFactory {
 public:
  std::unique_ptr<RequestMessage> CreateRequestMessage(const RequestHeader& header, const void* body,
                                                       std::size_t size) override;
  std::unique_ptr<RequestMessage> CreateRequestMessage() override;
  std::unique_ptr<ReplyMessage> CreateReplyMessage(const Common::Error& error, const void* result,
                                                   std::size_t size) override;
  std::unique_ptr<ReplyMessage> CreateReplyMessage() override;
};

std::unique_ptr<MessageFactory> CreateMessageFactory();

}  // namespace Communication
