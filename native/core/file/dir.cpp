// What the directory interfaces do themselves: identifiers, the notifier base and the resolution of an entry
// in a directory that has no links to follow.
#include "file/dir.h"

#include <cstring>
#include <new>

#include "common/messages.h"

namespace Common {

Error MakeNotSupportedError(const ErrorLocation& location) noexcept {
  return MakeErrorWithMessage(location, kNotSupportedErrorCode, GetMessageText(Msg::NotSupported));
}

}  // namespace Common

file_identifier::~file_identifier() = default;

change_notifier::~change_notifier() = default;

// One heap block: this header, the name with its zero, then the extra bytes.
struct the_identifier::Record {
  std::atomic<std::int32_t> count;
  const void* extra;
  std::size_t extra_size;
  const Common::WideChar* name;
};

namespace {

constinit const Common::WideChar kEmptyName[] = {0};
constinit the_identifier::Record empty_record{{1}, nullptr, 0, kEmptyName};

}  // namespace

the_identifier* the_identifier::Create(const Common::WideChar* name, const void* extra,
                                       std::size_t extra_size) {
  std::size_t length = 0;
  if (name != nullptr) {
    while (name[length] != 0) ++length;
  }
  if (extra == nullptr) extra_size = 0;
  if (length == 0 && extra_size == 0) return new (std::nothrow) the_identifier(&empty_record);

  const std::size_t name_bytes = (length + 1) * sizeof(Common::WideChar);
  void* block = ::operator new(sizeof(Record) + name_bytes + extra_size, std::nothrow);
  if (block == nullptr) return nullptr;
  auto* text = reinterpret_cast<Common::WideChar*>(static_cast<char*>(block) + sizeof(Record));
  if (length != 0) std::memcpy(text, name, length * sizeof(Common::WideChar));
  text[length] = 0;
  char* bytes = reinterpret_cast<char*>(text) + name_bytes;
  if (extra_size != 0) std::memcpy(bytes, extra, extra_size);
  auto* record = new (block) Record{{1}, extra_size != 0 ? bytes : nullptr, extra_size, text};
  auto* identifier = new (std::nothrow) the_identifier(record);
  if (identifier == nullptr) {
    record->~Record();
    ::operator delete(block);
  }
  return identifier;
}

the_identifier::the_identifier(const the_identifier& other) noexcept
    : file_identifier(other), record_(other.record_) {
  if (record_ != &empty_record) record_->count.fetch_add(1, std::memory_order_relaxed);
}

the_identifier& the_identifier::operator=(const the_identifier& other) noexcept {
  if (record_ != other.record_) {
    the_identifier copy(other);
    std::swap(record_, copy.record_);
  }
  return *this;
}

the_identifier::~the_identifier() {
  if (record_ != &empty_record && record_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    record_->~Record();
    ::operator delete(record_);
  }
}

the_identifier* the_identifier::Clone() const {
  return new (std::nothrow) the_identifier(*this);
}

const Common::WideChar* the_identifier::GetName() const noexcept {
  return record_->name;
}
const void* the_identifier::GetExtra() const noexcept {
  return record_->extra;
}
std::size_t the_identifier::GetExtraSize() const noexcept {
  return record_->extra_size;
}

i_dir::resolved_entry i_dir::ResolveSymLinks(const file_identifier* id, std::uint32_t) {
  resolved_entry result{OpenDir(Common::kCurrentDirName), nullptr};
  if (HasError() || id == nullptr) return result;
  result.second = id->Clone();
  if (result.second == nullptr) {
    delete result.first;
    result.first = nullptr;
    AssignError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode,
                                             Common::GetMessageText(Common::Msg::FileNoMemory)));
  }
  return result;
}
