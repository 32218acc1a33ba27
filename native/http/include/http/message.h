// The message model of the HTTP library: one set of interfaces through which the server and the client
// describe requests and responses (URI, headers, query, body), the asynchronous job and completion handler,
// the write stream a body is written to, and the in-memory classes both sides use.
//
//   auto response = Http::MakeResponse(200, "ok");      // status, no headers, a string body
//   response->Headers().Set("Content-Type", "text/plain");
//   auto job = response->Body().Write(stream, handler);  // handler hears once; job may be cancelled
//
// Text is bytes: no encoding is converted anywhere in the model.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/noncopyable.h"

namespace Http {

// libevhtp's numbering; 16 stands for any other method.
enum Method : std::uint8_t {
  kGet = 0,
  kHead,
  kPost,
  kPut,
  kDelete,
  kMkcol,
  kCopy,
  kMove,
  kOptions,
  kPropfind,
  kProppatch,
  kLock,
  kUnlock,
  kTrace,
  kConnect,
  kPatch,
  kUnknownMethod,
};

// "GET" ... "PATCH" for 0 to 15, "UNKNOWN" for every other value.
const char* MethodName(std::uint8_t method);

class HeaderVisitor : public Common::NonCopyable {
 public:
  virtual ~HeaderVisitor() = default;
  virtual void Visit(const std::string& name, const std::string& value) = 0;
};

// A set of name/value pairs: the headers of a message, or the parameters of a URI's query.
class Headers : public Common::NonCopyable {
 public:
  virtual ~Headers() = default;
  virtual void Visit(HeaderVisitor& visitor) const = 0;
  // True and the value copied out when the name is present; the value untouched otherwise.
  virtual bool Get(const std::string& name, std::string& value) const = 0;
  // Replaces any earlier value.
  virtual void Set(const std::string& name, const std::string& value) = 0;
  // Stores the pair only when the name is absent; false (the old value kept) otherwise.
  virtual bool Add(const std::string& name, const std::string& value) = 0;
};

class UriQuery : public Common::NonCopyable {
 public:
  virtual ~UriQuery() = default;
  virtual void Visit(HeaderVisitor& visitor) const = 0;
  virtual bool Get(const std::string& name, std::string& value) const = 0;
  virtual void Set(const std::string& name, const std::string& value) = 0;
  virtual bool Add(const std::string& name, const std::string& value) = 0;
};

struct UriAuthority {
  std::string user;
  std::string password;
  std::string host;
  std::uint32_t port = 0;  // 0: none
};

struct UriPath {
  std::string full;
  std::string directory;
  std::string file;
  std::string match_start;  // the parts that matched a handler's pattern (server side)
  std::string match_end;
};

class Uri : public Common::NonCopyable {
 public:
  virtual ~Uri() = default;
  virtual std::string GetScheme() const = 0;  // "" when none
  virtual void SetScheme(const std::string& scheme) = 0;
  virtual UriAuthority GetAuthority() const = 0;
  virtual void SetAuthority(const UriAuthority& authority) = 0;
  virtual UriPath GetPath() const = 0;
  virtual void SetPath(const UriPath& path) = 0;
  virtual std::string GetQuery() const = 0;  // without "?"
  virtual void SetQuery(const std::string& query) = 0;
  virtual void SetQueryParameters(const UriQuery& parameters) = 0;
  virtual UriQuery& GetQueryParameters() = 0;
  virtual const UriQuery& GetQueryParameters() const = 0;
  virtual std::string GetFragment() const = 0;  // without "#"
  virtual void SetFragment(const std::string& fragment) = 0;
};

namespace Async {

class Job : public Common::NonCopyable {
 public:
  virtual ~Job() = default;
  virtual void Cancel() = 0;
};
using JobPtr = std::shared_ptr<Job>;

// Called once when an asynchronous action ends; a null error is success.
class ActionHandler : public Common::NonCopyable {
 public:
  virtual ~ActionHandler() = default;
  virtual void OnComplete(const Common::Error& error) = 0;
};

}  // namespace Async

namespace Streams {

// Bytes in shared ownership: the maker decides how the last owner releases them.
struct Block {
  std::shared_ptr<std::uint8_t> data;
  std::uint64_t used = 0;
  std::uint64_t capacity = 0;

  // A copy of the bytes (used = capacity = size).
  static Block Copy(const void* bytes, std::uint64_t size);
  // Room for capacity bytes, none used.
  static Block Empty(std::uint64_t capacity);
};
using BlockList = std::vector<Block>;

class AsyncWriteHandler : public Common::NonCopyable {
 public:
  virtual ~AsyncWriteHandler() = default;
  virtual void OnWritten(const Common::Error& error) = 0;
};

class WriteStream : public Common::NonCopyable {
 public:
  virtual ~WriteStream() = default;
  // Writes the blocks, then tells the handler, which the stream holds until then.
  virtual void Write(const BlockList& blocks, std::shared_ptr<AsyncWriteHandler> handler) = 0;
  virtual void CancelWrite(const Common::Error& error) = 0;
  // The writer is done: nothing more follows. Success unless a stream says otherwise.
  virtual Common::Error Finish() { return {}; }
  virtual Common::Error Flush() { return {}; }
};

}  // namespace Streams

class Body : public Common::NonCopyable {
 public:
  static constexpr std::uint64_t kWhole = std::numeric_limits<std::uint64_t>::max();

  virtual ~Body() = default;
  // False while a server request's body is still arriving.
  virtual bool IsLoaded() const = 0;
  // At least min(count, Size()) contiguous bytes, valid while the body lives; kWhole asks for all of them.
  virtual const std::uint8_t* Data(std::uint64_t count) = 0;
  virtual std::uint64_t Size() const = 0;
  // Starts writing the body to the stream; the handler hears once. The job may be empty.
  virtual Async::JobPtr Write(std::shared_ptr<Streams::WriteStream> stream,
                              std::shared_ptr<Async::ActionHandler> handler) = 0;
};

class Request : public Common::NonCopyable {
 public:
  virtual ~Request() = default;
  virtual std::uint64_t Id() const = 0;
  virtual void SetId(std::uint64_t id) = 0;
  // The registered route text that matched.
  virtual std::string Endpoint() const = 0;
  virtual void SetEndpoint(const std::string& endpoint) = 0;
  // 0 not recognised, 1 HTTP/1.0, 2 HTTP/1.1.
  virtual std::uint8_t Protocol() const = 0;
  virtual void SetProtocol(std::uint8_t protocol) = 0;
  virtual std::uint8_t Method() const = 0;
  virtual void SetMethod(std::uint8_t method) = 0;
  virtual Http::Uri& Uri() = 0;
  virtual const Http::Uri& Uri() const = 0;
  virtual Http::Headers& Headers() = 0;
  virtual const Http::Headers& Headers() const = 0;
  virtual Http::Body& Body() = 0;
  virtual void SetBody(std::unique_ptr<Http::Body> body) = 0;
};

class Response : public Common::NonCopyable {
 public:
  virtual ~Response() = default;
  virtual std::uint16_t Status() const = 0;
  virtual void SetStatus(std::uint16_t status) = 0;
  virtual Http::Headers& Headers() = 0;
  virtual const Http::Headers& Headers() const = 0;
  virtual Http::Body& Body() = 0;
  virtual void SetBody(std::unique_ptr<Http::Body> body) = 0;
};

// Headers in a map ordered by plain byte comparison of the names (case-sensitive, one value per name). As a
// visitor it stores each pair it is given, replacing.
class StdMapHeaders final : public Headers, public HeaderVisitor {
 public:
  StdMapHeaders() = default;
  explicit StdMapHeaders(const Http::Headers& other);

  void Visit(HeaderVisitor& visitor) const override;
  bool Get(const std::string& name, std::string& value) const override;
  void Set(const std::string& name, const std::string& value) override;
  bool Add(const std::string& name, const std::string& value) override;
  void Visit(const std::string& name, const std::string& value) override { Set(name, value); }

 private:
  std::map<std::string, std::string> map_;
};

// A body held as an ordered list of blocks; a merged copy of them is made at most once, when a caller asks
// for more contiguous bytes than the first block holds.
class BlockChainBody : public Body {
 public:
  BlockChainBody() = default;
  explicit BlockChainBody(Streams::BlockList blocks) : blocks_(std::move(blocks)) {}

  bool IsLoaded() const override { return true; }
  const std::uint8_t* Data(std::uint64_t count) override;
  std::uint64_t Size() const override;
  Async::JobPtr Write(std::shared_ptr<Streams::WriteStream> stream,
                      std::shared_ptr<Async::ActionHandler> handler) override;

  const Streams::BlockList& Blocks() const { return blocks_; }

 private:
  Streams::BlockList blocks_;
  Streams::Block merged_;
};

class BlockBody final : public BlockChainBody {
 public:
  explicit BlockBody(Streams::Block block) : BlockChainBody(Streams::BlockList{std::move(block)}) {}
};

class StringBody final : public BlockChainBody {
 public:
  explicit StringBody(std::string_view text)
      : BlockChainBody(Streams::BlockList{Streams::Block::Copy(text.data(), text.size())}) {}
};

class SimpleResponse final : public Response {
 public:
  // A null body is an empty one.
  SimpleResponse(std::uint16_t status, const Http::Headers& headers, std::unique_ptr<Http::Body> body);

  std::uint16_t Status() const override { return status_; }
  void SetStatus(std::uint16_t status) override { status_ = status; }
  Http::Headers& Headers() override { return headers_; }
  const Http::Headers& Headers() const override { return headers_; }
  Http::Body& Body() override { return *body_; }
  // Replaces (and destroys) the body; null stores a new empty one.
  void SetBody(std::unique_ptr<Http::Body> body) override;

 private:
  std::uint16_t status_;
  StdMapHeaders headers_;
  std::unique_ptr<Http::Body> body_;
};

// A response with the status, no headers and a copy of the text as its body.
std::unique_ptr<SimpleResponse> MakeResponse(std::uint16_t status, std::string_view text);

// Writes a body's blocks (shared, not copied) to a stream and reports the stream's verdict to the handler.
// Always held in shared ownership: the stream keeps it while it writes.
class WriteJob final : public Async::Job,
                       public Streams::AsyncWriteHandler,
                       public std::enable_shared_from_this<WriteJob> {
 public:
  // With no blocks the handler hears success at once and the stream is not touched.
  static std::shared_ptr<WriteJob> Start(Streams::BlockList blocks,
                                         std::shared_ptr<Streams::WriteStream> stream,
                                         std::shared_ptr<Async::ActionHandler> handler);

  // Asks the stream to drop the write (error code 1); the job reports nothing itself.
  void Cancel() override;
  void OnWritten(const Common::Error& error) override;

 private:
  struct Key {};

 public:
  WriteJob(Key, Streams::BlockList blocks, std::shared_ptr<Streams::WriteStream> stream,
           std::shared_ptr<Async::ActionHandler> handler);

 private:
  Streams::BlockList blocks_;
  std::shared_ptr<Streams::WriteStream> stream_;
  std::shared_ptr<Async::ActionHandler> handler_;
};

}  // namespace Http
