#include "dezudororo/core/communication/message.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/assert.h"
#include "common/error_binary.h"

namespace Communication {
namespace {

constexpr char kUnit[] = "dezudororo\\core\\communication\\message";
constexpr char kUnsupportedVersionText[] = "ERROR_UNSUPPORTED_CONNECTIVITY_VERSION";

void Put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void Put64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t Get32(const unsigned char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

std::uint64_t Get64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void PutHeader(unsigned char* at, const RequestHeader& header) {
  Put32(at, header.ComponentId);
  Put32(at + 4, header.MethodId);
  Put64(at + 8, header.Version);
}

Common::Error TruncatedError(const Common::ErrorLocation& site) {
  return Common::MakeErrorWithText(site, kTruncatedMessageCode, "The message is shorter than its layout.");
}

}  // namespace

void SimplePacket::Reserve(std::size_t count) {
  bytes_.assign(count, 0);
  position_ = 0;
}

unsigned char* SimplePacket::Append(const void* data, std::size_t count, std::size_t* copied) {
  std::size_t taken = data == nullptr ? 0 : std::min(count, bytes_.size() - position_);
  if (copied != nullptr) *copied = taken;
  if (bytes_.empty()) return nullptr;
  if (taken == 0) return bytes_.data();
  unsigned char* at = bytes_.data() + position_;
  std::memcpy(at, data, taken);
  position_ += taken;
  return at;
}

RequestMessageImpl::RequestMessageImpl() = default;

RequestMessageImpl::RequestMessageImpl(const RequestHeader& header, const void* body, std::size_t size)
    : header_(header) {
  buffer_.Reserve(size + kRequestHeaderSize);
  unsigned char wire[kRequestHeaderSize];
  PutHeader(wire, header);
  header_position_ = buffer_.Append(wire, sizeof wire);
  body_ = PacketImpl(buffer_.Append(body, size), size);
  whole_ = PacketImpl(header_position_, buffer_.Size());
}

const Connectivity::Packet& RequestMessageImpl::GetPacket(ConnectivityVersion version) {
  if (version != current_version_) ConvertTo(version);
  return whole_;
}

void RequestMessageImpl::ConvertTo(ConnectivityVersion version) {
  if (version == current_version_) return;
  if (current_version_ == CONNECTIVITY_VERSION_UNKNOWN) {
    Common::AssertionFailed("CurrentConnectivityVersion != CONNECTIVITY_VERSION_UNKNOWN", kUnit, 213);
  } else if (current_version_ == 1 && version == 2) {
    if (header_position_ != nullptr) {
      PutHeader(header_position_, header_);
      whole_ = PacketImpl(header_position_, buffer_.Size());
    }
    current_version_ = version;
    return;
  } else if (current_version_ == 2 && version == 1) {
    if (header_position_ != nullptr) {
      Put32(header_position_ + 8, header_.ComponentId);
      Put32(header_position_ + 12, header_.MethodId);
      whole_ = PacketImpl(header_position_ + 8, buffer_.Size() - 8);
    }
    current_version_ = version;
    return;
  }
  throw Common::MakeErrorWithText(
      COMMON_ERROR_SITE_AT(kUnit, "Communication::RequestMessageImpl::ConvertTo", 232),
      kUnsupportedConnectivityVersionCode, kUnsupportedVersionText);
}

Common::Error RequestMessageImpl::RestoreMessage(const Connectivity::Packet& packet, ConnectivityVersion version) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "Communication::RequestMessageImpl::RestoreMessage", 285);
  if (version != 1 && version != 2) {
    return Common::MakeErrorWithText(site, kUnsupportedConnectivityVersionCode, kUnsupportedVersionText);
  }
  const std::uint64_t size = packet.Size();
  const std::size_t prefix = version == 1 ? 8 : kRequestHeaderSize;
  if (size < prefix || size > SIZE_MAX - 8) return TruncatedError(site);
  // Built aside first: the packet may be a view of this message's own bytes.
  SimplePacket buffer;
  RequestHeader header;
  unsigned char* header_position = nullptr;
  unsigned char* start = nullptr;
  if (version == 1) {
    buffer.Reserve(size + 8);
    const unsigned char filler[8] = {};
    header_position = buffer.Append(filler, sizeof filler);
    start = buffer.Append(packet.Data(), size);
    header = {Get32(start), Get32(start + 4), 1};
  } else {
    buffer.Reserve(size);
    start = buffer.Append(packet.Data(), size);
    header_position = start;
    header = {Get32(start), Get32(start + 4), Get64(start + 8)};
  }
  buffer_ = std::move(buffer);  // the vector's bytes move with it: the positions stay valid
  header_ = header;
  header_position_ = header_position;
  body_ = PacketImpl(start + prefix, size - prefix);
  whole_ = PacketImpl(start, size);
  current_version_ = version;
  return Common::Error();
}

ReplyMessageImpl::ReplyMessageImpl(const Common::Error& error, const void* result, std::size_t size) {
  std::size_t error_size = 0;
  std::unique_ptr<unsigned char[]> error_bytes(Common::SerializeError(error, error_size));
  if (!error_bytes) throw std::bad_alloc();
  buffer_.Reserve(size + error_size + 8);
  unsigned char sizes[8];
  Put32(sizes, static_cast<std::uint32_t>(size));
  Put32(sizes + 4, static_cast<std::uint32_t>(error_size));
  header_position_ = buffer_.Append(sizes, sizeof sizes);
  result_ = PacketImpl(buffer_.Append(result, size), size);
  error_ = PacketImpl(buffer_.Append(error_bytes.get(), error_size), error_size);
  whole_ = PacketImpl(header_position_, buffer_.Size());
}

Common::Error ReplyMessageImpl::GetError() const {
  return Common::DeserializeError(error_.Data(), static_cast<std::size_t>(error_.Size()));
}

Common::Error ReplyMessageImpl::RestoreMessage(const Connectivity::Packet& packet) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "Communication::ReplyMessageImpl::RestoreMessage", 330);
  const std::uint64_t size = packet.Size();
  if (size < 8 || size > SIZE_MAX) return TruncatedError(site);
  const std::uint64_t result_size = Get32(packet.Data());
  const std::uint64_t error_size = Get32(packet.Data() + 4);
  if (8 + result_size + error_size > size) return TruncatedError(site);
  SimplePacket buffer;
  buffer.Reserve(size);
  unsigned char* start = buffer.Append(packet.Data(), size);
  buffer_ = std::move(buffer);
  header_position_ = start;
  result_ = PacketImpl(start + 8, result_size);
  whole_ = PacketImpl(start, size);
  error_ = PacketImpl(start + 8 + result_size, error_size);
  return Common::Error();
}

std::unique_ptr<RequestMessage> MessageFactoryImpl::CreateRequestMessage(const RequestHeader& header,
                                                                         const void* body, std::size_t size) {
  return std::make_unique<RequestMessageImpl>(header, body, size);
}

std::unique_ptr<RequestMessage> MessageFactoryImpl::CreateRequestMessage() {
  return std::make_unique<RequestMessageImpl>();
}

std::unique_ptr<ReplyMessage> MessageFactoryImpl::CreateReplyMessage(const Common::Error& error,
                                                                     const void* result, std::size_t size) {
  return std::make_unique<ReplyMessageImpl>(error, result, size);
}

std::unique_ptr<ReplyMessage> MessageFactoryImpl::CreateReplyMessage() {
  return std::make_unique<ReplyMessageImpl>();
}

std::unique_ptr<MessageFactory> CreateMessageFactory() { return std::make_unique<MessageFactoryImpl>(); }

}  // namespace Communication
