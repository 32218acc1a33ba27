// Bytes per second through a log-scope channel, from the first record until the last is flushed: with
// compress 1 beside zlib's own gzwrite at level 5 of the same text, with compress 0 beside WriteFile of each
// line; and the caller's cost per record beside a memcpy of its line. Prints the ratios.
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "logging/manager.h"
#include "throughput.h"

using logging_bench::Seconds;

namespace {

constexpr int kRecords = 200000;

// The text depends only on the index, so each run and each writer gets the same bytes.
std::vector<std::string> MakeLines() {
  std::vector<std::string> lines;
  char text[128];
  for (int i = 0; i < kRecords; ++i) {
    // The unsigned product wraps modulo 2^32, and the odd factor gives each record a different hex
    // number (0 gives 00000000, 1 gives 9e3779b1), so the compressor doesn't see one line
    // repeated. A line is at most 76 characters, well inside the buffer.
    std::snprintf(text, sizeof text, "2026-12-28 08:00:%02d.%03d [%5d] request %08x served in %d ms, status %d",
                  i % 60, i % 1000, 1000 + i % 7, static_cast<unsigned>(i) * 2654435761u, i % 97, 200 + i % 3);
    lines.emplace_back(text);
  }
  return lines;
}

struct ChannelRun {
  double bytesPerSecond;
  double secondsPerRecord;  // the callers' loop only
};

// Takes two times from one start: the loop's end gives the caller's cost, and the return from the
// closing CRITICAL_ERROR record gives the throughput. That record's 3 characters are not in bytes.
// lines must not be empty, as its size is a divisor.
ChannelRun ThroughChannel(Logging::LoggingManager& manager, const std::string& folder, const char* name,
                          std::uint32_t compress, const std::vector<std::string>& lines, std::size_t bytes) {
  Logging::LogScopeConfig config;
  config.folder = folder;
  config.compress = compress;
  // Clears the default flags, which ask for a time stamp and thread id among others; the lines
  // carry their own.
  config.flags = 0;
  // The run writes about 15 MB, far above the default limit of 1048576.
  config.maxSize = 0xFFFFFFFF;
  manager.TuneChannel(name, config);
  const double start = Seconds();
  for (const std::string& line : lines) manager.DispatchBuffer(name, Logging::INFORMATION, line.data(), line.size());
  const double queued = Seconds();
  manager.DispatchBuffer(name, Logging::CRITICAL_ERROR, "end", 3);
  const double flushed = Seconds();
  // Outside both measured spans.
  manager.RemoveChannel(name);
  return {bytes / (flushed - start), (queued - start) / lines.size()};
}

}  // namespace

int main() {
  char base[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, base);
  // The process id keeps the folders of simultaneous runs apart.
  const std::string folder = std::string(base) + "scope-bench-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
  const std::vector<std::string> lines = MakeLines();
  std::size_t bytes = 0;
  // One more byte for each line's newline.
  for (const std::string& line : lines) bytes += line.size() + 1;

  const std::string gz_path = folder + "\\zlib.gz";
  double start = Seconds();
  gzFile out = gzopen(gz_path.c_str(), "wb5");
  for (const std::string& line : lines) {
    gzwrite(out, line.data(), static_cast<unsigned>(line.size()));
    gzwrite(out, "\n", 1);
  }
  // Inside the span, because closing writes out the data still buffered and the gzip trailer.
  gzclose(out);
  const double zlib_rate = bytes / (Seconds() - start);

  const std::string plain_path = folder + "\\plain.log";
  Common::KernelHandle plain(
      CreateFileA(plain_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
  std::string with_end;
  start = Seconds();
  for (const std::string& line : lines) {
    // Reusing one string keeps its capacity, so lines don't each cost an allocation.
    with_end.assign(line).push_back('\n');
    DWORD written = 0;
    WriteFile(plain.get(), with_end.data(), static_cast<DWORD>(with_end.size()), &written, nullptr);
  }
  plain.reset();  // the close is part of the measured write
  const double write_rate = bytes / (Seconds() - start);

  std::vector<char> copy(256);
  start = Seconds();
  for (const std::string& line : lines) {
    std::memcpy(copy.data(), line.data(), line.size());
    copy[line.size()] = '\n';
  }
  // Reading the buffer gives the copies a visible use, so the optimiser has less room to drop
  // them. Each line starts with '2', so the added term is 0.
  const double copy_cost = (Seconds() - start) / lines.size() + (copy[0] == 0 ? 1e-12 : 0);

  const ChannelRun gzip = ThroughChannel(manager, folder, "gz", 1, lines, bytes);
  const ChannelRun text = ThroughChannel(manager, folder, "txt", 0, lines, bytes);
  std::printf("%d records, %zu bytes\n", kRecords, bytes);
  // Baseline over channel: 100 MB/s against 50 MB/s prints 2.00, so above 1 the channel is slower.
  std::printf("compress 1: %.1f MB/s, gzwrite level 5: %.1f MB/s, ratio %.2f\n", gzip.bytesPerSecond / 1e6,
              zlib_rate / 1e6, zlib_rate / gzip.bytesPerSecond);
  std::printf("compress 0: %.1f MB/s, WriteFile: %.1f MB/s, ratio %.2f\n", text.bytesPerSecond / 1e6,
              write_rate / 1e6, write_rate / text.bytesPerSecond);
  // The caller's cost is that of the compress 1 run.
  std::printf("caller per record: %.0f ns, memcpy of the line: %.1f ns, ratio %.1f\n", gzip.secondsPerRecord * 1e9,
              copy_cost * 1e9, gzip.secondsPerRecord / copy_cost);
  for (const char* name : {"\\zlib.gz", "\\plain.log", "\\gz.0.log.gz", "\\txt.0.log"})
    DeleteFileA((folder + name).c_str());
  // Removes only an empty folder, hence the deletions first.
  RemoveDirectoryA(folder.c_str());
  return 0;
}
