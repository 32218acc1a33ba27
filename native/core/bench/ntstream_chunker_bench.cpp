// The stream chunker over 1 GiB of synthetic backup-read data in memory (a security record, then sixteen
// sparse blocks of 64 MiB), beside a plain memcpy of the same bytes into 64 KiB buffers, in the same process:
// MB/s of each and their ratio. Run by hand; the figures vary with the machine's load, the ratio less.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file/ntstream_chunker.h"

namespace {

// Builds a list of record heads, serves it with repeating source data as a readable stream, and
// times two passes over it: one reading into a single reused buffer, one through the chunker into
// a sink. The data is never held as a whole; only 64 MiB of it exist in memory. Each pass gets its
// own stream, since a stream runs forward once. The speeds are printed only if both passes
// delivered the full byte count.
constexpr std::uint64_t kBlockData = 64ull << 20;
constexpr int kBlocks = 16;
constexpr std::size_t kSourceSize = 64u << 20;  // the data repeats every 64 MiB
constexpr std::uint32_t kBuffer = 0x10000;

// Lays out the fixed 20 bytes that open a backup stream record: the id at 0, the size at 8, and
// zeros for the attributes at 4 and the name length at 16, so no name follows.
void PutHeader(std::string& out, std::uint32_t id, std::int64_t size) {
  char header[20] = {};
  std::memcpy(header, &id, 4);
  std::memcpy(header + 8, &size, 8);
  out.append(header, sizeof header);
}

// The records' heads in order, each followed by data bytes taken from the source.
struct Layout {
  std::vector<std::pair<std::string, std::uint64_t>> records;  // head bytes, data bytes after them
  std::uint64_t total = 0;
};

// A sparse block's size covers its 8-byte offset as well as its data, hence the + 8. The total is
// 140 bytes for the security record plus 16 times 67,108,892, which makes 1,073,742,412.
Layout MakeLayout() {
  Layout layout;
  std::string security;
  PutHeader(security, BACKUP_SECURITY_DATA, 120);
  layout.records.push_back({security, 120});
  for (int i = 0; i < kBlocks; ++i) {
    std::string head;
    PutHeader(head, BACKUP_SPARSE_BLOCK, static_cast<std::int64_t>(kBlockData + 8));
    const std::uint64_t offset = kBlockData * i;
    head.append(reinterpret_cast<const char*>(&offset), 8);
    layout.records.push_back({head, kBlockData});
  }
  for (const auto& record : layout.records) layout.total += record.first.size() + record.second;
  return layout;
}

// The layout as a forward-only readable stream.
class SyntheticStream final : public ri_file {
 public:
  // Keeps references only, so the layout and the source must outlive the stream.
  SyntheticStream(const Layout& layout, const std::vector<char>& source) : layout_(layout), source_(source) {}
  using i_file::Read;
  // Goes on across record borders until the buffer is full; a short count appears only at the end
  // of the layout, and 0 after it.
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    auto* out = static_cast<char*>(buffer);
    while (read < count && record_ < layout_.records.size()) {
      const auto& [head, data] = layout_.records[record_];
      std::uint64_t n = 0;
      if (offset_ < head.size()) {
        n = std::min<std::uint64_t>(count - read, head.size() - offset_);
        std::memcpy(out + read, head.data() + offset_, n);
      } else {
        // The source position carries on from record to record. After the 120 security bytes each
        // block starts at 120, so its data is copied up to the source's end and then wraps for the
        // last 120 bytes.
        const std::uint64_t at = (offset_ - head.size() + source_at_) % kSourceSize;
        n = std::min<std::uint64_t>({count - read, head.size() + data - offset_, kSourceSize - at});
        std::memcpy(out + read, source_.data() + at, n);
      }
      read += static_cast<std::uint32_t>(n);
      Advance(n);
    }
  }
  // A skip must not pass the end of the current record: Advance moves to the next one only when
  // the offset meets that end exactly.
  std::int64_t SeekRel(std::int64_t distance) override {
    Advance(static_cast<std::uint64_t>(distance));
    return static_cast<std::int64_t>(position_);
  }
  // Absolute seeks move nothing and just report the position, and Rewind does nothing.
  std::int64_t Seek(std::int64_t) override { return static_cast<std::int64_t>(position_); }
  std::int64_t SeekEnd(std::int64_t) override { return static_cast<std::int64_t>(position_); }
  std::uint64_t Size() override { return layout_.total; }
  void Rewind() override {}

 private:
  void Advance(std::uint64_t n) {
    if (record_ == layout_.records.size()) return;
    position_ += n;
    offset_ += n;
    const auto& [head, data] = layout_.records[record_];
    if (offset_ == head.size() + data) {
      source_at_ = (source_at_ + data) % kSourceSize;
      ++record_;
      offset_ = 0;
    }
  }
  const Layout& layout_;
  const std::vector<char>& source_;
  std::size_t record_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t source_at_ = 0;
  std::uint64_t position_ = 0;
};

// Takes each chunk, looks at one byte of it and frees it.
struct Sink final : file_backup_stream {
  // The sink owns the chunk, which is freed on return, so the chunker's allocations are part of
  // the measured time.
  void Write(std::unique_ptr<raw_data> chunk) override {
    bytes += chunk->size;
    check += static_cast<unsigned char>(chunk->data[chunk->offset + chunk->size / 2]);
  }
  std::uint64_t bytes = 0;
  std::uint64_t check = 0;
};

// A megabyte is 2^20 bytes here.
template <typename Body>
double MegabytesPerSecond(std::uint64_t bytes, Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return static_cast<double>(bytes) / (1 << 20) / seconds.count();
}

}  // namespace

int main() {
  std::vector<char> source(kSourceSize);
  // Filling the source also touches its pages before any timing starts.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 31 + (i >> 12));
  const Layout layout = MakeLayout();

  std::uint64_t copied = 0, check = 0;
  std::vector<char> buffer(kBuffer);
  const double plain = MegabytesPerSecond(layout.total, [&] {
    SyntheticStream stream(layout, source);
    for (;;) {
      std::uint32_t read = 0;
      stream.Read(buffer.data(), kBuffer, read);
      if (read == 0) break;
      copied += read;
      // Using a byte of each buffer and printing the sum keeps the copies from being optimised
      // away.
      check += static_cast<unsigned char>(buffer[read / 2]);
    }
  });

  Sink sink;
  Common::Error error;
  const double chunked = MegabytesPerSecond(layout.total, [&] {
    SyntheticStream stream(layout, source);
    error = ChunkNTBackupStream(&sink, stream, 0, nullptr, 0);
  });
  // The sink's count must equal the whole layout, so the chunks have to carry the record heads as
  // well as the data.
  if (error || sink.bytes != layout.total || copied != layout.total) {
    std::printf("the chunker failed: %llu of %llu bytes\n", static_cast<unsigned long long>(sink.bytes),
                static_cast<unsigned long long>(layout.total));
    return 1;
  }
  std::printf(
      "%llu bytes: chunker %.0f MB/s, memcpy into 64 KiB buffers %.0f MB/s, ratio %.2f (check %llu)\n",
      static_cast<unsigned long long>(layout.total), chunked, plain, chunked / plain,
      static_cast<unsigned long long>((check + sink.check) & 0xFF));
  return 0;
}
