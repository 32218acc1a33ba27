#include "file/ntstream_chunker.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "backup_test_support.h"
#include "common/assert.h"
#include "common/error.h"
#include "file/detail/file_api.h"
#include "file/detail/winnt_backup.h"

namespace {

using backup_test::Codes;
using backup_test::RecordingConsumer;
using backup_test::StreamRecord;
using Common::Error;

// Backup-read data in memory, read forward only as the backup stream is; a relative seek stops at the end of
// the data, and a read from fail_at on fails.
class ScriptStream final : public ri_file {
 public:
  explicit ScriptStream(std::string data) : data_(std::move(data)) {}
  using i_file::Read;
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
    read = 0;
    if (HasError()) return;
    if (position_ >= fail_at) {
      AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40019));
      return;
    }
    read = static_cast<std::uint32_t>(std::min<std::size_t>(count, data_.size() - position_));
    std::memcpy(buffer, data_.data() + position_, read);
    position_ += read;
  }
  std::int64_t SeekRel(std::int64_t distance) override {
    if (distance != 0) seeks.push_back(distance);
    position_ += std::min<std::size_t>(static_cast<std::size_t>(distance), data_.size() - position_);
    return static_cast<std::int64_t>(position_);
  }
  std::int64_t Seek(std::int64_t) override { return Unsupported(); }
  std::int64_t SeekEnd(std::int64_t) override { return Unsupported(); }
  std::uint64_t Size() override {
    Unsupported();
    return 0;
  }
  void Rewind() override { Unsupported(); }

  std::size_t Position() const { return position_; }
  std::vector<std::int64_t> seeks;
  std::size_t fail_at = ~std::size_t{0};

 private:
  std::int64_t Unsupported() {
    NotSupported(COMMON_ERROR_SITE);
    return static_cast<std::int64_t>(position_);
  }
  std::string data_;
  std::size_t position_ = 0;
};

struct Progress final : ChunkNTBackupStreamCallback {
  bool AddProgress(std::uint64_t bytes) override {
    heard.push_back(bytes);
    return heard.size() < stop_at;
  }
  std::vector<std::uint64_t> heard;
  std::size_t stop_at = ~std::size_t{0};  // the report that answers false
};

std::string Bytes(std::size_t count, char seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

std::string SparseBlock(std::uint64_t offset, const std::string& data) {
  std::string block(8, '\0');
  std::memcpy(&block[0], &offset, 8);
  return StreamRecord(BACKUP_SPARSE_BLOCK, L"", block + data);
}

const std::string kBig = StreamRecord(BACKUP_DATA, L"", Bytes(100000, 'a'));
const std::string kSecurity = StreamRecord(BACKUP_SECURITY_DATA, L"", Bytes(40, 's'));
const std::string kData = StreamRecord(BACKUP_DATA, L"", "file contents");
const std::string kAlternate = StreamRecord(BACKUP_ALTERNATE_DATA, L":s:$DATA", "xyz");
const std::string kSparse = StreamRecord(BACKUP_DATA, L"", "") + SparseBlock(0x10000, Bytes(100, 'p'));

TEST(ChunkNTBackupStream, DeliversSkipsAndResumes) {
  struct Case {
    const char* name;
    std::string stream;
    std::uint32_t flags;
    std::uint64_t resume;
    std::vector<std::uint64_t> chunks;  // also what progress hears
    std::vector<std::int64_t> seeks;
    std::string delivered;
  } const cases[] = {
      {"empty", "", 0, 0, {}, {}, ""},
      {"one data stream", kBig, 0, 0, {20, 65536, 34464}, {}, kBig},
      {"resumed in the data", kBig, 0, 70000, {30020}, {69980}, kBig.substr(70000)},
      {"resumed in the header", kBig, 0, 10, {20, 65536, 34464}, {}, kBig},
      {"resumed at the header's end", kBig, 0, 20, {65536, 34464}, {}, kBig.substr(20)},
      {"resumed at the end", kBig, 0, kBig.size(), {}, {100000}, ""},
      // The name (bytes 20 to 36) goes whole: the data follows.
      {"resumed in the name", kAlternate, 0, 25, {3}, {}, "xyz"},
      {"others dropped",
       kSecurity + kData + kAlternate,
       kChunkerSkipOtherStreams,
       0,
       {20, 13},
       {40, 3},
       kData},
      {"data dropped",
       kSecurity + kData + kAlternate,
       kChunkerSkipDataStreams,
       0,
       {20, 40, 20, 19},
       {13},
       kSecurity + kAlternate},
      {"sparse block", kSparse, 0, 0, {20, 20, 108}, {}, kSparse},
      {"sparse block dropped", kSparse, kChunkerSkipDataStreams, 0, {}, {100}, ""},
      {"sparse block resumed in its offset", kSparse, 0, 45, {100}, {}, kSparse.substr(48)},
      {"all dropped",
       kSecurity + kData,
       kChunkerSkipDataStreams | kChunkerSkipOtherStreams,
       0,
       {},
       {40, 13},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptStream stream(c.stream);
    RecordingConsumer consumer;
    Progress progress;
    EXPECT_EQ(Codes(ChunkNTBackupStream(&consumer, stream, c.flags, &progress, c.resume)),
              std::vector<std::uint32_t>{});
    EXPECT_EQ(consumer.sizes, c.chunks);
    EXPECT_EQ(progress.heard, c.chunks);
    EXPECT_EQ(stream.seeks, c.seeks);
    EXPECT_EQ(consumer.body, c.delivered);
    EXPECT_EQ(stream.Position(), c.stream.size());
    for (const std::uint64_t requested : consumer.requested)
      EXPECT_TRUE(requested == 20 || requested == 0x10000);
  }
}

TEST(ChunkNTBackupStream, WorksWithoutProgress) {
  ScriptStream stream(kData + kAlternate);
  RecordingConsumer consumer;
  EXPECT_EQ(Error::GetCode(ChunkNTBackupStream(&consumer, stream, 0, nullptr, 0)), 0u);
  EXPECT_EQ(consumer.body, kData + kAlternate);
}

TEST(ChunkNTBackupStream, FailuresAreReadErrorsOverTheirCause) {
  enum Setup { kNone, kFailRead, kConsumerError, kRefuseChunks, kFailSecondWrite, kCancelAfterHeader };
  struct Case {
    const char* name;
    std::string stream;
    std::uint32_t flags;
    Setup setup;
    std::size_t fail_at;
    std::vector<std::uint32_t> codes;
    std::vector<std::uint64_t> chunks;
    std::size_t position;  // how far the stream was read
  } const cases[] = {
      {"7 bytes", "1234567", 0, kNone, 0, {0x40001, 0x4000D}, {}, 7},
      {"a header cut short", kData + kData.substr(0, 19), 0, kNone, 0, {0x40001, 0x4000D}, {20, 13}, 52},
      {"a negative size",
       StreamRecord(BACKUP_DATA, L"", "").replace(8, 8, std::string(8, '\xFF')),
       0,
       kNone,
       0,
       {0x40001, 0x4000D},
       {},
       20},
      {"the header's read fails", kData, 0, kFailRead, 0, {0x40001, 0x40001, 0x40019}, {}, 0},
      {"the data's read fails", kBig, 0, kFailRead, 20, {0x40001, 0x40001, 0x40019}, {20}, 20},
      {"data cut short", kBig.substr(0, 50000), 0, kNone, 0, {0x40001, 0x40001, 0x40002}, {20}, 50000},
      {"a dropped name cut short",
       kAlternate.substr(0, 30),
       kChunkerSkipOtherStreams,
       kNone,
       0,
       {0x40001, 0x40001, 0x40002},
       {},
       30},
      {"a dropped record cut short",
       kAlternate.substr(0, 37),
       kChunkerSkipOtherStreams,
       kNone,
       0,
       {0x40001, 0x40005},
       {},
       37},
      {"a dropped name's read fails",
       kAlternate,
       kChunkerSkipOtherStreams,
       kFailRead,
       20,
       {0x40001, 0x40001, 0x40019},
       {},
       20},
      {"the consumer holds an error", kData, 0, kConsumerError, 0, {0x40001, 0x40006, 0x40017}, {}, 20},
      {"no chunk", kData, 0, kRefuseChunks, 0, {0x40001, 0x40006}, {}, 20},
      {"a write fails",
       kData,
       0,
       kFailSecondWrite,
       0,
       {0x40001, 0x40003, Common::kDiskFullErrorCode},
       {20},
       33},
      {"cancelled after the header", kBig, 0, kCancelAfterHeader, 0, {0x40001, 0x4000F}, {20}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptStream stream(c.stream);
    if (c.setup == kFailRead) stream.fail_at = c.fail_at;
    RecordingConsumer consumer;
    if (c.setup == kConsumerError) consumer.AssignError(Common::MakeError(COMMON_ERROR_SITE, 0x40017));
    consumer.refuses_chunks = c.setup == kRefuseChunks;
    if (c.setup == kFailSecondWrite) consumer.fail_at_write = 2;
    Progress progress;
    if (c.setup == kCancelAfterHeader) progress.stop_at = 1;
    const Error error = ChunkNTBackupStream(&consumer, stream, c.flags, &progress, 0);
    EXPECT_EQ(Codes(error), c.codes);
    EXPECT_EQ(Error::ToString(error), L"Error occurred while reading the file.");
    EXPECT_EQ(consumer.sizes, c.chunks);
    EXPECT_EQ(stream.Position(), c.position);
    // Causes are taken from the objects they came from.
    EXPECT_FALSE(stream.HasError());
    EXPECT_FALSE(consumer.HasError());
  }
}

std::vector<std::string> assertions;
void CaptureAssertion(int, std::uint32_t, std::uint32_t, const char* text) {
  if (std::string(text).rfind("Assertion failed", 0) == 0) assertions.push_back(text);
}

TEST(ChunkNTBackupStream, AnUnknownStreamIdIsReportedAndTakenAsAnotherStream) {
  const std::string unknown = StreamRecord(12, L"", "odd");
  const Common::AssertEventHandler before = Common::SetAssertEventHandler(CaptureAssertion);
  assertions.clear();
  for (const std::uint32_t flags : {kChunkerSkipDataStreams, kChunkerSkipOtherStreams}) {
    ScriptStream stream(unknown + kData);
    RecordingConsumer consumer;
    EXPECT_EQ(Error::GetCode(ChunkNTBackupStream(&consumer, stream, flags, nullptr, 0)), 0u);
    EXPECT_EQ(consumer.body, flags == kChunkerSkipDataStreams ? unknown : kData);
  }
  Common::SetAssertEventHandler(before);
  ASSERT_EQ(assertions.size(), 2u);
  EXPECT_EQ(assertions[0].rfind("Assertion failed: header.StreamId >= BACKUP_DATA && header.StreamId <= "
                                "BACKUP_SPARSE_BLOCK,",
                                0),
            0u)
      << assertions[0];
}

TEST(ChunkNTBackupStream, LongNamesAreReadWhole) {
  const std::wstring name(3000, L'n');  // 6,000 bytes: past the stack buffer
  const std::string record = StreamRecord(BACKUP_ALTERNATE_DATA, name, "tail");
  for (const std::uint64_t resume : {0ull, 1000ull}) {
    ScriptStream stream(record + kData);
    RecordingConsumer consumer;
    EXPECT_EQ(Error::GetCode(ChunkNTBackupStream(&consumer, stream, 0, nullptr, resume)), 0u);
    EXPECT_EQ(consumer.body, resume == 0 ? record + kData : "tail" + kData);
  }
  ScriptStream stream(record + kData);
  RecordingConsumer consumer;
  EXPECT_EQ(Error::GetCode(ChunkNTBackupStream(&consumer, stream, kChunkerSkipOtherStreams, nullptr, 0)), 0u);
  EXPECT_EQ(consumer.body, kData);
}

// ---- Over the backup stream of a file, its backup read and seek scripted

struct BackupScript {
  std::string data;
  std::size_t position = 0;
  std::vector<std::uint64_t> seeks;
} backup;

BOOL WINAPI ScriptedBackupRead(HANDLE, LPBYTE buffer, DWORD count, LPDWORD read, BOOL abort, BOOL,
                               LPVOID* context) {
  if (abort) {
    *context = nullptr;
    return TRUE;
  }
  *context = &backup;
  *read = static_cast<DWORD>(std::min<std::size_t>(count, backup.data.size() - backup.position));
  std::memcpy(buffer, backup.data.data() + backup.position, *read);
  backup.position += *read;
  return TRUE;
}

BOOL WINAPI ScriptedBackupSeek(HANDLE, DWORD low, DWORD high, LPDWORD low_moved, LPDWORD high_moved,
                               LPVOID*) {
  const std::uint64_t asked = (std::uint64_t{high} << 32) | low;
  backup.seeks.push_back(asked);
  const std::uint64_t moved = std::min<std::uint64_t>(asked, backup.data.size() - backup.position);
  backup.position += moved;
  *low_moved = static_cast<DWORD>(moved);
  *high_moved = static_cast<DWORD>(moved >> 32);
  return TRUE;
}

TEST(ChunkNTBackupStream, ResumesTheBackupStreamOfAFile) {
  backup_test::ApiScope scope;
  Common::detail::g_file_calls.backup_read = ScriptedBackupRead;
  Common::detail::g_file_calls.backup_seek = ScriptedBackupSeek;
  for (const std::uint64_t resume : {0ull, 70000ull}) {
    backup = BackupScript{};
    backup.data = kBig + kAlternate;
    BackupContext context(nullptr, L"C:\\data\\a.txt", true);
    NTBackupStream stream(reinterpret_cast<HANDLE>(0x1234), true, context, {});
    RecordingConsumer consumer;
    EXPECT_EQ(Codes(ChunkNTBackupStream(&consumer, stream, 0, &context, resume)),
              std::vector<std::uint32_t>{});
    EXPECT_EQ(consumer.body, backup.data.substr(resume));
    EXPECT_EQ(stream.BytesRead(), backup.data.size());
    EXPECT_EQ(backup.seeks, resume == 0 ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{69980});
  }
}

}  // namespace
