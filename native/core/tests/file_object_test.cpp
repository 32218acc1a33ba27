#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/messages.h"
#include "file/file_object.h"

namespace {

using Common::Error;

std::uint32_t Code(file_object& file) { return Error::GetCode(file.TakeError()); }

TEST(MemoryFile, NewFileIsEmpty) {
  auto file = Common::CreateMemoryFile();
  EXPECT_EQ(file->Size(), 0u);
  EXPECT_EQ(file->GetData(), nullptr);
  char buffer[4];
  std::uint32_t read = 7;
  file->Read(buffer, sizeof buffer, read);
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(file->HasError());
}

TEST(MemoryFile, WriteBeyondEndZeroFillsAndReadsBack) {
  auto file = Common::CreateMemoryFile();
  EXPECT_EQ(file->Seek(10), 10);
  std::uint32_t written = 0;
  file->Write("abc", 3, written);
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(file->Size(), 13u);
  const std::uint8_t* data = file->GetData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 13), std::string(10, '\0') + "abc");

  // Overwrite inside and past the end.
  file->Seek(12);
  file->Write("XYZ", 3, written);
  EXPECT_EQ(file->Size(), 15u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->GetData()) + 10, 5), "abXYZ");

  // Size keeps the position; SeekEnd counts from the size.
  file->Seek(11);
  EXPECT_EQ(file->Size(), 15u);
  char buffer[8] = {};
  std::uint32_t read = 0;
  file->Read(buffer, 8, read);
  EXPECT_EQ(std::string(buffer, read), "bXYZ");
  EXPECT_EQ(file->SeekEnd(-1), 14);
  EXPECT_EQ(file->SeekRel(-4), 10);

  // Reads at or beyond the end and before the start give nothing and no error.
  for (std::int64_t position : {15LL, 100LL, -1LL}) {
    file->Seek(position);
    file->Read(buffer, 8, read);
    EXPECT_EQ(read, 0u) << position;
  }
  file->Seek(-1);
  file->Write("a", 1, written);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(file->Size(), 15u);

  file->Truncate(4);
  EXPECT_EQ(file->Size(), 4u);
  EXPECT_EQ(file->SeekEnd(-1), 3);
  file->Truncate(6);
  EXPECT_EQ(std::memcmp(file->GetData(), "\0\0\0\0\0\0", 6), 0);
  file->Truncate(0);
  EXPECT_EQ(file->GetData(), nullptr);
  EXPECT_FALSE(file->HasError());
}

TEST(MemoryFile, HeldErrorStopsTransfersUntilTaken) {
  auto file = Common::CreateMemoryFile();
  file->Write("abcd", 4);
  file->Truncate(0x40000001);
  EXPECT_EQ(file->Size(), 4u);
  ASSERT_TRUE(file->HasError());

  std::uint32_t count = 9;
  file->Rewind();
  char buffer[4];
  file->Read(buffer, 4, count);
  EXPECT_EQ(count, 0u);
  file->Write("z", 1, count);
  EXPECT_EQ(count, 0u);
  file->Truncate(1);
  // Positioning and size work while the error is held; the first error stays.
  EXPECT_EQ(file->SeekEnd(0), 4);
  EXPECT_EQ(file->Size(), 4u);
  EXPECT_NE(file->GetData(), nullptr);
  EXPECT_EQ(Code(*file), Common::kWriteFileErrorCode);
  EXPECT_FALSE(file->HasError());

  file->Rewind();
  file->Read(buffer, 4, count);
  EXPECT_EQ(count, 4u);
}

TEST(MemoryFile, ExactTransfersAndUnsupportedOperations) {
  auto file = Common::CreateMemoryFile();
  file->Write("abcd", 4);
  file->Rewind();
  char buffer[10];
  file->Read(buffer, 10);
  EXPECT_EQ(Code(*file), Common::kEndOfFileErrorCode);
  file->Rewind();
  file->Read(buffer, 4);
  EXPECT_FALSE(file->HasError());

  // An output that takes at most two bytes at a time.
  struct ShortOutput final : o_file {
    using o_file::Write;
    void Write(const void*, std::uint32_t count, std::uint32_t& written) override { written = count < 2 ? count : 2; }
  } output;
  output.Write("ab", 2);
  EXPECT_FALSE(output.HasError());
  output.Write("abcde", 5);
  EXPECT_EQ(Code(output), Common::kDiskFullErrorCode);

  file->Flush();
  EXPECT_FALSE(file->HasError());
  const auto refuse = [&](auto operation) {
    operation();
    EXPECT_EQ(Code(*file), Common::kNotSupportedErrorCode);
  };
  refuse([&] { file->IOCTL(nullptr); });
  refuse([&] { file->LockShared(0, 1, true); });
  refuse([&] { file->LockExclusive(0, 1, false); });
  refuse([&] { file->Unlock(0, 1); });

  // Not supported never replaces a held error.
  file->Truncate(0x40000001);
  file->IOCTL(nullptr);
  EXPECT_EQ(Code(*file), Common::kWriteFileErrorCode);
}

#if defined(_WIN64)
// The 1 GiB cases need the address space of a 64-bit process.
TEST(MemoryFile, OneGibibyteLimit) {
  auto file = Common::CreateMemoryFile();
  file->Truncate(0x40000000);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(file->Size(), 0x40000000u);
  file->Truncate(0x3FFFFFFE);
  file->Seek(0x3FFFFFFE);
  std::uint32_t written = 0;
  file->Write("abcde", 5, written);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(file->Size(), 0x40000000u);
  EXPECT_EQ(std::memcmp(file->GetData() + 0x3FFFFFFE, "ab", 2), 0);
  file->Write("abcde", 5, written);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(file->HasError());
}
#endif

TEST(WindowsFileError, MapsLastErrorWithFunctionAndCause) {
  struct Case {
    DWORD windows_error;
    std::uint32_t code;
    const wchar_t* text;
  };
  const Case cases[] = {
      {1, 0x4000E, L"The operation is not supported."},
      {1005, 0x4000E, L"The operation is not supported."},
      {2, 0x40011, L"The specified file does not exist."},
      {3, 0x4002D, L"The specified file path does not exist."},
      {1326, 0x40014, L"Access to the file is denied."},
      {0x80070005, 0x40014, L"Access to the file is denied."},
      {8, 0x40006, L"Not enough memory to complete the operation."},
      {38, 0x40002, L"The end of the file has been reached."},
      {19, 0x4000C, L"The file is read-only."},
      {21, 0x4000B, L"The drive is not ready."},
      {33, 0x40017, L"Failed to lock the file."},
      {112, 0x40004, L"The disk is full."},
      {1232, 0x40015, L"Network disconnected."},
      {123, 0x40009, L"Error occurred while renaming the file."},
      {183, 0x40013, L"The file (folder) already exists."},
      {1223, 0x4000F, L"Canceled."},
      {87, 0x40099, L"default text"},
      // Another facility is no Windows error: the default.
      {0x80040005, 0x40099, L"default text"},
  };
  for (const Case& c : cases) {
    SetLastError(c.windows_error);
    const Error error =
        Common::MakeWindowsFileError(COMMON_ERROR_SITE, "CreateFileW", 0x40099, L"default text");
    EXPECT_EQ(Error::GetCode(error), c.code) << c.windows_error;
    EXPECT_EQ(Error::ToString(error), c.text) << c.windows_error;
    const Common::ErrorRecord* record = error.Record();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->kind->GetFieldNames(record), "function,$module");
    EXPECT_STREQ(record->kind->GetTextField(record, "function"), "CreateFileW");
    EXPECT_STREQ(record->kind->GetTextField(record, "$module"), Common::GetModuleIdentifier());
    const Error cause = Error::GetInner(error);
    ASSERT_EQ(Error::GetCode(cause), Common::kSystemErrorCode) << c.windows_error;
    const std::uint32_t expected_value =
        (c.windows_error & 0x80000000u) != 0 ? c.windows_error : (0x80070000u | c.windows_error);
    EXPECT_EQ(cause.Record()->kind->GetNumberField(cause.Record(), "code"), expected_value);
  }

  // Default code 0 and no row: the system error alone.
  SetLastError(87);
  const Error alone = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "ReadFile", 0, nullptr);
  EXPECT_EQ(Error::GetCode(alone), Common::kSystemErrorCode);
  EXPECT_EQ(Error::GetInner(alone).Record(), nullptr);
  // With a row, default code 0 still builds the file error.
  SetLastError(2);
  EXPECT_EQ(Error::GetCode(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "ReadFile", 0, nullptr)), 0x40011u);
}

}  // namespace
