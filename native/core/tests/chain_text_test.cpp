#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/error_binary.h"
#include "common/messages.h"

namespace {

using Common::Error;

std::wstring Module() { return Common::Utf8ToWide(Common::GetModuleIdentifier()); }

TEST(ChainText, SuccessForNoFailure) {
  EXPECT_EQ(Common::FormatErrorChain(Error()), L"Success");
  Error zero = Common::MakeError({}, 1);
  zero.Record()->code = 0;  // readers treat a head with code 0 as success
  EXPECT_EQ(Common::FormatErrorChain(zero), L"Success");
}

TEST(ChainText, OneRecordAndItsSystemCause) {
  Error error = Common::MakeErrorWithMessage({0x2A, "f.cpp", "g", 12}, 0x25D0003, L"A\nB");
  const std::wstring head =
      L"Error 0x25d0003: A\n| B\n| line: 0x2a\n| file: f.cpp:12\n| function: g\n| $module: " + Module();
  EXPECT_EQ(Common::FormatErrorChain(error), head);

  Error::AddWindowsError(error, ERROR_ACCESS_DENIED);
  const Common::ErrorLocation& site = Error::GetInner(error).Record()->location;
  std::wostringstream cause;
  cause << L"\n|\n| error 0xfff0: " << Error::ToString(Error::GetInner(error)) << L"\n| line: 0x" << std::hex
        << site.site << std::dec << L"\n| file: core/common/error:" << site.line
        << L"\n| function: Common::Error::AddWindowsError\n| code: 0x80070005\n| $module: " << Module();
  EXPECT_EQ(Common::FormatErrorChain(error), head + cause.str());
}

TEST(ChainText, RecordsWithoutSiteTextsAndTheNoMemoryRecord) {
  const Error bare = Common::MakeErrorWithText({5, nullptr, nullptr, 0}, 0x40001, "plain");
  EXPECT_EQ(Common::FormatErrorChain(bare), L"Error 0x40001: plain\n| line: 0x5\n| $module: " + Module());

  const Error no_memory(&Common::NoMemoryErrorRecord.base);
  EXPECT_EQ(Common::FormatErrorChain(no_memory), L"Error 0xfff2\n| line: 0x0\n| $module: " + Module());
}

void PutZ(std::vector<unsigned char>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

TEST(ChainText, FieldValuesAreIndentedAndShownWhateverTheyHold) {
  // Read from the binary form: a multi-line narrow field, bad UTF-8, a wide field and a number.
  std::vector<unsigned char> block = {0x01, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutZ(block, "two\nlines");
  PutZ(block, "path");
  PutZ(block, "Ax\ny\nz");
  PutZ(block, "bad");
  PutZ(block, "A\xC3(");
  PutZ(block, "wide");
  PutZ(block, "W\xE2\x82\xAC");
  PutZ(block, "size");
  block.push_back('N');
  for (const unsigned char b : {0xFF, 0, 0, 0, 0, 0, 0, 0}) block.push_back(b);
  block.push_back(0);
  const Error read = Common::DeserializeError(block.data(), block.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(Common::FormatErrorChain(read),
            L"Error 0x7: two\n| lines\n| line: 0x0\n| path: x\n| y\n| z\n| bad: \uFFFD(\n| wide: \u20ac\n| size: 0xff");
}

}  // namespace
