// One formatted record rendered into the full lines of two channels (the second differing only in its time
// stamp, so it reuses the rendering) beside snprintf of the same text twice, in this process; prints the time
// per record and the ratio.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "logging/channel_config.h"
#include "logging/log_record.h"

namespace {

constexpr int kRecords = 200000;
constexpr std::uint32_t kFirst = Logging::kDefaultFlags;
constexpr std::uint32_t kSecond = Logging::kDefaultFlags & ~Logging::OF_TIMESTAMP;

template <typename Body>
double NanosecondsPerRecord(Body body) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kRecords; ++i) body(i);
  QueryPerformanceCounter(&end);
  return (end.QuadPart - start.QuadPart) * 1e9 / frequency.QuadPart / kRecords;
}

std::vector<char> first_line, second_line;
const std::string prefix;

void Record(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Logging::LogRecord record;
  record.channel = "main";
  record.format = format;
  record.arguments = &arguments;
  record.BuildFullLine(kFirst, Logging::ChannelPrefix{&prefix, true}, first_line);
  record.BuildFullLine(kSecond, Logging::ChannelPrefix{&prefix, true}, second_line);
  va_end(arguments);
}

}  // namespace

int main() {
  char buffer[2][256];
  const double ours = NanosecondsPerRecord([](int i) { Record("request %d of %s took %u ms", i, "client", 42u); });
  const double baseline = NanosecondsPerRecord([&](int i) {
    for (char* line : buffer) std::snprintf(line, sizeof buffer[0], "request %d of %s took %u ms", i, "client", 42u);
  });
  std::printf("two channels' full lines: %.0f ns per record, two snprintf: %.0f ns, ratio %.2f (goal <= 3)\n",
              ours, baseline, ours / baseline);
  return 0;
}
