// A ZIP archive written as a stream: every entry is compressed with raw Deflate as its bytes arrive and is
// followed by a data descriptor, so the writer never seeks and holds nothing but one entry's compressor.
// It suits outputs that cannot go back, such as an HTTP reply. Entries carry no modification time (zero
// date and time fields); names are taken as given ("/" between folders). Sizes and offsets past 4 GiB,
// and more than 65535 entries, are written in the ZIP64 form.
//
//   platform::zip::Writer zip(out);              // out: any platform::io::Writer
//   PLATFORM_TRY(zip.Create("logs/a.log"));
//   PLATFORM_TRY(zip.Write(chunk));              // as often as needed
//   PLATFORM_TRY(zip.Close());                   // ends the entry, writes the central directory
//
// A failure of the output is returned and leaves the archive unfinished; the writer then refuses further
// calls. Close writes the directory of the entries created so far; an archive whose Close never ran is
// truncated, which readers report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"

namespace platform::zip {

struct WriterOptions {
  // Sizes and offsets at or above this are written in the ZIP64 form; lower it only to exercise that form.
  std::uint64_t zip64Limit = 0xFFFFFFFFu;
};

class Writer {
 public:
  explicit Writer(io::Writer& out, WriterOptions options = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Ends the entry being written, if any, and starts the entry name.
  Result<void> Create(std::string_view name);
  // Adds data to the entry being written ("no entry" before Create).
  Result<void> Write(std::string_view data);
  // Ends the entry being written and writes the central directory. The writer takes no further calls.
  Result<void> Close();

 private:
  struct entry;
  struct deflater;
  Result<void> emit(std::string_view bytes);
  Result<void> finishEntry();
  Result<void> pump(std::string_view data, bool finish);

  io::Writer& out_;
  WriterOptions options_;
  std::uint64_t offset_ = 0;
  std::vector<entry> entries_;
  std::unique_ptr<deflater> deflater_;  // of the entry being written
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace platform::zip
