// The shared answers of the file-object interface classes.
#include "file/file_object.h"

#include <utility>

#include "common/messages.h"

file_object::~file_object() = default;

void file_object::IOCTL(void*) { NotSupported(COMMON_ERROR_SITE); }

Common::Error file_object::TakeError() noexcept { return std::exchange(error_, Common::Error()); }

void file_object::NotSupported(const Common::ErrorLocation& location) noexcept {
  if (HasError()) return;
  error_ = Common::MakeErrorWithMessage(location, Common::kNotSupportedErrorCode,
                                        Common::GetMessageText(Common::Msg::NotSupported));
}

void raccess_file::Unlock(std::uint64_t, std::uint64_t) { NotSupported(COMMON_ERROR_SITE); }

void raccess_file::Rewind() { Seek(0); }

std::uint64_t raccess_file::Size() {
  const std::int64_t position = SeekRel(0);
  const std::int64_t size = SeekEnd(0);
  Seek(position);
  return static_cast<std::uint64_t>(size);
}

void i_file::Read(void* buffer, std::uint32_t count) {
  std::uint32_t read = 0;
  Read(buffer, count, read);
  if (!HasError() && read < count) {
    AssignError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kEndOfFileErrorCode,
                                             Common::GetMessageText(Common::Msg::EndOfFile)));
  }
}

void ri_file::LockShared(std::uint64_t, std::uint64_t, bool) { NotSupported(COMMON_ERROR_SITE); }

void o_file::Flush() {}

void o_file::Write(const void* buffer, std::uint32_t count) {
  std::uint32_t written = 0;
  Write(buffer, count, written);
  if (!HasError() && written < count) {
    AssignError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kDiskFullErrorCode,
                                             Common::GetMessageText(Common::Msg::DiskFull)));
  }
}

void ro_file::LockExclusive(std::uint64_t, std::uint64_t, bool) { NotSupported(COMMON_ERROR_SITE); }
