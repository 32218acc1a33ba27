#include "common/error.h"

#include <cstring>
#include <new>

#include "common/detail/error_blocks.h"
#include "common/detail/system_text.h"
#include "common/messages.h"

namespace Common {
namespace {

std::atomic_ref<std::int32_t> Count(ErrorRecord* record) { return std::atomic_ref<std::int32_t>(record->count); }

void Release(ErrorRecord* record) noexcept {
  while (record != nullptr) {
    if (Count(record).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ErrorRecord* next = record->next;
    record->kind->Destroy(record);
    record = next;
  }
}

void AddReference(ErrorRecord* record) noexcept {
  if (record != nullptr) Count(record).fetch_add(1, std::memory_order_relaxed);
}

const char* ModuleFieldNames(const ErrorRecord*) { return detail::kRecordCodeField ? "code,$module" : "$module"; }

std::uint64_t ModuleNumberField(const ErrorRecord* record, const char* name) {
  return detail::kRecordCodeField && std::strcmp(name, "code") == 0 ? std::uint64_t{record->code} : 0;
}

WideString NoText(const ErrorRecord*) { return {}; }

WideString NarrowText(const ErrorRecord* record) {
  WideString text;
  if (const auto* narrow = static_cast<const unsigned char*>(GetErrorRecordText(record, 0))) {
    for (; *narrow != 0; ++narrow) text.push_back(static_cast<WideChar>(*narrow));
  }
  return text;
}

WideString WideText(const ErrorRecord* record) {
  const auto* wide = static_cast<const WideChar*>(GetErrorRecordText(record, 0));
  return wide != nullptr ? WideString(wide) : WideString();
}

constexpr ErrorKind kPlainKind = {DestroyErrorRecord, CloneSizedErrorRecord, NoText, ModuleNumberField,
                                  ErrorRecord::GetModuleField, NoWideTextField, ModuleFieldNames};
constexpr ErrorKind kNarrowTextKind = {DestroyErrorRecord, CloneSizedErrorRecord, NarrowText, ModuleNumberField,
                                       ErrorRecord::GetModuleField, NoWideTextField, ModuleFieldNames};
constexpr ErrorKind kWideTextKind = {DestroyErrorRecord, CloneSizedErrorRecord, WideText, ModuleNumberField,
                                     ErrorRecord::GetModuleField, NoWideTextField, ModuleFieldNames};

// The system error: the value in place of the size.
struct SystemErrorRecord {
  ErrorRecord base;
  std::uint32_t value;
};

std::uint32_t SystemValue(const ErrorRecord* record) {
  return reinterpret_cast<const SystemErrorRecord*>(record)->value;
}

WideString SystemText(const ErrorRecord* record) { return detail::SystemErrorText(SystemValue(record)); }

std::uint64_t SystemNumberField(const ErrorRecord* record, const char* name) {
  return std::strcmp(name, "code") == 0 ? std::uint64_t{SystemValue(record)} : 0;
}

const char* SystemFieldNames(const ErrorRecord*) { return "code,$module"; }

constexpr ErrorKind kSystemKind = {DestroyErrorRecord,
                                   CloneFixedErrorRecord<SystemErrorRecord>,
                                   SystemText,
                                   SystemNumberField,
                                   ErrorRecord::GetModuleField,
                                   NoWideTextField,
                                   SystemFieldNames};

std::size_t SlotsEnd(std::size_t slots) { return offsetof(SizedErrorRecord, slots) + 8 * slots; }

std::uint64_t* Slot(ErrorRecord* record, std::size_t slot) {
  return reinterpret_cast<std::uint64_t*>(reinterpret_cast<unsigned char*>(record) + SlotsEnd(slot));
}

std::size_t CopiedLength(const ErrorText& text) {
  if (text.text == nullptr || IsCatalogueText(text.text)) return 0;
  if (text.wide) {
    return (std::char_traits<WideChar>::length(static_cast<const WideChar*>(text.text)) + 1) * sizeof(WideChar);
  }
  return std::strlen(static_cast<const char*>(text.text)) + 1;
}

ErrorRecord* NewRecord(const ErrorLocation& location, std::uint32_t code, const ErrorKind* kind,
                       std::span<const ErrorText> texts) {
  if (code == 0) return nullptr;
  std::size_t size = texts.empty() ? sizeof(SizedErrorRecord) : SlotsEnd(texts.size());
  for (const ErrorText& text : texts) {
    // Wide texts start on an even position.
    if (text.wide) size = (size + 1) & ~std::size_t{1};
    size += CopiedLength(text);
  }
  if (size > 0xFFFFFFFFu) return &NoMemoryErrorRecord.base;
  void* block = detail::AllocateErrorBlock(size);
  if (block == nullptr) return &NoMemoryErrorRecord.base;
  std::memset(block, 0, texts.empty() ? sizeof(SizedErrorRecord) : SlotsEnd(texts.size()));
  auto* record = static_cast<ErrorRecord*>(block);
  record->code = code;
  record->kind = kind;
  record->location = location;
  reinterpret_cast<SizedErrorRecord*>(record)->size = static_cast<std::uint32_t>(size);
  std::size_t position = texts.empty() ? sizeof(SizedErrorRecord) : SlotsEnd(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ErrorText& text = texts[i];
    const std::size_t length = CopiedLength(text);
    if (length == 0) {
      *Slot(record, i) = reinterpret_cast<std::uintptr_t>(text.text);
      continue;
    }
    if (text.wide) position = (position + 1) & ~std::size_t{1};
    std::memcpy(reinterpret_cast<unsigned char*>(record) + position, text.text, length);
    *Slot(record, i) = position;
    position += length;
  }
  return record;
}

constexpr std::uint32_t HResultFromWindowsError(std::int32_t code) {
  return code >= 1 ? 0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu) : static_cast<std::uint32_t>(code);
}

Error& AddSystemValue(Error& error, const ErrorLocation& location, std::uint32_t value) noexcept {
  const Error cause(MakeSystemErrorRecord(location, value));
  return Error::SetCause(error, cause);
}

}  // namespace

SizedErrorRecord NoMemoryErrorRecord = {{1, kNoMemoryErrorCode, nullptr, &kPlainKind, {}},
                                        sizeof(SizedErrorRecord), {0}};

namespace detail {

void* AllocateErrorBlock(std::size_t size) noexcept { return new (std::nothrow) unsigned char[size]; }

void FreeErrorBlock(void* block) noexcept { delete[] static_cast<unsigned char*>(block); }

}  // namespace detail

const char* ErrorRecord::GetModuleField(const ErrorRecord*, const char* name) {
  return std::strcmp(name, "$module") == 0 ? GetModuleIdentifier() : nullptr;
}

void DestroyErrorRecord(ErrorRecord* record) {
  // The no-memory record is static; its count never reaches zero, but it is never freed whatever happens.
  if (record != &NoMemoryErrorRecord.base) detail::FreeErrorBlock(record);
}

ErrorRecord* CloneSizedErrorRecord(const ErrorRecord* record) {
  return CloneErrorRecordBlock(record, reinterpret_cast<const SizedErrorRecord*>(record)->size);
}

ErrorRecord* CloneErrorRecordBlock(const ErrorRecord* record, std::size_t size) {
  void* block = detail::AllocateErrorBlock(size);
  if (block == nullptr) return nullptr;
  std::memcpy(block, record, size);
  auto* copy = static_cast<ErrorRecord*>(block);
  copy->count = 1;
  copy->next = nullptr;
  return copy;
}

const void* GetErrorRecordText(const ErrorRecord* record, std::size_t slot) {
  const std::uint32_t size = reinterpret_cast<const SizedErrorRecord*>(record)->size;
  const std::uint64_t value = *Slot(const_cast<ErrorRecord*>(record), slot);
  if (value == 0) return nullptr;
  if (value < size) return reinterpret_cast<const unsigned char*>(record) + value;
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value));
}

std::uint64_t NoNumberField(const ErrorRecord*, const char*) { return 0; }

const WideChar* NoWideTextField(const ErrorRecord*, const char*) { return nullptr; }

ErrorRecord* MakeErrorRecord(const ErrorLocation& location, std::uint32_t code) {
  return NewRecord(location, code, &kPlainKind, {});
}

ErrorRecord* MakeErrorRecordWithText(const ErrorLocation& location, std::uint32_t code, const char* text) {
  const ErrorText texts[] = {{text, false}};
  return NewRecord(location, code, &kNarrowTextKind, texts);
}

ErrorRecord* MakeErrorRecordWithMessage(const ErrorLocation& location, std::uint32_t code, const WideChar* text) {
  const ErrorText texts[] = {{text, true}};
  return NewRecord(location, code, &kWideTextKind, texts);
}

ErrorRecord* MakeTextsErrorRecord(const ErrorLocation& location, std::uint32_t code, const ErrorKind* kind,
                                  std::span<const ErrorText> texts) {
  return NewRecord(location, code, kind, texts);
}

ErrorRecord* MakeSystemErrorRecord(const ErrorLocation& location, std::uint32_t value) {
  auto* record = static_cast<SystemErrorRecord*>(detail::AllocateErrorBlock(sizeof(SystemErrorRecord)));
  if (record == nullptr) return &NoMemoryErrorRecord.base;
  record->base = {0, kSystemErrorCode, nullptr, &kSystemKind, location};
  record->value = value;
  return &record->base;
}

Error::Error(ErrorRecord* record) noexcept : record_(record) { AddReference(record_); }

Error::Error(const Error& other) noexcept : record_(other.record_) { AddReference(record_); }

Error& Error::operator=(const Error& other) noexcept {
  AddReference(other.record_);
  Release(record_);
  record_ = other.record_;
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    Release(record_);
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

Error::~Error() { Release(record_); }

std::uint32_t Error::GetCode(const Error& error) noexcept {
  return error.record_ != nullptr ? error.record_->code : 0;
}

WideString Error::ToString(const Error& error) {
  return error.record_ != nullptr ? error.record_->kind->GetText(error.record_) : WideString();
}

Error Error::GetInner(const Error& error) noexcept {
  return Error(error.record_ != nullptr ? error.record_->next : nullptr);
}

Error Error::Find(const Error& error, std::uint32_t code) noexcept {
  for (ErrorRecord* record = error.record_; record != nullptr; record = record->next) {
    if (record->code == code) return Error(record);
  }
  return Error();
}

Error& Error::SetCause(Error& error, const Error& cause) noexcept {
  ErrorRecord* next = cause.record_;
  AddReference(next);
  ErrorRecord* head = error.record_;
  if (head == nullptr) {
    error.record_ = next;
    return error;
  }
  if (Count(head).load(std::memory_order_acquire) == 1) {
    Release(head->next);
    head->next = next;
    return error;
  }
  ErrorRecord* clone = head->kind->Clone(head);
  if (clone == nullptr) {
    Release(next);
    return error;
  }
  clone->next = next;
  Release(head);
  error.record_ = clone;
  return error;
}

Error& Error::AddWindowsError(Error& error, std::int32_t windows_error) noexcept {
  return AddSystemValue(error, COMMON_ERROR_SITE, HResultFromWindowsError(windows_error));
}

Error& Error::AddWindowsError(Error& error, const ErrorLocation& location, std::int32_t windows_error) noexcept {
  return AddSystemValue(error, location, HResultFromWindowsError(windows_error));
}

Error& Error::AddHResult(Error& error, std::uint32_t hresult) noexcept {
  return AddSystemValue(error, COMMON_ERROR_SITE, hresult);
}

Error& Error::AddNTStatus(Error& error, std::uint32_t status) noexcept {
  return AddSystemValue(error, COMMON_ERROR_SITE, status | kNTStatusMark);
}

Error MakeError(const ErrorLocation& location, std::uint32_t code) noexcept {
  return Error(MakeErrorRecord(location, code));
}

Error MakeErrorWithText(const ErrorLocation& location, std::uint32_t code, const char* text) noexcept {
  return Error(MakeErrorRecordWithText(location, code, text));
}

Error MakeErrorWithMessage(const ErrorLocation& location, std::uint32_t code, const WideChar* text) noexcept {
  return Error(MakeErrorRecordWithMessage(location, code, text));
}

}  // namespace Common

namespace Common::detail {

void CleanSystemText(WideString& text) {
  std::erase(text, WideChar{'\r'});
  if (!text.empty() && text.back() == WideChar{'\n'}) text.pop_back();
  if (!text.empty() && text.back() == WideChar{'.'} && text.find(WideChar{'\n'}) == WideString::npos) {
    text.pop_back();
  }
}

}  // namespace Common::detail
