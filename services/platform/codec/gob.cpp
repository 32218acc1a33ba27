#include "platform/codec/gob.h"

#include <cstring>
#include <limits>

#include "platform/format.h"

namespace platform::gob {

const Error ErrMalformed = Error::New("gob: malformed stream");

namespace {

// The predefined type ids of the format.
constexpr std::int64_t kBool = 1, kInt = 2, kUint = 3, kFloat = 4, kBytes = 5, kString = 6, kComplex = 7;

Error Malformed(std::string_view what) {
  return Error::Wrap(Sprintf("gob: %s", what), ErrMalformed);
}

void PutUint(std::string& out, std::uint64_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
    return;
  }
  int n = 0;
  for (std::uint64_t t = v; t != 0; t >>= 8) ++n;
  out.push_back(static_cast<char>(-n));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutInt(std::string& out, std::int64_t v) {
  const std::uint64_t u =
      v < 0 ? (~static_cast<std::uint64_t>(v) << 1) | 1 : static_cast<std::uint64_t>(v) << 1;
  PutUint(out, u);
}

void PutText(std::string& out, std::string_view s) {
  PutUint(out, s.size());
  out.append(s);
}

// Writes a struct's fields one at a time, each with its delta from the previous field sent.
class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}
  std::string& Field(int number) {
    PutUint(out_, static_cast<std::uint64_t>(number - last_));
    last_ = number;
    return out_;
  }
  void End() { out_.push_back(0); }

 private:
  std::string& out_;
  int last_ = -1;
};

// Appends a message (its length, then body) to out.
void PutMessage(std::string& out, const std::string& body) {
  PutUint(out, body.size());
  out.append(body);
}

void PutCommonType(std::string& out, std::string_view name, std::int64_t id) {
  FieldWriter w(out);
  PutText(w.Field(0), name);
  PutInt(w.Field(1), id);
  w.End();
}

std::int64_t BuiltinId(Kind kind) {
  switch (kind) {
    case Kind::Int:
      return kInt;
    case Kind::Uint:
      return kUint;
    case Kind::String:
      return kString;
    case Kind::Bytes:
      return kBytes;
    case Kind::ByteArray:
      return 0;
  }
  return 0;
}

// A message held in memory, read front to back.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}
  bool Empty() const { return pos_ == data_.size(); }
  std::size_t Left() const { return data_.size() - pos_; }

  Result<std::uint64_t> Uint() {
    if (Empty()) return Fail(Malformed("value runs past its message"));
    const auto b = static_cast<std::uint8_t>(data_[pos_++]);
    if (b < 0x80) return b;
    const int n = 256 - b;
    if (n > 8) return Fail(Malformed("invalid integer length"));
    if (Left() < static_cast<std::size_t>(n)) return Fail(Malformed("value runs past its message"));
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return v;
  }
  Result<std::int64_t> Int() {
    const std::uint64_t u = PLATFORM_TRY(Uint());
    return (u & 1) ? static_cast<std::int64_t>(~(u >> 1)) : static_cast<std::int64_t>(u >> 1);
  }
  Result<std::string_view> Text() {
    const std::uint64_t n = PLATFORM_TRY(Uint());
    if (n > Left()) return Fail(Malformed("value runs past its message"));
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  Result<std::size_t> Count() {
    const std::uint64_t n = PLATFORM_TRY(Uint());
    if (n > Left()) return Fail(Malformed("count runs past its message"));
    return static_cast<std::size_t>(n);
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Reads a struct's fields by delta; Next answers the field number, or -1 at the end.
class FieldReader {
 public:
  FieldReader(Cursor& c, std::size_t fields) : c_(c), fields_(fields) {}
  Result<int> Next() {
    const std::uint64_t delta = PLATFORM_TRY(c_.Uint());
    if (delta == 0) return -1;
    if (delta > fields_ || static_cast<std::uint64_t>(last_ + 1) + delta - 1 >= fields_) {
      return Fail(Malformed("field number out of range"));
    }
    last_ += static_cast<int>(delta);
    return last_;
  }

 private:
  Cursor& c_;
  std::size_t fields_;
  int last_ = -1;
};

}  // namespace

struct Decoder::WireType {
  enum class Form { Array, Slice, Struct, Map, Encoded } form;
  std::int64_t elem = 0;
  std::int64_t key = 0;
  std::int64_t len = 0;
  std::vector<std::pair<std::string, std::int64_t>> fields;
};

void Encoder::Encode(std::string& out, const StructDef& def, std::span<const EncField> values) {
  auto [it, first] = sent_.try_emplace(&def);
  Sent& sent = it->second;
  if (first) {
    sent.id = next_id_++;
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      if (def.fields[i].kind == Kind::ByteArray) sent.arrays[i] = next_id_++;
    }
    std::string body;
    PutInt(body, -sent.id);
    FieldWriter wire(body);
    std::string& st = wire.Field(2);  // StructT
    FieldWriter s(st);
    PutCommonType(s.Field(0), def.name, sent.id);
    std::string& list = s.Field(1);
    PutUint(list, def.fields.size());
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      FieldWriter f(list);
      PutText(f.Field(0), def.fields[i].name);
      PutInt(f.Field(1),
             def.fields[i].kind == Kind::ByteArray ? sent.arrays[i] : BuiltinId(def.fields[i].kind));
      f.End();
    }
    s.End();
    wire.End();
    PutMessage(out, body);
    for (const auto& [index, id] : sent.arrays) {
      body.clear();
      PutInt(body, -id);
      FieldWriter w(body);
      std::string& at = w.Field(0);  // ArrayT
      FieldWriter a(at);
      PutCommonType(a.Field(0), Sprintf("[%d]uint8", def.fields[index].bits), id);
      PutInt(a.Field(1), kUint);
      PutInt(a.Field(2), def.fields[index].bits);
      a.End();
      w.End();
      PutMessage(out, body);
    }
  }
  std::string body;
  PutInt(body, sent.id);
  FieldWriter w(body);
  for (std::size_t i = 0; i < def.fields.size() && i < values.size(); ++i) {
    const EncField& v = values[i];
    switch (def.fields[i].kind) {
      case Kind::Int:
        if (v.i != 0) PutInt(w.Field(static_cast<int>(i)), v.i);
        break;
      case Kind::Uint:
        if (v.i != 0) PutUint(w.Field(static_cast<int>(i)), static_cast<std::uint64_t>(v.i));
        break;
      case Kind::String:
      case Kind::Bytes:
        if (!v.s.empty()) PutText(w.Field(static_cast<int>(i)), v.s);
        break;
      case Kind::ByteArray: {
        std::string& a = w.Field(static_cast<int>(i));
        const auto n = static_cast<std::size_t>(def.fields[i].bits);
        PutUint(a, n);
        for (std::size_t k = 0; k < n; ++k) {
          PutUint(a, k < v.s.size() ? static_cast<std::uint8_t>(v.s[k]) : 0);
        }
        break;
      }
    }
  }
  w.End();
  PutMessage(out, body);
}

namespace {

using WireTypes = std::map<std::int64_t, std::shared_ptr<const Decoder::WireType>>;

Result<void> SkipValue(Cursor& c, const WireTypes& types, std::int64_t id, int depth) {
  if (depth >= kMaxDepth) return Fail(Malformed("value nested too deep"));
  switch (id) {
    case kBool:
    case kInt:
    case kUint:
    case kFloat:
      PLATFORM_TRY(c.Uint());
      return {};
    case kComplex:
      PLATFORM_TRY(c.Uint());
      PLATFORM_TRY(c.Uint());
      return {};
    case kBytes:
    case kString:
      PLATFORM_TRY(c.Text());
      return {};
    default:
      break;
  }
  const auto it = types.find(id);
  if (it == types.end()) return Fail(Malformed(Sprintf("unsupported or undefined type id %d", id)));
  const Decoder::WireType& t = *it->second;
  using Form = Decoder::WireType::Form;
  switch (t.form) {
    case Form::Encoded:
      PLATFORM_TRY(c.Text());
      return {};
    case Form::Array:
    case Form::Slice: {
      const std::size_t n = PLATFORM_TRY(c.Count());
      for (std::size_t i = 0; i < n; ++i) PLATFORM_TRY(SkipValue(c, types, t.elem, depth + 1));
      return {};
    }
    case Form::Map: {
      const std::size_t n = PLATFORM_TRY(c.Count());
      for (std::size_t i = 0; i < n; ++i) {
        PLATFORM_TRY(SkipValue(c, types, t.key, depth + 1));
        PLATFORM_TRY(SkipValue(c, types, t.elem, depth + 1));
      }
      return {};
    }
    case Form::Struct: {
      FieldReader fr(c, t.fields.size());
      for (int f = PLATFORM_TRY(fr.Next()); f >= 0; f = PLATFORM_TRY(fr.Next())) {
        PLATFORM_TRY(SkipValue(c, types, t.fields[static_cast<std::size_t>(f)].second, depth + 1));
      }
      return {};
    }
  }
  return {};
}

struct Common {
  std::string name;
  std::int64_t id = 0;
};

Result<Common> ReadCommon(Cursor& c) {
  Common common;
  FieldReader fr(c, 2);
  for (int f = PLATFORM_TRY(fr.Next()); f >= 0; f = PLATFORM_TRY(fr.Next())) {
    if (f == 0) common.name = std::string(PLATFORM_TRY(c.Text()));
    if (f == 1) common.id = PLATFORM_TRY(c.Int());
  }
  return common;
}

bool Fits(std::int64_t v, const FieldDef& def) {
  if (def.kind == Kind::Uint) {
    return def.bits >= 64 || static_cast<std::uint64_t>(v) < (std::uint64_t{1} << def.bits);
  }
  if (def.bits >= 64) return true;
  const std::int64_t bound = std::int64_t{1} << (def.bits - 1);
  return v >= -bound && v < bound;
}

}  // namespace

Result<void> Decoder::Define(std::int64_t id, std::string_view msg) {
  if (id <= kComplex || types_.contains(id)) return Fail(Malformed(Sprintf("duplicate type id %d", id)));
  Cursor c(msg);
  auto t = std::make_shared<WireType>();
  FieldReader wire(c, 7);
  int form = PLATFORM_TRY(wire.Next());
  if (form < 0) return Fail(Malformed("empty type definition"));
  FieldReader body(c, form == 0 ? 3 : form == 1 ? 2 : form == 2 ? 2 : form == 3 ? 3 : 1);
  for (int f = PLATFORM_TRY(body.Next()); f >= 0; f = PLATFORM_TRY(body.Next())) {
    if (f == 0) {
      PLATFORM_TRY(ReadCommon(c));
      continue;
    }
    switch (form) {
      case 0:  // ArrayT: Elem, Len
        if (f == 1) t->elem = PLATFORM_TRY(c.Int());
        if (f == 2) t->len = PLATFORM_TRY(c.Int());
        break;
      case 1:  // SliceT: Elem
        t->elem = PLATFORM_TRY(c.Int());
        break;
      case 2: {  // StructT: Field
        const std::size_t n = PLATFORM_TRY(c.Count());
        for (std::size_t i = 0; i < n; ++i) {
          FieldReader fr(c, 2);
          std::pair<std::string, std::int64_t> field;
          for (int g = PLATFORM_TRY(fr.Next()); g >= 0; g = PLATFORM_TRY(fr.Next())) {
            if (g == 0) field.first = std::string(PLATFORM_TRY(c.Text()));
            if (g == 1) field.second = PLATFORM_TRY(c.Int());
          }
          t->fields.push_back(std::move(field));
        }
        break;
      }
      case 3:  // MapT: Key, Elem
        if (f == 1) t->key = PLATFORM_TRY(c.Int());
        if (f == 2) t->elem = PLATFORM_TRY(c.Int());
        break;
      default:
        break;
    }
  }
  if (PLATFORM_TRY(wire.Next()) >= 0 || !c.Empty()) return Fail(Malformed("type definition of two forms"));
  using Form = WireType::Form;
  t->form = form == 0   ? Form::Array
            : form == 1 ? Form::Slice
            : form == 2 ? Form::Struct
            : form == 3 ? Form::Map
                        : Form::Encoded;
  types_[id] = std::move(t);
  return {};
}

Result<void> Decoder::Decode(const StructDef& def, std::span<DecField> out) {
  for (DecField& f : out) f = DecField{};
  for (bool first = true;; first = false) {
    std::uint64_t len;
    {
      // The length prefix: one byte, or a count byte and up to eight bytes.
      auto b = src_.Byte();
      if (!b) {
        if (!first && Is(b.error(), codec::ErrEOF)) return Fail(codec::ErrUnexpectedEOF);
        return Fail(b.error());
      }
      len = *b;
      if (len >= 0x80) {
        const int n = static_cast<int>(256 - len);
        if (n > 8) return Fail(Malformed("invalid message length"));
        unsigned char bytes[8];
        PLATFORM_TRY(src_.Exact(bytes, static_cast<std::size_t>(n)));
        len = 0;
        for (int i = 0; i < n; ++i) len = (len << 8) | bytes[i];
      }
    }
    if (len == 0) return Fail(Malformed("empty message"));
    if (len > kMaxMessage)
      return Fail(Malformed(Sprintf("message of %d bytes over the limit of %d", len, kMaxMessage)));
    const std::string msg = PLATFORM_TRY(src_.Bytes(static_cast<std::size_t>(len)));
    Cursor c(msg);
    const std::int64_t id = PLATFORM_TRY(c.Int());
    if (id < 0) {
      if (id == std::numeric_limits<std::int64_t>::min()) return Fail(Malformed("invalid type id"));
      const std::size_t at = msg.size() - c.Left();
      PLATFORM_TRY(Define(-id, std::string_view(msg).substr(at)));
      continue;
    }
    const auto it = types_.find(id);
    if (it == types_.end() || it->second->form != WireType::Form::Struct) {
      return Fail(Malformed(Sprintf("value of type id %d is not a defined record", id)));
    }
    const WireType& wt = *it->second;
    // The local field for each wire field, by name.
    std::vector<int> local(wt.fields.size(), -1);
    bool matched = false;
    for (std::size_t w = 0; w < wt.fields.size(); ++w) {
      for (std::size_t l = 0; l < def.fields.size(); ++l) {
        if (def.fields[l].name == wt.fields[w].first) {
          local[w] = static_cast<int>(l);
          matched = true;
        }
      }
    }
    if (!matched) return Fail(Malformed(Sprintf("type mismatch: no fields matched for %s", def.name)));
    FieldReader fr(c, wt.fields.size());
    for (int f = PLATFORM_TRY(fr.Next()); f >= 0; f = PLATFORM_TRY(fr.Next())) {
      const std::int64_t wire_id = wt.fields[static_cast<std::size_t>(f)].second;
      const int l = local[static_cast<std::size_t>(f)];
      if (l < 0 || static_cast<std::size_t>(l) >= out.size()) {
        PLATFORM_TRY(SkipValue(c, types_, wire_id, 1));
        continue;
      }
      const FieldDef& fd = def.fields[static_cast<std::size_t>(l)];
      DecField& dst = out[static_cast<std::size_t>(l)];
      const auto mismatch = [&] {
        return Malformed(Sprintf("type mismatch in field %s of %s", fd.name, def.name));
      };
      switch (fd.kind) {
        case Kind::Int:
          if (wire_id != kInt) return Fail(mismatch());
          dst.i = PLATFORM_TRY(c.Int());
          if (!Fits(dst.i, fd)) return Fail(Malformed(Sprintf("value of field %s out of range", fd.name)));
          break;
        case Kind::Uint: {
          if (wire_id != kUint) return Fail(mismatch());
          const std::uint64_t u = PLATFORM_TRY(c.Uint());
          dst.i = static_cast<std::int64_t>(u);
          if (u > static_cast<std::uint64_t>(INT64_MAX) || !Fits(dst.i, fd)) {
            return Fail(Malformed(Sprintf("value of field %s out of range", fd.name)));
          }
          break;
        }
        case Kind::String:
        case Kind::Bytes:
          if (wire_id != kString && wire_id != kBytes) return Fail(mismatch());
          dst.s = std::string(PLATFORM_TRY(c.Text()));
          break;
        case Kind::ByteArray: {
          const auto at = types_.find(wire_id);
          if (at == types_.end() || at->second->form != WireType::Form::Array || at->second->elem != kUint ||
              at->second->len != fd.bits) {
            return Fail(mismatch());
          }
          const std::size_t n = PLATFORM_TRY(c.Count());
          if (n != static_cast<std::size_t>(fd.bits)) return Fail(Malformed("array length mismatch"));
          dst.s.clear();
          for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t b = PLATFORM_TRY(c.Uint());
            if (b > 0xff) return Fail(Malformed(Sprintf("value of field %s out of range", fd.name)));
            dst.s.push_back(static_cast<char>(b));
          }
          break;
        }
      }
    }
    if (!c.Empty()) return Fail(Malformed("bytes left after a value"));
    return {};
  }
}

}  // namespace platform::gob
