// The message model: method names, the map-backed headers, the block bodies and the write job against a
// recording stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/include/http/message.h"

namespace {

using Http::Streams::Block;
using Http::Streams::BlockList;

// The numbers 16, 17 and 255 check that a value past PATCH gets a printable name; 255 is the
// largest the uint8_t argument can hold.
TEST(Methods, NamesFollowTheNumbering) {
  const std::pair<int, const char*> cases[] = {
      {0, "GET"},      {1, "HEAD"},   {2, "POST"},     {4, "DELETE"},   {9, "PROPFIND"}, {10, "PROPPATCH"},
      {14, "CONNECT"}, {15, "PATCH"}, {16, "UNKNOWN"}, {17, "UNKNOWN"}, {255, "UNKNOWN"}};
  for (const auto& [method, name] : cases)
    EXPECT_STREQ(Http::MethodName(static_cast<std::uint8_t>(method)), name);
}

// A header set that visits the pairs it was given, in that order, duplicates included.
class ListHeaders final : public Http::Headers {
 public:
  explicit ListHeaders(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}
  void Visit(Http::HeaderVisitor& visitor) const override {
    for (const auto& [name, value] : pairs_) visitor.Visit(name, value);
  }
  // Finding nothing here means a copy of these headers can get its values only through Visit.
  bool Get(const std::string&, std::string&) const override { return false; }
  void Set(const std::string&, const std::string&) override {}
  bool Add(const std::string&, const std::string&) override { return false; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

class Collect final : public Http::HeaderVisitor {
 public:
  void Visit(const std::string& name, const std::string& value) override {
    // One string per visit lets a single vector comparison check names, values and order together.
    seen.push_back(name + "=" + value);
  }
  std::vector<std::string> seen;
};

// Add reports false and leaves the first value in place when the exact name exists, while Set
// overwrites. "Expect" and "expect" are separate entries.
TEST(StdMapHeaders, AddKeepsSetReplacesAndNamesAreCaseSensitive) {
  Http::StdMapHeaders headers;
  EXPECT_TRUE(headers.Add("Expect", "100-continue"));
  EXPECT_FALSE(headers.Add("Expect", "other"));
  EXPECT_TRUE(headers.Add("expect", "lower"));
  std::string value = "untouched";
  EXPECT_FALSE(headers.Get("EXPECT", value));
  // A failed Get must leave the caller's string as it was.
  EXPECT_EQ(value, "untouched");
  ASSERT_TRUE(headers.Get("Expect", value));
  EXPECT_EQ(value, "100-continue");
  headers.Set("Expect", "");
  // An empty value still counts as a present header, so Get returns true.
  ASSERT_TRUE(headers.Get("Expect", value));
  EXPECT_EQ(value, "");
  headers.Set("A", "1");
  Collect walk;
  headers.Visit(walk);
  // The walk follows byte order of the names, with capitals before small letters: "A", "Expect",
  // "expect".
  EXPECT_EQ(walk.seen, (std::vector<std::string>{"A=1", "Expect=", "expect=lower"}));
}

// "Host" is visited with "a" and then "b". The copy must end with "b", so it has to overwrite;
// keeping the first value, as Add does, would leave "a".
TEST(StdMapHeaders, ACopyKeepsTheValueVisitedLast) {
  const ListHeaders source({{"Host", "a"}, {"X", "1"}, {"Host", "b"}});
  const Http::StdMapHeaders copy(source);
  std::string value;
  ASSERT_TRUE(copy.Get("Host", value));
  EXPECT_EQ(value, "b");
  ASSERT_TRUE(copy.Get("X", value));
  EXPECT_EQ(value, "1");
}

// Data(n) must return at least n contiguous bytes. The first block holds 2, so asking for 0 or 2
// returns its own memory, while 3 forces the blocks into one buffer of 5.
TEST(BlockBodies, DataMergesOnlyWhenTheFirstBlockIsTooShortAndOnlyOnce) {
  Http::BlockChainBody body(BlockList{Block::Copy("ab", 2), Block::Copy("cde", 3)});
  const std::uint8_t* first = body.Blocks()[0].data.get();
  EXPECT_EQ(body.Size(), 5u);
  EXPECT_TRUE(body.IsLoaded());
  EXPECT_EQ(body.Data(2), first);
  EXPECT_EQ(body.Data(0), first);
  const std::uint8_t* merged = body.Data(3);
  ASSERT_NE(merged, first);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(merged), 5), "abcde");
  // Later requests return the same merged buffer, so a pointer handed out earlier stays valid.
  EXPECT_EQ(body.Data(Http::Body::kWhole), merged);
  EXPECT_EQ(body.Data(5), merged);
}

TEST(BlockBodies, EmptyAndStringBodies) {
  Http::BlockChainBody empty;
  EXPECT_EQ(empty.Data(Http::Body::kWhole), nullptr);
  EXPECT_EQ(empty.Size(), 0u);
  Http::StringBody text("hello");
  EXPECT_EQ(text.Size(), 5u);
  // Compares exactly five bytes, so the test does not rely on a terminator after the body.
  EXPECT_EQ(std::memcmp(text.Data(Http::Body::kWhole), "hello", 5), 0);
  Http::StringBody none("");
  EXPECT_EQ(none.Size(), 0u);
  Http::BlockBody block(Block::Empty(16));
  // Size counts the bytes filled in, so a block fresh from Empty(16) adds nothing.
  EXPECT_EQ(block.Size(), 0u);
}

class RecordingHandler final : public Http::Async::ActionHandler {
 public:
  // Appending instead of overwriting makes a second completion visible as an extra code.
  void OnComplete(const Common::Error& error) override { codes.push_back(Common::Error::GetCode(error)); }
  std::vector<std::uint32_t> codes;
};

// Stores the blocks and the handler without finishing the write, so the test itself decides when
// and how the write ends.
class RecordingStream final : public Http::Streams::WriteStream {
 public:
  void Write(const BlockList& blocks, std::shared_ptr<Http::Streams::AsyncWriteHandler> handler) override {
    written = blocks;
    pending = std::move(handler);
  }
  void CancelWrite(const Common::Error& error) override {
    cancelled = error;
    // Lets go of the handler without calling it, so a cancelled write reports nothing from here.
    pending.reset();
  }
  BlockList written;
  std::shared_ptr<Http::Streams::AsyncWriteHandler> pending;
  Common::Error cancelled;
};

TEST(WriteJob, AnEmptyBodyCompletesAtOnceWithoutTheStream) {
  auto stream = std::make_shared<RecordingStream>();
  auto handler = std::make_shared<RecordingHandler>();
  Http::BlockChainBody body;
  const Http::Async::JobPtr job = body.Write(stream, handler);
  // The handler has already run when Write returns: one completion with code 0.
  EXPECT_EQ(handler->codes, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(stream->written.empty());
  EXPECT_EQ(stream->pending, nullptr);
}

TEST(WriteJob, TheStreamGetsTheSharedBlocksAndItsVerdictReachesTheHandler) {
  auto stream = std::make_shared<RecordingStream>();
  auto handler = std::make_shared<RecordingHandler>();
  Http::BlockChainBody body(BlockList{Block::Copy("ab", 2), Block::Copy("c", 1)});
  // A weak pointer observes the job's lifetime without extending it; the inner scope then drops
  // the test's own reference.
  std::weak_ptr<Http::Async::Job> watch;
  {
    const Http::Async::JobPtr job = body.Write(stream, handler);
    watch = job;
  }
  ASSERT_EQ(stream->written.size(), 2u);
  // Equal addresses show that the body's memory was passed on without copying the bytes.
  EXPECT_EQ(stream->written[0].data.get(), body.Blocks()[0].data.get());
  EXPECT_TRUE(handler->codes.empty());
  EXPECT_FALSE(watch.expired()) << "the stream holds the job while it writes";
  // The test answers in the stream's place, and the code must reach the handler unchanged.
  stream->pending->OnWritten(Common::MakeError(COMMON_ERROR_SITE, 0x02940023));
  EXPECT_EQ(handler->codes, std::vector<std::uint32_t>{0x02940023});
  // The stream held the last reference, so releasing it must end the job; a leftover cycle would
  // keep the weak pointer alive.
  stream->pending.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(WriteJob, CancelAsksTheStreamToDropTheWrite) {
  auto stream = std::make_shared<RecordingStream>();
  auto handler = std::make_shared<RecordingHandler>();
  Http::StringBody body("abc");
  const Http::Async::JobPtr job = body.Write(stream, handler);
  job->Cancel();
  EXPECT_EQ(Common::Error::GetCode(stream->cancelled), 1u);
  // The cancel error records where it was made, which shows that Cancel itself created it and
  // passed it to the stream.
  EXPECT_STREQ(stream->cancelled.Record()->location.function, "Http::WriteJob::Cancel");
  EXPECT_TRUE(handler->codes.empty());
}

TEST(SimpleResponse, AlwaysHasABody) {
  std::unique_ptr<Http::SimpleResponse> response = Http::MakeResponse(404, "missing");
  EXPECT_EQ(response->Status(), 404);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(response->Body().Data(Http::Body::kWhole)), 7),
            "missing");
  std::string value;
  // MakeResponse adds no Content-Length of its own, although it knows the body.
  EXPECT_FALSE(response->Headers().Get("Content-Length", value));
  // A null body is replaced by an empty one, so Body() can return a reference in all cases.
  response->SetBody(nullptr);
  EXPECT_EQ(response->Body().Size(), 0u);
  response->SetBody(std::make_unique<Http::StringBody>("xy"));
  EXPECT_EQ(response->Body().Size(), 2u);

  Http::StdMapHeaders headers;
  headers.Set("A", "1");
  Http::SimpleResponse copied(200, headers, nullptr);
  // Changing the source afterwards must not show in the response, which took its own copy of the
  // headers.
  headers.Set("A", "2");
  ASSERT_TRUE(copied.Headers().Get("A", value));
  EXPECT_EQ(value, "1");
  EXPECT_EQ(copied.Body().Size(), 0u);
}

}  // namespace
