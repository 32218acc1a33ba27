// The report printer on a caller's buffer: growth and the zero after the text, the formatting functions and
// their 260-byte areas, and the two error lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/error_binary.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/report_printer.h"

namespace {

using namespace SchedulerVer3;
using namespace SchedulerVer3::SchedulerUtilities;

std::string Text(const ScheduleBuffer& buffer) {
  return buffer.data != nullptr ? std::string(reinterpret_cast<const char*>(buffer.data), buffer.length) : "";
}

struct Written {
  Written() : printer(&buffer) {}
  ~Written() { ScheduleFreeMemory(buffer.data); }
  ScheduleBuffer buffer{};
  StringPrinter printer;
};

TEST(ReportPrinter, AppendsGrowsAndKeepsAZeroAfterTheText) {
  Written out;
  out.printer.Print("%s-%u", "a", 7u);
  EXPECT_EQ(out.buffer.capacity, 4u) << "the needed length and one";
  out.printer.PutChar('x');
  out.printer.PrintLine(" %d", -2);
  out.printer.PutLine("plain %s");
  EXPECT_EQ(Text(out.buffer), "a-7x -2\r\nplain %s\r\n");
  EXPECT_EQ(out.buffer.data[out.buffer.length], 0);
  EXPECT_GT(out.buffer.capacity, out.buffer.length);

  // A long append grows to what it needs; a short one by half of the capacity.
  const std::string wide(1000, 'w');
  out.printer.Print("%s", wide.c_str());
  const std::uint32_t capacity = out.buffer.capacity;
  EXPECT_EQ(capacity, out.buffer.length + 1);
  out.printer.PutChar('y');
  EXPECT_EQ(out.buffer.capacity, capacity + capacity / 2);
  EXPECT_EQ(out.buffer.data[out.buffer.length], 0);
}

TEST(ReportPrinter, FormattingFunctions) {
  for (const auto& [n, text] : std::initializer_list<std::pair<std::uint32_t, const char*>>{
           {0, "1st"}, {1, "2nd"}, {2, "3rd"}, {3, "4th"}, {10, "11th"}, {20, "21th"}}) {
    EXPECT_EQ(OrdinalText(n), text) << n;
  }
  EXPECT_EQ(NumberListText(0xFFFFFFFF, 32, 32), "");
  EXPECT_EQ(NumberListText(0x0FFF, 12, 0), "");
  EXPECT_EQ(NumberListText(0x7FFFFFF6, 32, 32), " 1 4 last");
  EXPECT_EQ(NumberListText(0xF5, 8, 0), " 2 4");
  EXPECT_EQ(DateTimeText({{5, 4, 3}, {9, 12, 2025}, 1}), "09.12.2025  3:04:05");

  const std::string longer(300, 'z');
  EXPECT_EQ(FormatText("%s", longer.c_str()), std::string(259, 'z'));
  EXPECT_EQ(NarrowUnits(u"A\u0142b"), "ABb") << "the low byte of each unit";
}

std::vector<unsigned char> Serialized(const Common::Error& error) {
  std::uint32_t size = 0;
  unsigned char* block = SerializeErrorBlock(error, size);
  std::vector<unsigned char> bytes(block, block + size);
  ScheduleFreeMemory(block);
  return bytes;
}

TEST(ReportPrinter, ErrorLines) {
  Written out;
  ErrorLine(out.printer, "Nothing", ScheduleErrorInfo{});
  std::vector<unsigned char> success = Serialized(Common::Error());
  ErrorLine(out.printer, "Success", ScheduleErrorInfo{success.data(), static_cast<std::uint32_t>(success.size())});
  EXPECT_EQ(Text(out.buffer), "") << "no data and a success write nothing";

  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x90005, L"Broken\nline");
  std::vector<unsigned char> bytes = Serialized(error);
  const ScheduleErrorInfo info{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  ErrorLine(out.printer, "Label", info);
  const std::string line = Text(out.buffer);
  EXPECT_EQ(line.rfind("Label: Error 0x90005: Broken\n| line", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  ErrorLine(out.printer, "[", info, kNoColon | kNoNewLine);
  EXPECT_EQ(Text(out.buffer).substr(line.size(), 14), "[ Error 0x9000");
  EXPECT_NE(Text(out.buffer).substr(Text(out.buffer).size() - 2), "\r\n");
}

TEST(ReportPrinter, SystemErrorLines) {
  Written out;
  SystemErrorLine(out.printer, "LastError", 5);
  // The library's own text for 5, then the system's English text for a code it does not know.
  EXPECT_EQ(Text(out.buffer), "LastError: 5 (0x5) - Access is denied.\r\n");
  EXPECT_EQ(SystemErrorDescription(0xDEADBEEF), "");
  EXPECT_NE(SystemErrorDescription(ERROR_FILE_EXISTS).find("exists"), std::string::npos);
  EXPECT_EQ(SystemErrorDescription(ERROR_FILE_EXISTS).find_first_of("\r\n"), std::string::npos);

  Written extended;
  SystemErrorLine(extended.printer, "E", 0xDEADBEEF, kNoColon,
                  Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x90007, L"Cause"));
  const std::string text = Text(extended.buffer);
  EXPECT_EQ(text.rfind("E 3735928559 (0xDEADBEEF) - \r\nExtended:\r\nError 0x90007: Cause", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

}  // namespace
