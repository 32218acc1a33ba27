/*
 * Checks the chunked writer's exact output, reads it back through a source that yields at most
 * three bytes a call, and runs the reader over a table of bad inputs, each with the error it must
 * give.
 */
#include "platform/http/chunked.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/errors.h"

namespace platform::http {
namespace {

// Hands out its input a few bytes at a time, so that lines and chunks cross reads.
class Trickle final : public io::Reader {
 public:
  explicit Trickle(std::string s) : s_(std::move(s)) {}
  Result<std::size_t> Read(std::span<char> b) override {
    // At the end of the input the remaining length makes n zero, which stands for the end of the
    // data.
    const auto n = std::min<std::size_t>({b.size(), 3, s_.size() - pos_});
    s_.copy(b.data(), n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t pos_ = 0;
};

TEST(Chunked, ReadsWhatTheWriterWrites) {
  io::StringWriter out;
  ChunkedWriter w(out);
  ASSERT_TRUE(w.Write("tvnk"));
  ASSERT_TRUE(w.Write(""));
  ASSERT_TRUE(w.Write(std::string(300, 'x')));
  ASSERT_TRUE(w.Close());
  // 300 is 12c in hex (256 + 32 + 12). The empty write leaves no trace, since a chunk of size zero
  // would end the body. Close stops short of the final blank line, which leaves room for the
  // trailer added below.
  EXPECT_EQ(out.str(), "4\r\ntvnk\r\n12c\r\n" + std::string(300, 'x') + "\r\n0\r\n");
  Trickle in(out.str() + "Trailer: v\r\n\r\nnext request");
  ChunkedReader r(in);
  EXPECT_EQ(io::ReadAll(r).value(), "tvnk" + std::string(300, 'x'));
  char b[4];
  EXPECT_EQ(r.Read(b).value(), 0u);  // stays at the end, the bytes after the trailer untouched
}

TEST(Chunked, RefusesBadCoding) {
  const std::pair<const char*, const Error*> cases[] = {
      {"zz\r\nab\r\n0\r\n\r\n", &ErrMalformedChunk},
      {"2\r\nabXY0\r\n\r\n", &ErrMalformedChunk},
      {"\r\n", &ErrMalformedChunk},
      {"11111111111111111\r\n", &ErrMalformedChunk},  // past 64 bits
      {"1000001\r\n", &ErrChunkTooLarge},
      {"5\r\nab", &ErrUnexpectedEOF},
      {"2\r\nab\r\n", &ErrUnexpectedEOF},
  };
  for (const auto& [in, want] : cases) {
    io::StringReader src(in);
    // The limit is 16 << 20, or 1000000 in hex, so the chunk size 1000001 in the table is one byte
    // too large.
    ChunkedReader r(src, 16 << 20);
    auto got = io::ReadAll(r);
    ASSERT_FALSE(got) << in;
    EXPECT_TRUE(Is(got.error(), *want)) << in << ": " << got.error().Message();
  }
}

}  // namespace
}  // namespace platform::http
