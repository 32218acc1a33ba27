// Cuts a stream of staged lines into request bodies. Each Read gives bytes of the current request; a Read
// that gives 0 ends it, and the next Read starts the next request. A request ends after the first complete
// line that takes it past the soft limit, before a line that would take it past the hard limit (that line
// opens the next request), or at the end of the source. A line longer than the hard limit on its own is
// dropped whole. A last line without a line end gains one; empty lines are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"

namespace ovmera::log::staging::detail {

class limitedReader final : public platform::io::Reader {
 public:
  // src is read in fragments of fragmentSize bytes (at least 16).
  limitedReader(platform::io::Reader& src, std::int64_t softLimit, std::int64_t hardLimit,
                std::size_t fragmentSize);

  platform::Result<std::size_t> Read(std::span<char> buffer) override;
  // The source's failure, once it failed.
  const std::optional<platform::Error>& Error() const { return err_; }
  // The source is read to its end (or failed) and every line of it was given or dropped.
  bool Ended() const { return (eof_ || err_) && pending_.empty(); }

  // What the lines given so far (whole) and dropped so far took from the source.
  std::uint64_t ConsumedBytes() const { return consumedBytes_; }
  std::uint64_t ConsumedLines() const { return consumedLines_; }
  std::uint64_t Dropped() const { return dropped_; }

 private:
  // Reads the next non-empty line that fits the hard limit into pending_; false at the source's end.
  bool nextLine();
  // The next fragment of the source: up to the next line end, or as much as the buffer holds.
  bool fill();

  platform::io::Reader& src_;
  const std::int64_t softLimit_;
  const std::int64_t hardLimit_;
  std::vector<char> buf_;
  std::size_t bufPos_ = 0;
  std::size_t bufLen_ = 0;
  bool eof_ = false;
  std::optional<platform::Error> err_;

  std::string pending_;            // the next line with its "\n"
  std::size_t pendingSource_ = 0;  // its bytes in the source
  std::size_t pendingPos_ = 0;     // bytes of it given
  bool pendingStarted_ = false;    // it belongs to the current request

  std::int64_t n_ = 0;  // bytes given to the current request
  bool complete_ = false;

  std::uint64_t consumedBytes_ = 0;
  std::uint64_t consumedLines_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace ovmera::log::staging::detail
