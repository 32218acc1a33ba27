#include "common/error_binary.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/detail/error_blocks.h"
#include "common/detail/field_names.h"

namespace Common {
namespace {

// A record read back: its message, its field-name list and one value per name live in the block. A value is
// its type letter followed by the UTF-8 text ("A"), the wide text from the next even position ("W") or the
// 64-bit number ("N"). Site texts that the interned set could not take are kept in the block as well.
struct DeserializedRecord {
  ErrorRecord base;
  std::uint32_t size;
  std::uint32_t count;     // stored fields
  std::uint64_t message;   // position of the wide message
  std::uint64_t names;     // position of the comma-separated names
  std::uint64_t values[1]; // count positions
};

constexpr std::size_t HeaderSize(std::size_t count) {
  return offsetof(DeserializedRecord, values) + 8 * (count == 0 ? 1 : count);
}

const DeserializedRecord* AsDeserialized(const ErrorRecord* record) {
  return reinterpret_cast<const DeserializedRecord*>(record);
}

const unsigned char* At(const ErrorRecord* record, std::uint64_t position) {
  return reinterpret_cast<const unsigned char*>(record) + position;
}

// The value of the first field of that name when its type is the one asked for; null otherwise.
const unsigned char* FindValue(const ErrorRecord* record, const char* name, char type) {
  const DeserializedRecord* self = AsDeserialized(record);
  const unsigned char* found = nullptr;
  detail::ForEachFieldName(reinterpret_cast<const char*>(At(record, self->names)),
                           [&](const std::string& current, std::size_t index) {
                             if (index >= self->count) return false;
                             if (current != name) return true;
                             const unsigned char* value = At(record, self->values[index]);
                             if (*value == static_cast<unsigned char>(type)) found = value + 1;
                             return false;
                           });
  return found;
}

ErrorRecord* CloneDeserialized(const ErrorRecord* record) {
  ErrorRecord* copy = CloneSizedErrorRecord(record);
  if (copy == nullptr) return nullptr;
  // Site texts kept in the block move with it.
  const auto* begin = reinterpret_cast<const char*>(record);
  const auto* end = begin + AsDeserialized(record)->size;
  auto rebase = [&](const char*& text) {
    if (text >= begin && text < end) text = reinterpret_cast<const char*>(copy) + (text - begin);
  };
  rebase(copy->location.file);
  rebase(copy->location.function);
  return copy;
}

WideString DeserializedText(const ErrorRecord* record) {
  return WideString(reinterpret_cast<const WideChar*>(At(record, AsDeserialized(record)->message)));
}

std::uint64_t DeserializedNumber(const ErrorRecord* record, const char* name) {
  const unsigned char* value = FindValue(record, name, 'N');
  if (value == nullptr) return 0;
  std::uint64_t number = 0;
  for (int i = 7; i >= 0; --i) number = (number << 8) | value[i];
  return number;
}

const char* DeserializedTextField(const ErrorRecord* record, const char* name) {
  return reinterpret_cast<const char*>(FindValue(record, name, 'A'));
}

const WideChar* DeserializedWideField(const ErrorRecord* record, const char* name) {
  const unsigned char* value = FindValue(record, name, 'W');
  if (value == nullptr) return nullptr;
  const std::uintptr_t offset = value - reinterpret_cast<const unsigned char*>(record);
  return reinterpret_cast<const WideChar*>(value + (offset & 1));
}

const char* DeserializedNames(const ErrorRecord* record) {
  return reinterpret_cast<const char*>(At(record, AsDeserialized(record)->names));
}

constexpr ErrorKind kDeserializedKind = {DestroyErrorRecord,    CloneDeserialized,      DeserializedText,
                                         DeserializedNumber,    DeserializedTextField,  DeserializedWideField,
                                         DeserializedNames};

class InternedTexts {
 public:
  const char* Intern(const char* text) {
    const std::string_view view(text);
    std::lock_guard lock(mutex_);
    if (auto found = texts_.find(view); found != texts_.end()) return found->c_str();
    if (texts_.size() >= kInternedTextsMax || bytes_ + view.size() + 1 > kInternedBytesMax) return nullptr;
    try {
      const char* copy = texts_.emplace(view).first->c_str();
      bytes_ += view.size() + 1;
      return copy;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> texts_;
  std::size_t bytes_ = 0;
};

InternedTexts& Interned() {
  static InternedTexts texts;
  return texts;
}

bool AppendNumber(Buffer& buffer, std::uint64_t value, int bytes) {
  unsigned char data[8];
  for (int i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(value >> (8 * i));
  return buffer.Append(data, bytes);
}

bool AppendText(Buffer& buffer, std::string_view text) {
  return buffer.Append(text.data(), text.size()) && buffer.Append(nullptr, 1);
}

bool AppendRecord(Buffer& buffer, const ErrorRecord* record) {
  const ErrorKind* kind = record->kind;
  std::string utf8;
  const WideString text = kind->GetText(record);
  EncodeUtf8(utf8, text.c_str());
  if (!AppendNumber(buffer, record->code, 4) || !AppendNumber(buffer, record->location.site, 8) ||
      !AppendText(buffer, utf8)) {
    return false;
  }
  bool written = true;
  detail::ForEachFieldName(kind->GetFieldNames(record), [&](const std::string& name, std::size_t) {
    if (name.empty()) return true;
    if (!AppendText(buffer, name)) return written = false;
    if (const char* narrow = kind->GetTextField(record, name.c_str())) {
      written = buffer.Append("A", 1) && AppendText(buffer, narrow);
    } else if (const WideChar* wide = kind->GetWideTextField(record, name.c_str())) {
      EncodeUtf8(utf8, wide);
      written = buffer.Append("W", 1) && AppendText(buffer, utf8);
    } else {
      written = buffer.Append("N", 1) && AppendNumber(buffer, kind->GetNumberField(record, name.c_str()), 8);
    }
    return written;
  });
  if (!written) return false;
  const ErrorLocation& location = record->location;
  if (location.file != nullptr &&
      (!AppendText(buffer, "$file") || !buffer.Append("A", 1) || !AppendText(buffer, location.file))) {
    return false;
  }
  if (location.function != nullptr &&
      (!AppendText(buffer, "$func") || !buffer.Append("A", 1) || !AppendText(buffer, location.function))) {
    return false;
  }
  if (location.line != 0 &&
      (!AppendText(buffer, "$line") || !buffer.Append("N", 1) || !AppendNumber(buffer, location.line, 8))) {
    return false;
  }
  return buffer.Append(nullptr, 1);
}

// The input of the reader, every access bounded by its size.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Remaining(std::size_t position) const { return position < size_ ? size_ - position : 0; }
  std::uint64_t Number(std::size_t position, int bytes) const {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data_[position + i];
    return value;
  }
  // The position of the zero that ends the text at position; npos when there is none.
  std::size_t EndOfText(std::size_t position) const {
    if (position >= size_) return std::string_view::npos;
    const void* zero = std::memchr(data_ + position, 0, size_ - position);
    return zero == nullptr ? std::string_view::npos : static_cast<const unsigned char*>(zero) - data_;
  }
  const char* Text(std::size_t position) const { return reinterpret_cast<const char*>(data_ + position); }
  unsigned char Byte(std::size_t position) const { return data_[position]; }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

struct Field {
  std::size_t name;   // position of the name
  char type;
  std::size_t value;  // position of the value
};

enum class SiteField { kNone, kFile, kFunction, kLine };

SiteField SiteFieldOf(std::string_view name, char type) {
  if (name == "$file" && type == 'A') return SiteField::kFile;
  if (name == "$func" && type == 'A') return SiteField::kFunction;
  if (name == "$line" && type == 'N') return SiteField::kLine;
  return SiteField::kNone;
}

void Put(DynamicBuffer& block, std::size_t position, std::uint64_t value) {
  block.WriteAt(position, &value, sizeof value);
}

bool AlignEven(DynamicBuffer& block) { return block.GetSize() % 2 == 0 || block.Append(nullptr, 1); }

// One record from position on; null when it is malformed or memory runs out. next is where the next record
// starts.
ErrorRecord* ReadRecord(const Reader& in, std::size_t position, std::int32_t count, std::size_t& next) {
  const auto code = static_cast<std::uint32_t>(in.Number(position, 4));
  if (code == 0) return nullptr;
  const std::uint64_t site = in.Number(position + 4, 8);
  position += 12;
  const std::size_t message_end = in.EndOfText(position);
  if (message_end == std::string_view::npos) return nullptr;
  WideString message;
  if (!DecodeUtf8(message, in.Text(position), message_end - position)) return nullptr;
  position = message_end + 1;

  // First pass: the fields' bounds and the list of stored names.
  std::vector<Field> fields;
  std::string names;
  for (;;) {
    const std::size_t name_end = in.EndOfText(position);
    if (name_end == std::string_view::npos) return nullptr;
    if (name_end == position) {
      ++position;
      break;
    }
    if (in.Remaining(name_end + 1) == 0) return nullptr;
    const char type = static_cast<char>(in.Byte(name_end + 1));
    const std::size_t value = name_end + 2;
    std::size_t value_end = 0;
    if (type == 'A' || type == 'W') {
      value_end = in.EndOfText(value);
      if (value_end == std::string_view::npos) return nullptr;
      ++value_end;
    } else if (type == 'N') {
      if (in.Remaining(value) < 8) return nullptr;
      value_end = value + 8;
    } else {
      return nullptr;
    }
    const std::string_view name(in.Text(position), name_end - position);
    // The names travel on as one comma-separated list: a comma inside one would shift every later value.
    if (name.find(',') != std::string_view::npos) return nullptr;
    if (SiteFieldOf(name, type) == SiteField::kNone) {
      if (!names.empty()) names.push_back(',');
      names.append(name);
    }
    fields.push_back({position, type, value});
    position = value_end;
  }
  next = position;

  // Second pass: the block.
  std::size_t stored = 0;
  for (const Field& field : fields) {
    if (SiteFieldOf(in.Text(field.name), field.type) == SiteField::kNone) ++stored;
  }
  DynamicBuffer block;
  if (!block.Append(nullptr, HeaderSize(stored))) return nullptr;
  std::memset(block.Data(), 0, HeaderSize(stored));
  const std::size_t message_position = block.GetSize();
  if (!block.Append(message.c_str(), (message.size() + 1) * sizeof(WideChar))) return nullptr;
  const std::size_t names_position = block.GetSize();
  if (!block.Append(names.c_str(), names.size() + 1)) return nullptr;

  ErrorLocation location{site, nullptr, nullptr, 0};
  std::size_t file_position = 0, function_position = 0;  // site texts kept in the block
  std::size_t index = 0;
  WideString wide;
  for (const Field& field : fields) {
    const char* value = in.Text(field.value);
    switch (SiteFieldOf(in.Text(field.name), field.type)) {
      case SiteField::kFile:
      case SiteField::kFunction: {
        const bool is_file = SiteFieldOf(in.Text(field.name), field.type) == SiteField::kFile;
        const char* interned = InternErrorText(value);
        if (interned != nullptr) {
          (is_file ? location.file : location.function) = interned;
        } else {
          (is_file ? file_position : function_position) = block.GetSize();
          if (!block.Append(value, std::strlen(value) + 1)) return nullptr;
        }
        continue;
      }
      case SiteField::kLine:
        location.line = static_cast<std::uint32_t>(in.Number(field.value, 8));
        continue;
      case SiteField::kNone:
        break;
    }
    Put(block, offsetof(DeserializedRecord, values) + 8 * index++, block.GetSize());
    if (!block.Append(&field.type, 1)) return nullptr;
    if (field.type == 'A') {
      if (!block.Append(value, std::strlen(value) + 1)) return nullptr;
    } else if (field.type == 'N') {
      if (!block.Append(value, 8)) return nullptr;
    } else {
      if (!DecodeUtf8(wide, value) || !AlignEven(block) ||
          !block.Append(wide.c_str(), (wide.size() + 1) * sizeof(WideChar))) {
        return nullptr;
      }
    }
  }
  const std::size_t total = block.GetSize();
  if (total > 0xFFFFFFFFu) return nullptr;

  auto* record = reinterpret_cast<DeserializedRecord*>(block.Release());
  const auto* base = reinterpret_cast<const char*>(record);
  if (file_position != 0) location.file = base + file_position;
  if (function_position != 0) location.function = base + function_position;
  record->base = {count, code, nullptr, &kDeserializedKind, location};
  record->size = static_cast<std::uint32_t>(total);
  record->count = static_cast<std::uint32_t>(stored);
  record->message = message_position;
  record->names = names_position;
  return &record->base;
}

}  // namespace

DynamicBuffer::~DynamicBuffer() { delete[] block_; }

bool DynamicBuffer::Append(const void* data, std::size_t count) {
  if (count == 0) return true;
  if (count > capacity_ - size_) {
    const std::size_t needed = size_ + count;
    if (needed < size_) return false;
    std::size_t capacity = capacity_ + capacity_ / 2;
    if (capacity < needed) capacity = needed;
    auto* block = new (std::nothrow) unsigned char[capacity];
    if (block == nullptr) {
      delete[] block_;
      block_ = nullptr;
      size_ = capacity_ = 0;
      return false;
    }
    if (size_ != 0) std::memcpy(block, block_, size_);
    delete[] block_;
    block_ = block;
    capacity_ = capacity;
  }
  if (data != nullptr) {
    std::memcpy(block_ + size_, data, count);
  } else {
    std::memset(block_ + size_, 0, count);
  }
  size_ += count;
  return true;
}

void DynamicBuffer::WriteAt(std::size_t position, const void* data, std::size_t count) {
  if (position <= size_ && count <= size_ - position) std::memcpy(block_ + position, data, count);
}

unsigned char* DynamicBuffer::Release() {
  unsigned char* block = block_;
  block_ = nullptr;
  size_ = capacity_ = 0;
  return block;
}

bool SerializeError(const Error& error, Buffer& sink) {
  if (!sink.Append("\x01", 1)) return false;
  for (const ErrorRecord* record = error.Record(); record != nullptr; record = record->next) {
    if (!AppendRecord(sink, record)) return false;
  }
  return true;
}

unsigned char* SerializeError(const Error& error, std::size_t& size) {
  size = 0;
  DynamicBuffer buffer;
  try {
    if (!SerializeError(error, buffer)) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  size = buffer.GetSize();
  return buffer.Release();
}

Error DeserializeError(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size == 0 || bytes == nullptr || bytes[0] != 0x01 || size - 1 < 12) return Error();
  const Reader in(bytes, size);
  ErrorRecord* head = nullptr;
  ErrorRecord* last = nullptr;
  std::size_t position = 1;
  try {
    while (in.Remaining(position) >= 12) {
      std::size_t next = 0;
      ErrorRecord* record = ReadRecord(in, position, head == nullptr ? 0 : 1, next);
      if (record == nullptr) break;
      (head == nullptr ? head : last->next) = record;
      last = record;
      position = next;
    }
  } catch (const std::bad_alloc&) {
    // What was read completely stays.
  }
  return Error(head);
}

const char* InternErrorText(const char* text) {
  if (text == nullptr) return nullptr;
  return Interned().Intern(text);
}

}  // namespace Common
