// A server request's URI, headers and body read in place over libevhtp's request, and the small operations
// the response writer uses on the same request (output headers, body bytes to the connection). Every read
// goes through the request's context, so it is allowed only on the connection's loop thread and only while
// libevhtp's request exists.
//
//   Http::EvhtpHeaders headers(context, "127.0.0.1");
//   std::string ip;
//   headers.Get("X-Remote-IP", ip);                          // the address the server saw
//   auto job = body.Write(stream, handler);                  // in place, or piece by piece as it arrives
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/include/http/message.h"

struct evhtp_request;
struct evhtp_kvs;

namespace Http {

class EvTaskQueue;
class RequestContext;

inline constexpr char kRemoteIpHeader[] = "X-Remote-IP";

// "%" and two hexadecimal digits give that byte; "+" stays; a decoded zero byte ends the text.
std::string PercentDecode(const char* text);

class EvhtpUriQuery final : public UriQuery {
 public:
  explicit EvhtpUriQuery(RequestContext& context) : context_(context) {}
  // Names as received, values decoded, in query order.
  void Visit(HeaderVisitor& visitor) const override;
  // The first name equal without regard to case; false also when it has no value.
  bool Get(const std::string& name, std::string& value) const override;
  void Set(const std::string&, const std::string&) override {}
  bool Add(const std::string&, const std::string&) override { return false; }

 private:
  RequestContext& context_;
};

class EvhtpUri final : public Uri {
 public:
  explicit EvhtpUri(RequestContext& context) : context_(context), query_(context) {}
  // Throws "Invalid http scheme error" for a scheme number outside 0 to 4.
  std::string GetScheme() const override;
  void SetScheme(const std::string&) override {}
  UriAuthority GetAuthority() const override;
  void SetAuthority(const UriAuthority&) override {}
  UriPath GetPath() const override;
  void SetPath(const UriPath&) override {}
  std::string GetQuery() const override;
  void SetQuery(const std::string&) override {}
  void SetQueryParameters(const UriQuery&) override {}
  UriQuery& GetQueryParameters() override { return query_; }
  const UriQuery& GetQueryParameters() const override { return query_; }
  std::string GetFragment() const override;
  void SetFragment(const std::string&) override {}

 private:
  RequestContext& context_;
  EvhtpUriQuery query_;
};

// The client's headers, with "X-Remote-IP" standing for the address the server saw: a header of that name
// the client sent itself is never shown.
class EvhtpHeaders final : public Headers {
 public:
  EvhtpHeaders(RequestContext& context, std::string remote_address)
      : context_(context), remote_address_(std::move(remote_address)) {}
  void Visit(HeaderVisitor& visitor) const override;
  bool Get(const std::string& name, std::string& value) const override;
  void Set(const std::string&, const std::string&) override {}
  bool Add(const std::string&, const std::string&) override { return false; }

 private:
  RequestContext& context_;
  std::string remote_address_;
};

// libevhtp's input buffer of the request. Loaded: the whole body was read before the handler started.
// How far libevhtp has read a body that was not loaded when the handler started.
struct BodyProgress {
  bool all_read = false;
  class ReceiveJob* reader = nullptr;  // the job feeding a stream, while one does
};

class EvhtpBody final : public Body {
 public:
  // Not loaded: the connection stops reading until a reader asks for the body, and the body learns when
  // libevhtp has read all of it.
  EvhtpBody(bool loaded, EvTaskQueue& queue, std::shared_ptr<RequestContext> context);
  ~EvhtpBody() override;
  bool IsLoaded() const override { return loaded_; }
  // Null when count is above Size (kWhole: all of it).
  const std::uint8_t* Data(std::uint64_t count) override;
  std::uint64_t Size() const override;
  // Loaded: one block over the buffer in place. Otherwise each piece is copied into a block and written to
  // the stream as it arrives; the next piece is read only once the stream has taken the previous one.
  Async::JobPtr Write(std::shared_ptr<Streams::WriteStream> stream,
                      std::shared_ptr<Async::ActionHandler> handler) override;

 private:
  static void OnAllRead(evhtp_request* request, void* argument);

  bool loaded_;
  EvTaskQueue& queue_;
  std::shared_ptr<RequestContext> context_;
  std::shared_ptr<BodyProgress> progress_;
};

// Appends each pair it visits to an output header list.
class EvhtpHeadersAdder final : public HeaderVisitor {
 public:
  explicit EvhtpHeadersAdder(evhtp_kvs* headers) : headers_(headers) {}
  void Visit(const std::string& name, const std::string& value) override;

 private:
  evhtp_kvs* headers_;
};

std::uint8_t RequestMethod(evhtp_request* request);
std::uint8_t RequestProtocol(evhtp_request* request);
// The client's value of the header (any case); false when absent.
bool FindInputHeader(evhtp_request* request, const char* name, std::string& value);
void AddOutputHeader(evhtp_request* request, const std::string& name, const std::string& value);
bool HasOutputHeader(evhtp_request* request, const char* name);
void CopyOutputHeaders(evhtp_request* request, const Headers& headers);
// The client's address as text: IPv4 or IPv6, empty for another family.
std::string RemoteAddress(evhtp_request* request);

// The bytes to the connection in one new buffer; nothing written is success. "Write response body error"
// when the buffer cannot be made or filled.
Common::Error WriteBody(evhtp_request* request, const Streams::BlockList& blocks);
Common::Error WriteBody(evhtp_request* request, const void* bytes, std::uint64_t length);

}  // namespace Http
