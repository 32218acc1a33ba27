#include "platform/codec/msgpack.h"

#include "platform/format.h"

namespace platform::msgpack {

const Error ErrMalformed = Error::New("msgpack: malformed value");

namespace {

Error Malformed(std::string_view what) {
  return Error::Wrap(Sprintf("msgpack: %s", what), ErrMalformed);
}

}  // namespace

void Writer::Be(std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void Writer::MapHead(std::size_t entries) {
  out_.push_back(static_cast<char>(0x80 | (entries & 0x0f)));
}

void Writer::Str(std::string_view s) {
  if (s.size() <= 31) {
    out_.push_back(static_cast<char>(0xa0 | s.size()));
  } else if (s.size() <= 0xff) {
    out_.push_back(static_cast<char>(0xd9));
    Be(s.size(), 1);
  } else if (s.size() <= 0xffff) {
    out_.push_back(static_cast<char>(0xda));
    Be(s.size(), 2);
  } else {
    out_.push_back(static_cast<char>(0xdb));
    Be(s.size(), 4);
  }
  out_.append(s);
}

void Writer::Bin(std::string_view b) {
  if (b.size() <= 0xff) {
    out_.push_back(static_cast<char>(0xc4));
    Be(b.size(), 1);
  } else if (b.size() <= 0xffff) {
    out_.push_back(static_cast<char>(0xc5));
    Be(b.size(), 2);
  } else {
    out_.push_back(static_cast<char>(0xc6));
    Be(b.size(), 4);
  }
  out_.append(b);
}

void Writer::Int16(std::int16_t v) {
  out_.push_back(static_cast<char>(0xd1));
  Be(static_cast<std::uint16_t>(v), 2);
}

void Writer::Int32(std::int32_t v) {
  out_.push_back(static_cast<char>(0xd2));
  Be(static_cast<std::uint32_t>(v), 4);
}

void Writer::Int64(std::int64_t v) {
  out_.push_back(static_cast<char>(0xd3));
  Be(static_cast<std::uint64_t>(v), 8);
}

Result<std::uint64_t> Reader::Be(int n) {
  unsigned char b[8];
  PLATFORM_TRY(src_.Exact(b, static_cast<std::size_t>(n)));
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

Result<std::size_t> Reader::MapHead() {
  const std::uint8_t tag = PLATFORM_TRY(src_.Byte());
  if ((tag & 0xf0) == 0x80) return tag & 0x0f;
  if (tag == 0xde) return static_cast<std::size_t>(PLATFORM_TRY(Be(2)));
  if (tag == 0xdf) return static_cast<std::size_t>(PLATFORM_TRY(Be(4)));
  return Fail(Malformed(Sprintf("expected a map, found 0x%02x", tag)));
}

Result<std::int64_t> Reader::Int() {
  const std::uint8_t tag = PLATFORM_TRY(src_.Byte());
  if (tag <= 0x7f) return tag;
  if (tag >= 0xe0) return static_cast<std::int8_t>(tag);
  switch (tag) {
    case 0xcc:
      return static_cast<std::int64_t>(PLATFORM_TRY(Be(1)));
    case 0xcd:
      return static_cast<std::int64_t>(PLATFORM_TRY(Be(2)));
    case 0xce:
      return static_cast<std::int64_t>(PLATFORM_TRY(Be(4)));
    case 0xcf: {
      const std::uint64_t v = PLATFORM_TRY(Be(8));
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return Fail(Malformed("integer out of range"));
      return static_cast<std::int64_t>(v);
    }
    case 0xd0:
      return static_cast<std::int8_t>(PLATFORM_TRY(Be(1)));
    case 0xd1:
      return static_cast<std::int16_t>(PLATFORM_TRY(Be(2)));
    case 0xd2:
      return static_cast<std::int32_t>(PLATFORM_TRY(Be(4)));
    case 0xd3:
      return static_cast<std::int64_t>(PLATFORM_TRY(Be(8)));
    default:
      return Fail(Malformed(Sprintf("expected an integer, found 0x%02x", tag)));
  }
}

Result<std::size_t> Reader::Length(std::uint8_t tag, std::size_t max) {
  std::uint64_t n;
  if ((tag & 0xe0) == 0xa0) {
    n = tag & 0x1f;
  } else if (tag == 0xd9 || tag == 0xc4) {
    n = PLATFORM_TRY(Be(1));
  } else if (tag == 0xda || tag == 0xc5) {
    n = PLATFORM_TRY(Be(2));
  } else if (tag == 0xdb || tag == 0xc6) {
    n = PLATFORM_TRY(Be(4));
  } else {
    return Fail(Malformed(Sprintf("expected a text, found 0x%02x", tag)));
  }
  if (n > max) return Fail(Malformed(Sprintf("length %d over the limit of %d", n, max)));
  return static_cast<std::size_t>(n);
}

Result<std::string> Reader::Text(std::size_t max) {
  const std::uint8_t tag = PLATFORM_TRY(src_.Byte());
  const std::size_t n = PLATFORM_TRY(Length(tag, std::min(max, kMaxLength)));
  return src_.Bytes(n);
}

Result<void> Reader::Skip() {
  return SkipValue(0);
}

Result<void> Reader::SkipValue(int depth) {
  if (depth >= kMaxDepth) return Fail(Malformed("value nested too deep"));
  const std::uint8_t tag = PLATFORM_TRY(src_.Byte());
  if (tag <= 0x7f || tag >= 0xe0 || tag == 0xc0 || tag == 0xc2 || tag == 0xc3) return {};
  std::uint64_t items = 0;  // nested values that follow
  std::uint64_t bytes = 0;  // raw bytes that follow
  if ((tag & 0xf0) == 0x80) {
    items = 2 * static_cast<std::uint64_t>(tag & 0x0f);
  } else if ((tag & 0xf0) == 0x90) {
    items = tag & 0x0f;
  } else if ((tag & 0xe0) == 0xa0) {
    bytes = tag & 0x1f;
  } else {
    switch (tag) {
      case 0xc4:
      case 0xd9:
        bytes = PLATFORM_TRY(Be(1));
        break;
      case 0xc5:
      case 0xda:
        bytes = PLATFORM_TRY(Be(2));
        break;
      case 0xc6:
      case 0xdb:
        bytes = PLATFORM_TRY(Be(4));
        break;
      case 0xc7:
        bytes = PLATFORM_TRY(Be(1)) + 1;
        break;  // ext: type byte and data
      case 0xc8:
        bytes = PLATFORM_TRY(Be(2)) + 1;
        break;
      case 0xc9:
        bytes = PLATFORM_TRY(Be(4)) + 1;
        break;
      case 0xca:
        bytes = 4;
        break;
      case 0xcb:
        bytes = 8;
        break;
      case 0xcc:
      case 0xd0:
        bytes = 1;
        break;
      case 0xcd:
      case 0xd1:
        bytes = 2;
        break;
      case 0xce:
      case 0xd2:
        bytes = 4;
        break;
      case 0xcf:
      case 0xd3:
        bytes = 8;
        break;
      case 0xd4:
        bytes = 2;
        break;  // fixext 1, 2, 4, 8, 16
      case 0xd5:
        bytes = 3;
        break;
      case 0xd6:
        bytes = 5;
        break;
      case 0xd7:
        bytes = 9;
        break;
      case 0xd8:
        bytes = 17;
        break;
      case 0xdc:
        items = PLATFORM_TRY(Be(2));
        break;
      case 0xdd:
        items = PLATFORM_TRY(Be(4));
        break;
      case 0xde:
        items = 2 * PLATFORM_TRY(Be(2));
        break;
      case 0xdf:
        items = 2 * PLATFORM_TRY(Be(4));
        break;
      default:
        return Fail(Malformed(Sprintf("unknown type 0x%02x", tag)));
    }
  }
  if (bytes > kMaxLength + 1)
    return Fail(Malformed(Sprintf("length %d over the limit of %d", bytes, kMaxLength)));
  PLATFORM_TRY(src_.Discard(static_cast<std::size_t>(bytes)));
  for (std::uint64_t i = 0; i < items; ++i) PLATFORM_TRY(SkipValue(depth + 1));
  return {};
}

}  // namespace platform::msgpack
