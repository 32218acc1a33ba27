/*
 * Turns packets into bytes and back, in gob or MessagePack. EachRecord splits a packet into its
 * header and body record, and the two writers encode those records into the output string. On the
 * way in, one recordReader template serves both encodings: it reads a header, and the caller then
 * passes that header's frame type to Body, which WithRecord maps to the record to fill. Both
 * encodings walk a record through its Fields visitor, so a field added there reaches each encoder
 * and decoder. Codec objects live as long as their stream direction, because gob carries state
 * from one record to the next.
 */
#include "ovmera/internal/comm/apn/frames.h"

#include <limits>
#include <type_traits>
#include <vector>

#include "platform/codec/gob.h"
#include "platform/codec/msgpack.h"
#include "platform/format.h"

namespace ovmera::comm::apn {

namespace {

namespace gob = platform::gob;
namespace msgpack = platform::msgpack;
using platform::Fail;
using platform::Result;

template <class T>
constexpr int Bits() {
  return static_cast<int>(sizeof(T) * 8);
}

// Calls f with the record of frame type typ (1 to 8), default-made; the record's body comes back.
template <std::size_t I = 1, class F>
Result<body> WithRecord(std::int16_t typ, F&& f) {
  // Walks the variant's alternatives at compile time and compares each index with typ at run time.
  // Type 8 fails seven comparisons before it matches channelDataFrame; 0, 9 or a negative type
  // falls through to the error.
  if constexpr (I < std::variant_size_v<body>) {
    if (typ == static_cast<std::int16_t>(I)) {
      std::variant_alternative_t<I, body> rec;
      PLATFORM_TRY(f(rec));
      return body(std::in_place_index<I>, std::move(rec));
    }
    return WithRecord<I + 1>(typ, std::forward<F>(f));
  } else {
    return Fail(platform::Errorf("apn: no body for frame type %d", typ));
  }
}

// Hands p's header, then its body for types 1 to 8, to put (one record at a time).
template <class F>
Result<void> EachRecord(const packet& p, F&& put) {
  put(header{kSignature, kVersion, p.typ});
  if (p.typ < 1 || p.typ > 8) return {};
  // The variant's index must equal the frame type, or the peer would decode the body as another
  // record. The header has been put by then, so a caller that appends directly must cut its output
  // back on failure.
  if (static_cast<std::size_t>(p.typ) != p.dat.index()) {
    return Fail(platform::Errorf("apn: frame type %d with another body", p.typ));
  }
  std::visit(
      [&](const auto& rec) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(rec)>, std::monostate>) put(rec);
      },
      p.dat);
  return {};
}

// Reads a header, or the body of type typ, with read(record).
template <class F>
class recordReader final : public frameReader {
 public:
  explicit recordReader(F read) : read_(std::move(read)) {}
  Result<header> Header() override {
    header h;
    PLATFORM_TRY(read_(h));
    return h;
  }
  Result<body> Body(std::int16_t typ) override {
    return WithRecord(typ, [&](auto& rec) { return read_(rec); });
  }

 private:
  F read_;
};

// ---- gob ----

template <class T>
const gob::StructDef& GobDef() {
  // Built once per record type, from a default-made record that is visited only for its field
  // names and types. GobAppend and GobRead match values to this definition by position, so all
  // three depend on the same Fields order.
  static const gob::StructDef def = [] {
    gob::StructDef d;
    if constexpr (std::is_same_v<T, header>) {
      d.name = "header";
    } else {
      d.name = T::kName;
    }
    T rec;
    T::Fields(rec, [&](const char* name, const auto& v) {
      using V = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<V, std::string>) {
        d.fields.push_back({name, gob::Kind::String, 0});
      } else if constexpr (std::is_same_v<V, bytes>) {
        d.fields.push_back({name, gob::Kind::Bytes, 0});
      } else if constexpr (std::is_same_v<V, std::array<char, 4>>) {
        d.fields.push_back({name, gob::Kind::ByteArray, 4});
      } else {
        d.fields.push_back({name, gob::Kind::Int, Bits<V>()});
      }
    });
    return d;
  }();
  return def;
}

template <class T>
void GobAppend(gob::Encoder& enc, std::string& out, const T& rec) {
  std::vector<gob::EncField> fields;
  T::Fields(rec, [&](const char*, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::string>) {
      fields.push_back({.i = 0, .s = v});
    } else if constexpr (std::is_same_v<V, bytes>) {
      fields.push_back({.i = 0, .s = v.b});
    } else if constexpr (std::is_same_v<V, std::array<char, 4>>) {
      fields.push_back({.i = 0, .s = std::string_view(v.data(), v.size())});
    } else {
      fields.push_back({.i = v, .s = {}});
    }
  });
  enc.Encode(out, GobDef<T>(), fields);
}

template <class T>
Result<void> GobRead(gob::Decoder& dec, T& rec) {
  const gob::StructDef& def = GobDef<T>();
  std::vector<gob::DecField> fields(def.fields.size());
  PLATFORM_TRY(dec.Decode(def, fields));
  std::size_t i = 0;
  T::Fields(rec, [&](const char*, auto& v) {
    using V = std::decay_t<decltype(v)>;
    gob::DecField& f = fields[i++];
    if constexpr (std::is_same_v<V, std::string>) {
      v = std::move(f.s);
    } else if constexpr (std::is_same_v<V, bytes>) {
      v.b = std::move(f.s);
    } else if constexpr (std::is_same_v<V, std::array<char, 4>>) {
      // Fills the whole array whatever length arrived: missing bytes become zero and extra ones
      // are ignored.
      for (std::size_t k = 0; k < v.size(); ++k) v[k] = k < f.s.size() ? f.s[k] : '\0';
    } else {
      v = static_cast<V>(f.i);
    }
  });
  return {};
}

class gobWriter final : public frameWriter {
 public:
  Result<void> Append(std::string& out, const packet& p) override {
    return EachRecord(p, [&](const auto& rec) { GobAppend(enc_, out, rec); });
  }

 private:
  // Kept across packets, since the stream carries each type definition once.
  gob::Encoder enc_;
};

// ---- MessagePack ----

template <class T>
void MsgpackAppend(msgpack::Writer& w, const T& rec) {
  // A MessagePack map starts with its entry count, so the fields are visited once to count them
  // and again to write them.
  std::size_t n = 0;
  T::Fields(rec, [&](const char*, const auto&) { ++n; });
  w.MapHead(n);
  T::Fields(rec, [&](const char* name, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    w.Str(name);
    if constexpr (std::is_same_v<V, std::string>) {
      w.Str(v);
    } else if constexpr (std::is_same_v<V, bytes>) {
      w.Bin(v.b);
    } else if constexpr (std::is_same_v<V, std::array<char, 4>>) {
      w.Bin(std::string_view(v.data(), v.size()));
    } else if constexpr (std::is_same_v<V, std::int16_t>) {
      w.Int16(v);
    } else if constexpr (std::is_same_v<V, std::int32_t>) {
      w.Int32(v);
    } else {
      w.Int64(v);
    }
  });
}

template <class T>
Result<void> MsgpackRead(msgpack::Reader& r, T& rec) {
  // Entries are matched by name, so they may come in any order. A field that is absent keeps the
  // value rec had, a repeated one takes the last value, and an unknown one is skipped.
  const std::size_t n = PLATFORM_TRY(r.MapHead());
  for (std::size_t i = 0; i < n; ++i) {
    auto key = r.Text();
    if (!key) return Fail(key.error());
    std::optional<Result<void>> got;
    T::Fields(rec, [&](const char* name, auto& v) -> void {
      using V = std::decay_t<decltype(v)>;
      // Once one field has consumed the value, the remaining fields must not read from the stream
      // again.
      if (got || *key != name) return;
      // The inner lambda gives PLATFORM_TRY a Result to return from, as the visitor itself returns
      // void.
      got = [&]() -> Result<void> {
        if constexpr (std::is_same_v<V, std::string>) {
          v = PLATFORM_TRY(r.Text());
        } else if constexpr (std::is_same_v<V, bytes>) {
          v.b = PLATFORM_TRY(r.Text());
        } else if constexpr (std::is_same_v<V, std::array<char, 4>>) {
          const std::string sig = PLATFORM_TRY(r.Text(msgpack::kMaxLength));
          if (sig.size() > v.size()) return Fail(platform::Errorf("apn: signature of %d bytes", sig.size()));
          // Cleared first, so a signature of two bytes ends in two zero bytes.
          v = {};
          for (std::size_t k = 0; k < sig.size(); ++k) v[k] = sig[k];
        } else {
          const std::int64_t x = PLATFORM_TRY(r.Int());
          // Integers arrive as 64 bits; without this check a FrameType of 65537 would narrow to 1
          // and pass for a connect frame.
          if (x < std::numeric_limits<V>::min() || x > std::numeric_limits<V>::max()) {
            return Fail(platform::Errorf("apn: %s out of range: %d", name, x));
          }
          v = static_cast<V>(x);
        }
        return {};
      }();
    });
    if (got) {
      PLATFORM_TRY(std::move(*got));
    } else {
      PLATFORM_TRY(r.Skip());
    }
  }
  return {};
}

class msgpackWriter final : public frameWriter {
 public:
  Result<void> Append(std::string& out, const packet& p) override {
    // The packet is built in w_ and reaches out only when complete, so a failed one leaves out as
    // it was.
    w_.Clear();
    PLATFORM_TRY(EachRecord(p, [&](const auto& rec) { MsgpackAppend(w_, rec); }));
    out += w_.bytes();
    return {};
  }

 private:
  msgpack::Writer w_;
};

enum class Encoding { kGob, kMsgpack };

Result<Encoding> Choose(std::string_view encoding) {
  if (encoding.empty() || encoding == "gob") return Encoding::kGob;
  if (encoding == "msgpack") return Encoding::kMsgpack;
  return Fail(platform::Errorf("apn: unknown frame encoding: %s", encoding));
}

}  // namespace

Result<std::unique_ptr<frameWriter>> newFrameWriter(std::string_view encoding) {
  const Encoding e = PLATFORM_TRY(Choose(encoding));
  if (e == Encoding::kGob) return std::make_unique<gobWriter>();
  return std::make_unique<msgpackWriter>();
}

Result<std::unique_ptr<frameReader>> newFrameReader(std::string_view encoding, platform::io::Reader& src) {
  const Encoding e = PLATFORM_TRY(Choose(encoding));
  if (e == Encoding::kGob) {
    // Header and Body go through this one decoder, which keeps what it learned from earlier
    // records. It reads from src throughout, so src must outlive the returned reader.
    auto read = [dec = std::make_shared<gob::Decoder>(src)](auto& rec) { return GobRead(*dec, rec); };
    return std::make_unique<recordReader<decltype(read)>>(std::move(read));
  }
  auto read = [r = std::make_shared<msgpack::Reader>(src)](auto& rec) { return MsgpackRead(*r, rec); };
  return std::make_unique<recordReader<decltype(read)>>(std::move(read));
}

}  // namespace ovmera::comm::apn
