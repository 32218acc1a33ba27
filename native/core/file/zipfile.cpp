// The ZIP directory: the end record searched backwards from the end of the stream, the central directory read
// into memory once and walked there, entries inflated from the stream under the archive's lock.
#include "file/zipfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/messages.h"

namespace {

using Common::Error;
using Common::WideChar;
using Common::WideString;

// Serves a ZIP archive as a directory over a seekable stream. OpenZipDir builds a zip_file_impl
// whose Load finds the end record, then reads and checks the central directory; after that an
// iterator or identifier is little more than a byte offset into those bytes. Opening an entry
// builds a file_in_zip, which checks the local header and then copies or inflates data on demand.
// Views, iterators and open entries share one zip_file_state, which keeps the stream alive until
// the last of them goes. The stream has a single position, so entries seek before reading and hold
// the state's lock meanwhile.
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kSearchWindow = 1024;
constexpr std::uint64_t kMaxSearchDistance = 65517;
constexpr std::uint32_t kInputBufferSize = 32768;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// ZIP numbers are little-endian and may start at odd addresses, so they are put together byte by
// byte instead of through a pointer cast.
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened before its shift, which keeps a high top byte out of the sign bit of an
// int. The bytes 50 4B 03 04 give 0x04034b50.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) {
  return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

Error FileError(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message) {
  return Common::MakeErrorWithMessage(location, code, Common::GetMessageText(message));
}
Error Corrupted(const Common::ErrorLocation& location) {
  return FileError(location, Common::kFileCorruptedErrorCode, Common::Msg::FileCorrupted);
}
// "Error occurred while reading the file." with the stream's error, taken from it, as the cause.
Error ReadFailed(const Common::ErrorLocation& location, ri_file& stream) {
  Error error = FileError(location, Common::kFileReadErrorCode, Common::Msg::FileReadFailed);
  // Taking the error also clears it from the shared stream; left there, it would make the next
  // entry's HasError check fail for a read that went well.
  Error::SetCause(error, stream.TakeError());
  return error;
}

// One open archive, shared by every view of it, its iterators and its open entries.
struct zip_file_state {
  std::shared_ptr<ri_file> stream;
  // Where the archive's own offset 0 lies in the stream. It is above zero when other data precedes
  // the archive, and it must be added to offsets stored in the records.
  std::int64_t base_offset = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t central_size = 0;
  std::vector<std::uint8_t> central;  // empty until loaded; never changed after
  bool loaded = false;
  // Taken once in Load; the range checks of the entries rely on it.
  std::uint64_t stream_size = 0;
  std::mutex lock;  // every positioned read of the stream on behalf of an entry

  // Length of the central record at offset, which lies inside the loaded bytes.
  std::size_t RecordLength(std::size_t offset) const {
    const std::uint8_t* record = central.data() + offset;
    // The fixed header is followed by the name, the extra data and the comment, whose lengths are
    // at 28, 30 and 32. A 9-byte name with neither of the others gives 46 + 9 = 55.
    return kCentralHeaderSize + Get16(record + 28) + Get16(record + 30) + Get16(record + 32);
  }
};

using State = std::shared_ptr<zip_file_state>;

// Names an entry by its place in one archive's central directory. The archive pointer is only
// compared, never followed, and does not keep the archive alive.
class zip_identifier final : public file_identifier {
 public:
  zip_identifier(const zip_file_state* archive, std::size_t record, std::uint32_t remaining)
      : archive_(archive), record_(record), remaining_(remaining) {}
  zip_identifier* Clone() const override { return new (std::nothrow) zip_identifier(*this); }
  bool operator==(const zip_identifier& other) const {
    return archive_ == other.archive_ && record_ == other.record_ && remaining_ == other.remaining_;
  }

  const zip_file_state* archive_;  // whose central directory the record lies in
  std::size_t record_;
  // Records left, this one included, so that an iterator made from the identifier knows where to
  // stop.
  std::uint32_t remaining_;
};

// Walks the central directory in stored order. It holds the shared state, so the bytes it points
// into stay valid even after the directory object is gone.
class zip_iterator final : public i_dir::iterator {
 public:
  zip_iterator(State state, std::size_t record, std::uint32_t remaining)
      : state_(std::move(state)), record_(record), remaining_(remaining) {
    BuildName();
  }

  void Next() override {
    if (HasError()) return;
    // remaining_ counts the current record, so 1 means the last one. Stepping past it sets the
    // end-of-file error instead of moving; from then on the accessors give null or 0, and further
    // calls do nothing.
    if (remaining_ > 1) {
      record_ += state_->RecordLength(record_);
      --remaining_;
      BuildName();
    } else {
      AssignError(FileError(COMMON_ERROR_SITE, Common::kEndOfFileErrorCode, Common::Msg::EndOfFile));
    }
  }
  file_identifier* GetIdentifier() override {
    return HasError() ? nullptr : new (std::nothrow) zip_identifier(state_.get(), record_, remaining_);
  }
  const WideChar* GetName() override { return HasError() ? nullptr : name_.c_str(); }
  std::uint64_t GetSize() override { return HasError() ? 0 : Get32(Record() + 24); }
  std::uint64_t GetAllocatedSize() override { return HasError() ? 0 : Get32(Record() + 20); }
  // Entries whose names end in "/" are the archive's folders.
  std::uint32_t GetType() override {
    if (HasError()) return kind_file;
    return !name_.empty() && name_.back() == '/' ? kind_directory : kind_file;
  }

  const zip_file_state* archive() const { return state_.get(); }
  std::size_t record() const { return record_; }
  const WideString& name() const { return name_; }

 private:
  const std::uint8_t* Record() const { return state_->central.data() + record_; }
  void BuildName() {
    const std::uint8_t* record = Record();
    const std::uint8_t* bytes = record + kCentralHeaderSize;
    // Each name byte becomes one wide character with the same value; no code page is applied. The
    // length comes from the record, as the name has no terminator.
    name_.assign(bytes, bytes + Get16(record + 28));
  }

  State state_;
  std::size_t record_;
  std::uint32_t remaining_;
  WideString name_;
};

// One entry opened for forward reading. The constructor reports failure through the error state,
// and Read returns nothing once an error is set.
class file_in_zip final : public si_file {
 public:
  using i_file::Read;

  file_in_zip(State state, std::size_t record_offset) : state_(std::move(state)) {
    std::memcpy(record_, state_->central.data() + record_offset, kCentralHeaderSize);
    // The stored offset counts from the start of the archive, so base_offset turns it into a
    // stream position.
    local_header_ = state_->base_offset + Get32(record_ + 42);
    uncompressed_size_ = Get32(record_ + 24);
    if (!ReadLocalHeader()) return;
    if (Method() != 0) {
      input_.reset(new (std::nothrow) std::uint8_t[kInputBufferSize]);
      stream_.reset(new (std::nothrow) z_stream{});
      // The negative window size asks zlib for raw deflate data, as ZIP entries carry no zlib
      // header or trailer.
      if (!input_ || !stream_ || inflateInit2(stream_.get(), -MAX_WBITS) != Z_OK) {
        // Dropped so that the destructor does not call inflateEnd on a z_stream that was never
        // initialised.
        stream_.reset();
        AssignError(FileError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
        return;
      }
    }
    remaining_compressed_ = Get32(record_ + 20);
    remaining_uncompressed_ = uncompressed_size_;
    // 0xFFFFFFFF in either 32-bit size is the mark that the real sizes are in the zip64 extra
    // field.
    if (remaining_compressed_ == 0xFFFFFFFF || remaining_uncompressed_ == 0xFFFFFFFF) ReadZip64Sizes();
    // Comes after the zip64 sizes so that it checks the final values. The subtraction is used
    // because data_ plus a 64-bit size could wrap round; the first test keeps it from going below
    // zero.
    if (data_ > state_->stream_size || remaining_compressed_ > state_->stream_size - data_) {
      AssignError(Corrupted(COMMON_ERROR_SITE));
    }
  }

  ~file_in_zip() override {
    if (stream_) inflateEnd(stream_.get());
  }

  // Delivers up to length bytes and may give fewer, with count telling how many. At the end of the
  // entry count is 0 and no error is set as long as the checksum matches. Data that arrived before
  // a failure is still counted, so count and the error state must both be looked at.
  void Read(void* buffer, std::uint32_t length, std::uint32_t& count) override {
    count = 0;
    if (length == 0 || HasError()) return;
    // Held over the seek, the read and the taking of the error, since another entry could
    // otherwise move the position or pick up this one's error.
    std::lock_guard<std::mutex> hold(state_->lock);
    // An empty entry comes straight here, so this is where its checksum gets compared.
    if (remaining_uncompressed_ == 0) {
      CheckCrc();
      return;
    }
    // Never asks for more than the entry still owes, so inflate cannot write past the declared
    // size.
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, remaining_uncompressed_));
    ri_file& stream = *state_->stream;
    bool failed = false;
    if (Method() == 0) {
      // Limited by the compressed count as well, so that a stored entry whose two sizes differ
      // does not run on into the data behind it.
      const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, remaining_compressed_));
      stream.Seek(static_cast<std::int64_t>(data_));
      std::uint32_t got = 0;
      stream.Read(buffer, wanted, got);
      if (stream.HasError()) {
        AssignError(ReadFailed(COMMON_ERROR_SITE, stream));
        failed = true;
      } else {
        count = got;
        data_ += got;
        remaining_compressed_ -= got;
      }
    } else {
      stream_->next_out = static_cast<Bytef*>(buffer);
      stream_->avail_out = length;
      int status = Z_OK;
      do {
        // Refills only when zlib has used up the last block. Input left over from one Read stays
        // in input_ with next_in pointing at it, and the next Read goes on from there.
        if (stream_->avail_in == 0 && remaining_compressed_ > 0) {
          stream.Seek(static_cast<std::int64_t>(data_));
          std::uint32_t got = 0;
          stream.Read(
              input_.get(),
              static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining_compressed_, kInputBufferSize)),
              got);
          if (stream.HasError()) {
            AssignError(ReadFailed(COMMON_ERROR_SITE, stream));
            failed = true;
          } else {
            remaining_compressed_ -= got;
            data_ += got;
            stream_->next_in = input_.get();
            stream_->avail_in = got;
          }
        }
        // Runs even after a failed refill. Without input inflate soon makes no progress and
        // returns something other than Z_OK, which ends the loop, as do the end of the data and
        // damaged data.
        status = inflate(stream_.get(), Z_SYNC_FLUSH);
      } while (status == Z_OK && stream_->avail_out > 0);
      count = length - stream_->avail_out;
    }
    remaining_uncompressed_ -= count;
    if (count > 0) {
      crc_ = static_cast<std::uint32_t>(crc32(crc_, static_cast<const Bytef*>(buffer), count));
      // Checked in the same call that delivers the last byte, so a caller that stops at Size()
      // bytes still learns of a mismatch.
      if (remaining_uncompressed_ == 0 && !failed) CheckCrc();
    } else if (!failed) {
      // Bytes are still owed but none came and the stream reported no error: the compressed data
      // is cut short or damaged.
      AssignError(Corrupted(COMMON_ERROR_SITE));
    }
  }

  void Rewind() override {
    if (!HasError()) AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  std::uint64_t Size() override { return uncompressed_size_; }

 private:
  std::uint16_t Method() const { return Get16(record_ + 10); }

  void CheckCrc() {
    if (crc_ != Get32(record_ + 16)) AssignError(Corrupted(COMMON_ERROR_SITE));
  }

  bool ReadLocalHeader() {
    std::lock_guard<std::mutex> hold(state_->lock);
    // The mask lets only 0 (stored) and 8 (deflated) through; 9, for example, leaves 1 and is
    // refused.
    if ((Method() & 0xFFF7) != 0) {
      AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
      return false;
    }
    if (static_cast<std::uint64_t>(local_header_) + kLocalHeaderSize > state_->stream_size) {
      AssignError(Corrupted(COMMON_ERROR_SITE));
      return false;
    }
    ri_file& stream = *state_->stream;
    std::uint8_t header[kLocalHeaderSize];
    stream.Seek(local_header_);
    stream.Read(header, kLocalHeaderSize);
    if (stream.HasError()) {
      AssignError(ReadFailed(COMMON_ERROR_SITE, stream));
      return false;
    }
    const bool described_later = (Get16(header + 6) & kDataDescriptorFlag) != 0;
    // When flag bit 3 is set, the checksum and sizes follow the data and the local header need not
    // hold them, so they are compared with the central record only if the bit is clear. Signature
    // and method must match in either case.
    const bool same_values = Get32(header + 14) == Get32(record_ + 16) &&
                             Get32(header + 18) == Get32(record_ + 20) &&
                             Get32(header + 22) == Get32(record_ + 24);
    if (Get32(header) != kLocalHeaderSignature || Get16(header + 8) != Method() ||
        (!described_later && !same_values)) {
      AssignError(Corrupted(COMMON_ERROR_SITE));
      return false;
    }
    local_name_length_ = Get16(header + 26);
    // Uses the lengths in the local header, as its extra data may differ from the central
    // record's. A header at 100 with a 5-byte name and 28 extra bytes puts the data at 100 + 30 +
    // 5 + 28 = 163.
    data_ = static_cast<std::uint64_t>(local_header_) + kLocalHeaderSize + local_name_length_ +
            Get16(header + 28);
    return true;
  }

  // The 64-bit sizes of the zip64 field leading the local extra data; without one the 32-bit values stay.
  void ReadZip64Sizes() {
    // The mutex is not recursive; this works because ReadLocalHeader has released it by the time
    // the constructor calls here.
    std::lock_guard<std::mutex> hold(state_->lock);
    ri_file& stream = *state_->stream;
    std::uint8_t field[4 + 28];
    stream.Seek(local_header_ + static_cast<std::int64_t>(kLocalHeaderSize + local_name_length_));
    stream.Read(field, 4);
    if (!stream.HasError() && Get16(field) == kZip64ExtraId) stream.Read(field + 4, 28);
    if (stream.HasError()) {
      // The error is dropped, which leaves the shared stream usable and the 32-bit sizes in place;
      // the constructor's range check then judges those.
      stream.TakeError();
      return;
    }
    if (Get16(field) != kZip64ExtraId) return;
    // Past the 4 bytes of id and length, the uncompressed size comes first and the compressed size
    // second.
    uncompressed_size_ = remaining_uncompressed_ = Get64(field + 4);
    remaining_compressed_ = Get64(field + 12);
  }

  State state_;
  std::uint8_t record_[kCentralHeaderSize];
  std::unique_ptr<z_stream> stream_;  // deflated entries only
  std::unique_ptr<std::uint8_t[]> input_;
  std::int64_t local_header_ = 0;
  std::uint32_t local_name_length_ = 0;
  std::uint64_t data_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t remaining_compressed_ = 0;
  std::uint64_t remaining_uncompressed_ = 0;
  std::uint64_t uncompressed_size_ = 0;
};

// ASCII letters upper-cased and "\" as "/"; nothing else folded.
WideChar FoldNameCharacter(WideChar c) {
  if (c >= 'a' && c <= 'z') return static_cast<WideChar>(c - 'a' + 'A');
  return c == '\\' ? static_cast<WideChar>('/') : c;
}

bool SameEntryName(const WideChar* wanted, const WideString& name) {
  for (std::size_t i = 0;; ++i) {
    const WideChar a = FoldNameCharacter(wanted[i]);
    // The end of the name reads as 0 to match the terminator of wanted, so a name that is only a
    // prefix of the other does not match. docs\a.txt matches DOCS/A.TXT.
    const WideChar b = i < name.size() ? FoldNameCharacter(name[i]) : 0;
    if (a != b) return false;
    if (a == 0) return true;
  }
}

// The directory itself, a thin object round the shared state. Opening "." or a parent gives a
// second object over the same state, without reading the archive again.
class zip_file_impl final : public virtual si_dir {
 public:
  explicit zip_file_impl(State state) : state_(std::move(state)) {}

  // Opens the archive in the stream; the outcome is the error state.
  explicit zip_file_impl(std::shared_ptr<ri_file> stream) : state_(std::make_shared<zip_file_state>()) {
    state_->stream = std::move(stream);
    AssignError(Load());
  }

  si_file* OpenI(const file_identifier* id, bool) override {
    const zip_identifier* identifier = Own(id);
    if (identifier == nullptr) return OpenFailed(COMMON_ERROR_SITE);
    return OpenEntry(identifier->record_);
  }
  si_file* OpenI(iterator* iter, bool) override {
    auto* entry = dynamic_cast<zip_iterator*>(iter);
    // An iterator's offset means something only within its own central directory, so one from
    // another archive is refused.
    if (entry == nullptr || entry->HasError() || entry->archive() != state_.get()) {
      return OpenFailed(COMMON_ERROR_SITE);
    }
    return OpenEntry(entry->record());
  }
  si_file* OpenI(const WideChar* name, bool) override {
    std::unique_ptr<iterator> found(GetIterator(name));
    // GetIterator has already set the error that tells why.
    if (!found) return nullptr;
    return OpenEntry(static_cast<zip_iterator&>(*found).record());
  }
  i_dir* OpenDir(const file_identifier*) override { return NotSupported(COMMON_ERROR_SITE); }
  i_dir* OpenDir(iterator*) override { return NotSupported(COMMON_ERROR_SITE); }
  i_dir* OpenDir(const WideChar* name) override {
    if (name == nullptr || name[0] != '.' || name[1] != 0) return NotSupported(COMMON_ERROR_SITE);
    return NewView();
  }
  // Names are looked up whole, slashes included: the archive itself, the path as it was.
  i_dir* OpenParentDir(const WideChar*&) override { return NewView(); }

  iterator* GetIterator(const file_identifier* id) override {
    const zip_identifier* identifier = Own(id);
    if (identifier == nullptr) {
      AssignError(FileError(COMMON_ERROR_SITE, Common::kFileNotFoundErrorCode, Common::Msg::FileNotFound));
      return nullptr;
    }
    // Carries on from the identifier's record, so Next walks the rest of the archive from there.
    return Succeeded(new (std::nothrow) zip_iterator(state_, identifier->record_, identifier->remaining_));
  }
  iterator* GetIterator(const WideChar* name) override {
    std::unique_ptr<iterator> entries(GetIterator());
    if (!entries) return nullptr;
    static constexpr WideChar kNoName[] = {0};
    const WideChar* wanted = name != nullptr ? name : kNoName;
    for (;;) {
      // Must come before the comparison: after the last record the iterator still holds that
      // record's name. The iterator's error, end-of-file when nothing matched, becomes the
      // directory's.
      if (entries->HasError()) {
        AssignError(entries->TakeError());
        return nullptr;
      }
      if (SameEntryName(wanted, static_cast<zip_iterator&>(*entries).name()))
        return Succeeded(entries.release());
      entries->Next();
    }
  }
  iterator* GetIterator() override {
    if (!state_->loaded) {
      AssignError(Corrupted(COMMON_ERROR_SITE));
      return nullptr;
    }
    return Succeeded(new (std::nothrow) zip_iterator(state_, 0, state_->entry_count));
  }
  iterator* GetSelfIterator() override {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return nullptr;
  }
  int GetRelation(i_dir* other) override { return other == this ? relation_same : relation_unrelated; }
  // Tells equal from unequal and gives no order, so it cannot be used for sorting. Two identifiers
  // that are null or foreign compare as unequal.
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override {
    const auto* first = dynamic_cast<const zip_identifier*>(a);
    const auto* second = dynamic_cast<const zip_identifier*>(b);
    return first != nullptr && second != nullptr && *first == *second ? 0 : 1;
  }

 private:
  // The identifier when it names an entry of this archive; null otherwise.
  const zip_identifier* Own(const file_identifier* id) const {
    const auto* identifier = dynamic_cast<const zip_identifier*>(id);
    return identifier != nullptr && identifier->archive_ == state_.get() ? identifier : nullptr;
  }
  // The common exit for calls that create an object: null from the nothrow new becomes a no-memory
  // error, and anything else clears the error of an earlier call.
  template <typename T>
  T* Succeeded(T* object) {
    if (object == nullptr) {
      AssignError(FileError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
    } else {
      AssignError({});
    }
    return object;
  }
  si_file* OpenFailed(const Common::ErrorLocation& location) {
    AssignError(FileError(location, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  i_dir* NotSupported(const Common::ErrorLocation& location) {
    AssignError(Common::MakeNotSupportedError(location));
    return nullptr;
  }
  // A non-null result only means that the object was allocated. A bad header or an unsupported
  // method shows in the returned file's own error state, while the directory's is clear.
  si_file* OpenEntry(std::size_t record) { return Succeeded(new (std::nothrow) file_in_zip(state_, record)); }
  i_dir* NewView() { return Succeeded(new (std::nothrow) zip_file_impl(state_)); }

  Error Load();
  Error SearchCentralDir(std::uint64_t& position);
  Error SearchEOCD64(std::uint64_t end_record, std::uint64_t& position);

  State state_;
};

// Looks for the last end record signature, going backwards in windows of 1024 bytes. The last 18
// bytes are left out because a record needs 22: with a size of 5000, end is 4982, the first window
// starts at 3958 and the highest place tried is 4978, which is 5000 - 22. The 18 bytes and the
// greatest distance of 65517 together cover the last 65535 bytes of the stream.
Error zip_file_impl::SearchCentralDir(std::uint64_t& position) {
  ri_file& stream = *state_->stream;
  const std::uint64_t size = state_->stream_size;
  const std::uint64_t end = size > 18 ? size - 18 : 0;
  const std::uint64_t distance = end > 0 ? std::min(end - 1, kMaxSearchDistance) : 0;
  if (distance <= 4) return Corrupted(COMMON_ERROR_SITE);
  std::uint8_t window[kSearchWindow];
  std::uint64_t back = 4;
  for (;;) {
    // Moves 1020 bytes at a time, so neighbouring windows share 4 bytes and a signature lying
    // across their border is not missed.
    back = std::min<std::uint64_t>(back + kSearchWindow - 4, distance);
    const std::uint64_t start = end - back;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(back, kSearchWindow));
    stream.Seek(static_cast<std::int64_t>(start));
    stream.Read(window, length);
    if (stream.HasError()) return ReadFailed(COMMON_ERROR_SITE, stream);
    // Goes from the top down, so that the match nearest the end of the stream wins.
    for (std::uint32_t i = length - 4 + 1; i-- > 0;) {
      if (Get32(window + i) == kEndRecordSignature) {
        position = start + i;
        return {};
      }
    }
    if (back >= distance) return Corrupted(COMMON_ERROR_SITE);
  }
}

// Tries each position downwards, starting where a 56-byte record and the 20-byte locator would
// just fit before the end record. The offset inside the locator is not used.
Error zip_file_impl::SearchEOCD64(std::uint64_t end_record, std::uint64_t& position) {
  ri_file& stream = *state_->stream;
  constexpr std::uint64_t kBefore = kZip64LocatorSize + kZip64EndRecordSize;
  if (end_record < kBefore) return Corrupted(COMMON_ERROR_SITE);
  std::uint8_t record[kZip64EndRecordSize];
  for (std::uint64_t n = end_record - kBefore + 1; n-- > 0;) {
    std::memset(record, 0, sizeof record);
    stream.Seek(static_cast<std::int64_t>(n));
    stream.Read(record, sizeof record);
    if (stream.HasError()) return ReadFailed(COMMON_ERROR_SITE, stream);
    if (Get32(record) == kZip64EndRecordSignature) {
      position = n;
      return {};
    }
  }
  return Corrupted(COMMON_ERROR_SITE);
}

// Fills the shared state, with loaded set last. It takes no lock, as it runs in the constructor
// before anything else can share the state.
Error zip_file_impl::Load() {
  state_->central_size = 0;
  ri_file& stream = *state_->stream;
  state_->stream_size = stream.Size();
  if (stream.HasError()) return ReadFailed(COMMON_ERROR_SITE, stream);

  std::uint64_t end_record = 0;
  if (Error error = SearchCentralDir(end_record)) return error;
  std::uint8_t record[kEndRecordSize];
  stream.Seek(static_cast<std::int64_t>(end_record));
  stream.Read(record, sizeof record);
  if (stream.HasError()) return ReadFailed(COMMON_ERROR_SITE, stream);

  const std::uint16_t this_disk = Get16(record + 4);
  const std::uint16_t directory_disk = Get16(record + 6);
  const std::uint16_t records_here = Get16(record + 8);
  const std::uint16_t records_total = Get16(record + 10);
  std::uint64_t directory_size = Get32(record + 12);
  std::uint64_t directory_offset = Get32(record + 16);
  // Only archives on a single disk are taken, and one without entries counts as corrupted.
  if (records_total != records_here || directory_disk != 0 || this_disk != 0 || records_here == 0) {
    return Corrupted(COMMON_ERROR_SITE);
  }

  std::uint64_t directory_end = end_record;
  std::uint32_t entry_count = records_here;
  // Either value at its maximum says that the real one is in the zip64 end record, whose values
  // then replace all three.
  if (directory_offset == 0xFFFFFFFF || records_total == 0xFFFF) {
    std::uint8_t locator[kZip64LocatorSize] = {};
    if (end_record >= kZip64LocatorSize) {
      stream.Seek(static_cast<std::int64_t>(end_record - kZip64LocatorSize));
      stream.Read(locator, sizeof locator);
      // A failed read is not reported as such; the signature test below decides.
      stream.TakeError();
    }
    if (Get32(locator) != kZip64LocatorSignature) return Corrupted(COMMON_ERROR_SITE);
    std::uint64_t zip64_record = 0;
    if (Error error = SearchEOCD64(end_record, zip64_record)) return error;
    std::uint8_t zip64[kZip64EndRecordSize] = {};
    stream.Seek(static_cast<std::int64_t>(zip64_record));
    stream.Read(zip64, sizeof zip64);
    stream.TakeError();
    if (Get32(zip64) != kZip64EndRecordSignature) return Corrupted(COMMON_ERROR_SITE);
    // The zip64 record lies between the central directory and the end record, so the directory
    // ends where that record begins.
    directory_end = zip64_record;
    entry_count = static_cast<std::uint32_t>(Get64(zip64 + 24));
    directory_size = Get64(zip64 + 40);
    directory_offset = Get64(zip64 + 48);
  }
  if (entry_count == 0) return Corrupted(COMMON_ERROR_SITE);
  // The archive starts where the directory's stored offset and size, counted back from its end, put it; a
  // start before the stream's is a damaged record.
  if (directory_size > directory_end || directory_offset > directory_end - directory_size) {
    return Corrupted(COMMON_ERROR_SITE);
  }
  // With the directory's end at 1000, a size of 200 and a stored offset of 700, the archive starts
  // at 100 and the directory at 800.
  state_->base_offset = static_cast<std::int64_t>(directory_end - directory_size - directory_offset);
  state_->entry_count = entry_count;
  state_->central_size = static_cast<std::uint32_t>(directory_size);

  try {
    state_->central.resize(state_->central_size);
  } catch (const std::bad_alloc&) {
    return FileError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
  }
  stream.Seek(state_->base_offset + static_cast<std::int64_t>(directory_offset));
  stream.Read(state_->central.data(), state_->central_size);
  if (stream.HasError()) {
    state_->central.clear();
    return ReadFailed(COMMON_ERROR_SITE, stream);
  }
  // Every record and its lengths lie inside the bytes read, for as many records as the end record counts.
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < state_->entry_count; ++i) {
    // The first test must come first, because RecordLength reads the fixed header. The subtraction
    // cannot wrap, as offset moves on only past a record that was found to fit.
    if (state_->central.size() - offset < kCentralHeaderSize ||
        state_->central.size() - offset < state_->RecordLength(offset)) {
      state_->central.clear();
      return Corrupted(COMMON_ERROR_SITE);
    }
    offset += state_->RecordLength(offset);
  }
  // GetIterator refuses to walk the archive until this is set.
  state_->loaded = true;
  return {};
}

}  // namespace

i_dir* OpenZipDir(std::shared_ptr<ri_file> stream) {
  Common::Error ignored;
  return OpenZipDir(std::move(stream), ignored);
}

// Returns a directory that the caller owns, or null with error set. error is cleared first, so a
// value from an earlier call does not survive a success.
i_dir* OpenZipDir(std::shared_ptr<ri_file> stream, Common::Error& error) {
  error = {};
  if (!stream) {
    error = FileError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed);
    return nullptr;
  }
  std::unique_ptr<zip_file_impl> archive(new (std::nothrow) zip_file_impl(std::move(stream)));
  if (!archive) {
    error = FileError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
    return nullptr;
  }
  if (archive->HasError()) {
    // Moved out before the return destroys the half-built archive along with its error state.
    error = archive->TakeError();
    return nullptr;
  }
  return archive.release();
}
