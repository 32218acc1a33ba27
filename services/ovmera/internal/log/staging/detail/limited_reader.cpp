/*
 * Read copies the pending line to the caller, over several calls when the buffer is small, and
 * asks nextLine for another once it is given whole. nextLine joins the fragments that fill keeps
 * in buf_ until a line end or the source's end. The consumed counts move when a line is given
 * whole or skipped, so they mark a point between lines where a caller can resume.
 */
#include "ovmera/internal/log/staging/detail/limited_reader.h"

#include <algorithm>
#include <cstring>

namespace ovmera::log::staging::detail {

limitedReader::limitedReader(platform::io::Reader& src, std::int64_t softLimit, std::int64_t hardLimit,
                             std::size_t fragmentSize)
    : src_(src),
      softLimit_(softLimit),
      hardLimit_(hardLimit),
      buf_(std::max<std::size_t>(fragmentSize, 16)) {}

bool limitedReader::fill() {
  if (bufPos_ < bufLen_) return true;
  if (eof_ || err_) return false;
  auto got = src_.Read(buf_);
  if (!got) {
    err_ = got.error();
    return false;
  }
  if (*got == 0) {
    eof_ = true;
    return false;
  }
  bufPos_ = 0;
  bufLen_ = *got;
  return true;
}

bool limitedReader::nextLine() {
  for (;;) {
    pending_.clear();
    pendingSource_ = 0;
    bool tooLong = false;
    bool ended = false;
    while (!ended) {
      if (!fill()) break;
      const char* start = buf_.data() + bufPos_;
      const std::size_t avail = bufLen_ - bufPos_;
      const void* nl = std::memchr(start, '\n', avail);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
      // The line plus its line end must fit the hard limit.
      if (!tooLong && static_cast<std::int64_t>(pending_.size() + take + 1) > hardLimit_) {
        // The text is let go but the scan runs on to the line end, so pending_ stays within the
        // hard limit.
        tooLong = true;
        pending_.clear();
      }
      if (!tooLong) pending_.append(start, take);
      pendingSource_ += take;
      bufPos_ += take;
      if (nl) {
        ++bufPos_;
        ++pendingSource_;
        ended = true;
      }
    }
    // A line cut short by a failing source is not given.
    if (pendingSource_ == 0 || (!ended && err_)) {
      pending_.clear();
      // Nothing left: the source ended or failed.
      return false;
    }
    // Skipped lines still add their source bytes, which keeps ConsumedBytes usable as an offset.
    // An over-long line also counts as a consumed line, an empty one does not.
    if (tooLong || pending_.empty()) {
      if (tooLong) ++dropped_;
      consumedBytes_ += pendingSource_;
      consumedLines_ += tooLong ? 1 : 0;
      pending_.clear();
      continue;
    }
    pending_.push_back('\n');
    pendingPos_ = 0;
    pendingStarted_ = false;
    return true;
  }
}

platform::Result<std::size_t> limitedReader::Read(std::span<char> buffer) {
  std::size_t given = 0;
  while (given < buffer.size()) {
    if (pendingStarted_) {
      const std::size_t k = std::min(buffer.size() - given, pending_.size() - pendingPos_);
      std::memcpy(buffer.data() + given, pending_.data() + pendingPos_, k);
      pendingPos_ += k;
      given += k;
      if (pendingPos_ == pending_.size()) {
        consumedBytes_ += pendingSource_;
        ++consumedLines_;
        pending_.clear();
        pendingStarted_ = false;
        if (n_ > softLimit_) complete_ = true;
      }
      continue;
    }
    if (complete_) break;
    if (pending_.empty() && !nextLine()) break;
    const auto len = static_cast<std::int64_t>(pending_.size());
    // With a hard limit of 12, an 8-byte line after 8 given bytes would make 16, so it waits in
    // pending_, unstarted and uncounted.
    if (n_ > 0 && n_ + len > hardLimit_) {
      complete_ = true;  // the line opens the next request
      break;
    }
    pendingStarted_ = true;
    n_ += len;
  }
  // Bytes already copied go out first; the request's end or the source's failure shows in the
  // following call.
  if (given > 0) return given;
  n_ = 0;
  complete_ = false;
  if (err_) return platform::Fail(*err_);
  return std::size_t{0};
}

}  // namespace ovmera::log::staging::detail
