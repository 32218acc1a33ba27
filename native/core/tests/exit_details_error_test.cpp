// The child-process error kind: its fields by name on the record as made, on a clone and after the binary form.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "common/error_binary.h"
#include "common/exit_details_error.h"
#include "common/messages.h"

namespace {

using Common::Error;

Error RoundTrip(const Error& error) {
  std::size_t size = 0;
  const std::unique_ptr<unsigned char[]> block(Common::SerializeError(error, size));
  return Common::DeserializeError(block.get(), size);
}

TEST(ExitDetailsError, FieldsByNameAsMadeClonedAndReadBack) {
  const std::wstring output = L"Traceback: \u00fcber \u20ac\r\nline 2";
  const Error made =
      Common::MakeExitDetailsError(COMMON_ERROR_SITE, 0x28C0002, L"At exit details", 0xC0000005, output.c_str());
  Error cloned = made;  // shared, so setting a cause clones the head
  Error::SetCause(cloned, Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x40001, L"inner"));
  ASSERT_NE(cloned.Record(), made.Record());
  const Error read = RoundTrip(made);
  for (const Error* error : {&made, &std::as_const(cloned), &read}) {
    const Common::ErrorRecord* record = error->Record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, 0x28C0002u);
    EXPECT_EQ(Error::ToString(*error), L"At exit details");
    EXPECT_STREQ(record->kind->GetFieldNames(record), "ExitCode,Stderr,$module");
    EXPECT_STREQ(record->kind->GetTextField(record, "ExitCode"), "-1073741819");
    EXPECT_EQ(record->kind->GetWideTextField(record, "Stderr"), output);
    EXPECT_STREQ(record->kind->GetTextField(record, "$module"), Common::GetModuleIdentifier());
    // Each field under its own type only; other names are nobody's.
    EXPECT_EQ(record->kind->GetWideTextField(record, "ExitCode"), nullptr);
    EXPECT_EQ(record->kind->GetTextField(record, "Stderr"), nullptr);
    EXPECT_EQ(record->kind->GetTextField(record, "stderr"), nullptr);
  }
  EXPECT_EQ(Error::GetCode(Error::GetInner(cloned)), 0x40001u);
  const std::wstring chain = Common::FormatErrorChain(made);
  EXPECT_NE(chain.find(L"| ExitCode: -1073741819"), std::wstring::npos) << chain;
  EXPECT_NE(chain.find(L"| Stderr: Traceback: \u00fcber"), std::wstring::npos) << chain;
}

TEST(ExitDetailsError, ExitCodesAsSignedDecimalAndNoOutput) {
  for (const auto& [code, text] : {std::pair{0u, "0"}, {1u, "1"}, {0x7FFFFFFFu, "2147483647"},
                                   {0x80000000u, "-2147483648"}, {0xFFFFFFFFu, "-1"}}) {
    const Error error = Common::MakeExitDetailsError(COMMON_ERROR_SITE, 0x28C0002, nullptr, code, nullptr);
    const Common::ErrorRecord* record = error.Record();
    EXPECT_STREQ(record->kind->GetTextField(record, "ExitCode"), text);
    EXPECT_STREQ(record->kind->GetWideTextField(record, "Stderr"), L"");
    const Error read = RoundTrip(error);
    EXPECT_STREQ(read.Record()->kind->GetWideTextField(read.Record(), "Stderr"), L"") << text;
  }
}

}  // namespace
