/*
 * Turns a sequence of named entries into ZIP bytes sent straight to an output. Create ends the
 * previous entry, then emits a local header with zero sizes; Write updates the checksum and sizes
 * and sends the data through pump, which compresses it; finishEntry flushes the compressor and
 * emits the real values in a data descriptor. Close repeats them in the central directory, for
 * which the entry records are kept in memory. Output goes through emit, which keeps offset_ equal
 * to the bytes written and marks the writer failed on the first error.
 */
#include "platform/zip/writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace platform::zip {

namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint16_t kVersion20 = 20;  // Deflate
constexpr std::uint16_t kVersion45 = 45;  // ZIP64
// "Made by" a Unix host: readers then take names as they stand instead of translating a DOS code page.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint32_t kRegularFileMode = 0100644u << 16;  // external attributes of a Unix host
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUTF8 = 0x0800;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;

// Little-endian fields appended to a header.
class fields {
 public:
  // The low byte goes first whatever the host's byte order: kLocalHeaderSig, 0x04034b50, comes out
  // as 50 4b 03 04.
  fields& u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) s_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  fields& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  fields& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  fields& bytes(std::string_view b) {
    s_.append(b);
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// The UTF-8 flag is set only when a byte of 0x80 or above occurs; plain ASCII reads the same
// without it. The descriptor flag is set in both cases, since sizes and checksum follow the data.
std::uint16_t flagsOf(std::string_view name) {
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? kFlagDescriptor : static_cast<std::uint16_t>(kFlagDescriptor | kFlagUTF8);
}

}  // namespace

struct Writer::entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint64_t offset = 0;  // of the local header
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
};

// zlib's internal state points back to its z_stream, so the struct lives on the heap behind a
// unique_ptr and is not moved. open is set only after a successful init, so the destructor does
// not end a stream that never started.
struct Writer::deflater {
  z_stream z{};
  bool open = false;
  ~deflater() {
    if (open) deflateEnd(&z);
  }
};

Writer::Writer(io::Writer& out, WriterOptions options) : out_(out), options_(options) {}

// Defined here, where entry and deflater are complete types. It frees the compressor but does not
// call Close.
Writer::~Writer() = default;

Result<void> Writer::emit(std::string_view bytes) {
  if (auto ok = io::WriteAll(out_, bytes); !ok) {
    failed_ = true;
    return ok;
  }
  // Advances only after the whole piece was accepted; the directory's offsets rest on this count.
  offset_ += bytes.size();
  return {};
}

Result<void> Writer::Create(std::string_view name) {
  if (closed_ || failed_) return Fail(Error::New("zip: writer is closed"));
  if (name.size() > kMax16) return Fail(Error::New("zip: name too long"));
  // Must come before offset_ is read for the new entry: the previous entry's last bytes and
  // descriptor still move it.
  PLATFORM_TRY(finishEntry());
  auto d = std::make_unique<deflater>();
  // Negative window bits select raw Deflate, without the zlib header and trailer that a ZIP entry
  // must not contain.
  if (deflateInit2(&d->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(Error::New("zip: cannot start the compressor"));
  }
  d->open = true;
  entry e{.name = std::string(name), .flags = flagsOf(name), .offset = offset_};
  fields h;
  h.u32(kLocalHeaderSig).u16(kVersion20).u16(e.flags).u16(kMethodDeflate).u16(0).u16(0);
  h.u32(0).u32(0).u32(0).u16(static_cast<std::uint16_t>(name.size())).u16(0).bytes(name);
  PLATFORM_TRY(emit(h.str()));
  // Recorded only once its header is out. From here entries_.back() is the entry that deflater_
  // belongs to, which pump, Write and finishEntry rely on.
  entries_.push_back(std::move(e));
  deflater_ = std::move(d);
  return {};
}

// Runs deflate until the input is used up, or with finish until the stream has ended, emitting
// each filled part of buf. zlib may keep input back without producing output, so n can be 0.
Result<void> Writer::pump(std::string_view data, bool finish) {
  std::array<char, 32 * 1024> buf;
  z_stream& z = deflater_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    const int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      failed_ = true;
      return Fail(Error::New("zip: compressor failed"));
    }
    const std::size_t n = buf.size() - z.avail_out;
    if (n > 0) {
      PLATFORM_TRY(emit(std::string_view(buf.data(), n)));
      entries_.back().compressed += n;
    }
    // A full buffer may hide more pending output, so the loop goes round again even with no input
    // left. If nothing was pending, that extra call returns Z_BUF_ERROR with the buffer untouched,
    // which is no failure and ends the loop here.
    if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
  }
}

Result<void> Writer::Write(std::string_view data) {
  if (closed_ || failed_) return Fail(Error::New("zip: writer is closed"));
  if (!deflater_) return Fail(Error::New("zip: no entry"));
  // zlib counts input in 32-bit units: long chunks go in parts.
  constexpr std::size_t kPart = 1u << 30;
  // 2.5 GiB gives parts of 1, 1 and 0.5 GiB. Empty data skips the loop and succeeds.
  for (std::size_t at = 0; at < data.size(); at += kPart) {
    const std::string_view part = data.substr(at, kPart);
    entry& e = entries_.back();
    e.crc = static_cast<std::uint32_t>(
        crc32(e.crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
    e.size += part.size();
    PLATFORM_TRY(pump(part, false));
  }
  return {};
}

Result<void> Writer::finishEntry() {
  if (!deflater_) return {};
  PLATFORM_TRY(pump({}, true));
  // Makes a second finishEntry a no-op, so Create or Close after it adds no second descriptor.
  deflater_.reset();
  const entry& e = entries_.back();
  fields d;
  d.u32(kDataDescriptorSig).u32(e.crc);
  // Decided by the sizes alone, as the descriptor holds no offset. The compressed size counts too,
  // since incompressible data grows slightly.
  if (e.size >= options_.zip64Limit || e.compressed >= options_.zip64Limit) {
    d.u64(e.compressed).u64(e.size);
  } else {
    d.u32(static_cast<std::uint32_t>(e.compressed)).u32(static_cast<std::uint32_t>(e.size));
  }
  return emit(d.str());
}

Result<void> Writer::Close() {
  if (closed_ || failed_) return Fail(Error::New("zip: writer is closed"));
  PLATFORM_TRY(finishEntry());
  // Set before the directory is written, so a Close that fails halfway cannot be repeated and
  // write the records twice.
  closed_ = true;
  const std::uint64_t start = offset_;
  for (const entry& e : entries_) {
    const bool big = e.size >= options_.zip64Limit || e.compressed >= options_.zip64Limit ||
                     e.offset >= options_.zip64Limit;
    fields extra;
    // 24 is the length of the three 8-byte values that follow. The 32-bit fields of the record are
    // then all set to kMax32, which sends readers to this extra field, in the order size,
    // compressed size, offset.
    if (big) extra.u16(kZip64ExtraTag).u16(24).u64(e.size).u64(e.compressed).u64(e.offset);
    const std::uint16_t version = big ? kVersion45 : kVersion20;
    fields h;
    h.u32(kCentralHeaderSig)
        .u16(kMadeByUnix | version)
        .u16(version)
        .u16(e.flags)
        .u16(kMethodDeflate)
        .u16(0)
        .u16(0);
    h.u32(e.crc);
    h.u32(big ? kMax32 : static_cast<std::uint32_t>(e.compressed));
    h.u32(big ? kMax32 : static_cast<std::uint32_t>(e.size));
    h.u16(static_cast<std::uint16_t>(e.name.size())).u16(static_cast<std::uint16_t>(extra.str().size()));
    h.u16(0).u16(0).u16(0).u32(kRegularFileMode).u32(big ? kMax32 : static_cast<std::uint32_t>(e.offset));
    h.bytes(e.name).bytes(extra.str());
    PLATFORM_TRY(emit(h.str()));
  }
  const std::uint64_t end = offset_;
  const std::uint64_t count = entries_.size(), size = end - start;
  // 65535 itself already needs the ZIP64 form, because that value in the 16-bit count is the
  // marker for it.
  const bool big = count >= kMax16 || size >= options_.zip64Limit || start >= options_.zip64Limit;
  fields tail;
  if (big) {
    // 44 is the length of the record after this field: 2 + 2 + 4 + 4 bytes here and four 8-byte
    // values below.
    tail.u32(kEnd64Sig).u64(44).u16(kVersion45).u16(kVersion45).u32(0).u32(0);
    tail.u64(count).u64(count).u64(size).u64(start);
    // The tail starts right after the directory, so end is also the offset of the ZIP64 end record
    // the locator points to.
    tail.u32(kEnd64LocatorSig).u32(0).u64(end).u32(1);
  }
  tail.u32(kEndSig).u16(0).u16(0);
  tail.u16(big ? kMax16 : static_cast<std::uint16_t>(count))
      .u16(big ? kMax16 : static_cast<std::uint16_t>(count));
  tail.u32(big ? kMax32 : static_cast<std::uint32_t>(size))
      .u32(big ? kMax32 : static_cast<std::uint32_t>(start));
  tail.u16(0);
  return emit(tail.str());
}

}  // namespace platform::zip
