// The gob stream format for flat records: an encoder that sends each record type's definition the first time
// the stream carries it, and a decoder that learns the definitions its peer sends, matches fields by name,
// leaves missing fields zero and reads past fields it does not know.
//
//   static const gob::StructDef kPoint{"point", {{"X", gob::Kind::Int, 64}, {"Y", gob::Kind::Int, 64}}};
//   gob::Encoder enc;                    // one per stream direction
//   std::string out;
//   const gob::EncField p[] = {{.i = 3}, {.i = 4}};
//   enc.Encode(out, kPoint, p);          // the definition, then the value
//   sink.Write(out);
//
//   gob::Decoder dec(source);
//   gob::DecField q[2];
//   PLATFORM_TRY(dec.Decode(kPoint, q));
//
// Records are structs of signed and unsigned integers, texts, byte slices and fixed byte arrays. A message
// above kMaxMessage or a skipped value nested deeper than kMaxDepth is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/byte_source.h"
#include "platform/error.h"
#include "platform/io.h"

namespace platform::gob {

inline constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
inline constexpr int kMaxDepth = 32;

// "gob: ...": a malformed message, an oversize one, or a value whose type does not fit the record.
extern const Error ErrMalformed;

enum class Kind {
  Int,        // a signed integer of `bits` bits
  Uint,       // an unsigned integer of `bits` bits
  String,     // a text
  Bytes,      // a byte slice
  ByteArray,  // an array of `bits` unsigned bytes (the array's length)
};

struct FieldDef {
  std::string name;
  Kind kind;
  int bits;
};

// A record type; the encoder and decoder key their state by its address, so definitions live as long as
// the streams that use them (static ones do).
struct StructDef {
  std::string name;
  std::vector<FieldDef> fields;
};

// A field's value: integers in i, texts and bytes in s.
struct EncField {
  std::int64_t i = 0;
  std::string_view s;
};
struct DecField {
  std::int64_t i = 0;
  std::string s;
};

class Encoder {
 public:
  // Appends the messages of one value of def (its type definitions first, once per encoder) to out.
  void Encode(std::string& out, const StructDef& def, std::span<const EncField> values);

 private:
  struct Sent {
    std::int64_t id;
    std::map<std::size_t, std::int64_t> arrays;  // field index to the id of its array type
  };
  std::map<const StructDef*, Sent> sent_;
  std::int64_t next_id_ = 65;
};

class Decoder {
 public:
  explicit Decoder(io::Reader& src) : src_(src) {}

  // Reads type definitions up to the next value, which must be a record whose fields fit def's; out (one
  // entry per field of def) gets the value, zero where the value has no such field. codec::ErrEOF when the
  // source ends before a message.
  Result<void> Decode(const StructDef& def, std::span<DecField> out);

  struct WireType;

 private:
  Result<void> Define(std::int64_t id, std::string_view msg);

  codec::ByteSource src_;
  std::map<std::int64_t, std::shared_ptr<const WireType>> types_;
};

}  // namespace platform::gob
