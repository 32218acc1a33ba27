// The tunnel's frames: a header, then for frame types 1 to 8 one body record, in one of two encodings that
// both sides of a stream agree on: "gob" (the gob stream format, type definitions once per direction) or
// "msgpack" (each record a map of field names to values in fixed forms).
//
//   auto enc = PLATFORM_TRY(newFrameWriter("msgpack"));
//   std::string out;
//   enc->Append(out, packet{8, channelDataFrame{5, 7, "abc"}});   // header and body, one write
//   sink.Write(out);
//
//   auto dec = PLATFORM_TRY(newFrameReader("msgpack", source));
//   header h = PLATFORM_TRY(dec->Header());
//   body b = PLATFORM_TRY(dec->Body(h.FrameType));
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"
#include "platform/io.h"

namespace ovmera::comm::apn {

inline constexpr std::array<char, 4> kSignature{'t', 'v', 'n', 'k'};
inline constexpr std::int16_t kVersion = 1;
inline constexpr std::int16_t kHeartbeat = 9;

// Data bytes, kept apart from texts: they travel as bin in MessagePack and as a byte slice in gob.
struct bytes {
  std::string b;
  bool operator==(const bytes&) const = default;
};

// Each record lists its fields, in wire order, to one visitor: f(name, field).
struct header {
  std::array<char, 4> Sig{};
  std::int16_t Ver = 0;
  std::int16_t FrameType = 0;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Sig", s.Sig);
    f("Ver", s.Ver);
    f("FrameType", s.FrameType);
  }
  bool operator==(const header&) const = default;
};

struct connectFrame {
  static constexpr const char* kName = "connectFrame";
  std::int64_t Sequence = 0;
  std::string Client;
  std::string Server;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Sequence", s.Sequence);
    f("Client", s.Client);
    f("Server", s.Server);
  }
  bool operator==(const connectFrame&) const = default;
};

struct connectOkFrame {
  static constexpr const char* kName = "connectOkFrame";
  std::int64_t Sequence = 0;
  std::string Server;
  std::int64_t Connection = 0;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Sequence", s.Sequence);
    f("Server", s.Server);
    f("Connection", s.Connection);
  }
  bool operator==(const connectOkFrame&) const = default;
};

struct connectErrorFrame {
  static constexpr const char* kName = "connectErrorFrame";
  std::int64_t Sequence = 0;
  std::int32_t ErrorCode = 0;
  std::string ErrorMessage;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Sequence", s.Sequence);
    f("ErrorCode", s.ErrorCode);
    f("ErrorMessage", s.ErrorMessage);
  }
  bool operator==(const connectErrorFrame&) const = default;
};

struct channelOpenFrame {
  static constexpr const char* kName = "channelOpenFrame";
  std::int64_t Sequence = 0;
  std::int64_t Connection = 0;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Sequence", s.Sequence);
    f("Connection", s.Connection);
  }
  bool operator==(const channelOpenFrame&) const = default;
};

struct channelOpenOkFrame {
  static constexpr const char* kName = "channelOpenOkFrame";
  std::int64_t Sequence = 0;
  std::int64_t Connection = 0;
  std::int64_t Channel = 0;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Sequence", s.Sequence);
    f("Connection", s.Connection);
    f("Channel", s.Channel);
  }
  bool operator==(const channelOpenOkFrame&) const = default;
};

struct channelOpenErrorFrame {
  static constexpr const char* kName = "channelOpenErrorFrame";
  std::int64_t Sequence = 0;
  std::int64_t Connection = 0;
  std::int32_t ErrorCode = 0;
  std::string ErrorMessage;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Sequence", s.Sequence);
    f("Connection", s.Connection);
    f("ErrorCode", s.ErrorCode);
    f("ErrorMessage", s.ErrorMessage);
  }
  bool operator==(const channelOpenErrorFrame&) const = default;
};

struct channelCloseFrame {
  static constexpr const char* kName = "channelCloseFrame";
  std::int64_t Connection = 0;
  std::int64_t Channel = 0;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Connection", s.Connection);
    f("Channel", s.Channel);
  }
  bool operator==(const channelCloseFrame&) const = default;
};

struct channelDataFrame {
  static constexpr const char* kName = "channelDataFrame";
  std::int64_t Connection = 0;
  std::int64_t Channel = 0;
  bytes Data;
  template <class S, class F>
  static void Fields(S& s, F&& f) {
    f("Connection", s.Connection);
    f("Channel", s.Channel);
    f("Data", s.Data);
  }
  bool operator==(const channelDataFrame&) const = default;
};

// A frame body; the index of the alternative is the frame type (0: none).
using body = std::variant<std::monostate, connectFrame, connectOkFrame, connectErrorFrame, channelOpenFrame,
                          channelOpenOkFrame, channelOpenErrorFrame, channelCloseFrame, channelDataFrame>;

// What producers hand to a stream's writer task.
struct packet {
  std::int16_t typ = 0;
  body dat;
};

// One direction's encoder; it keeps what the encoding sends once per stream.
class frameWriter {
 public:
  virtual ~frameWriter() = default;
  // Appends p's header {signature, 1, p.typ} and, for types 1 to 8, its body.
  virtual platform::Result<void> Append(std::string& out, const packet& p) = 0;
};

// One direction's decoder over the stream's bytes.
class frameReader {
 public:
  virtual ~frameReader() = default;
  virtual platform::Result<header> Header() = 0;
  // The body of frame type typ (1 to 8).
  virtual platform::Result<body> Body(std::int16_t typ) = 0;
};

// "" and "gob" give gob, "msgpack" MessagePack; anything else "apn: unknown frame encoding: %s".
platform::Result<std::unique_ptr<frameWriter>> newFrameWriter(std::string_view encoding);
platform::Result<std::unique_ptr<frameReader>> newFrameReader(std::string_view encoding,
                                                              platform::io::Reader& src);

}  // namespace ovmera::comm::apn
