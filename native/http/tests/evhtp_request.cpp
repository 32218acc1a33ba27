/*
 * Presents a libevhtp request through the Http::Request interface without taking a copy of it.
 * WrapRequest builds one object whose URI, header and body parts keep raw pointers into the same
 * request and read it at each call, so the request must outlive the wrapper. The setters do
 * nothing, and what has no source here gets a fixed answer, such as id 0 or an empty endpoint.
 */
#include "evhtp_request.h"

#include <evhtp/evhtp.h>

#include <strings.h>

#include "http/include/http/errors.h"

namespace http_test {

namespace {

// Turns a null pointer into an empty string. Taking a void pointer lets both plain and unsigned
// char strings in without a cast at each call.
std::string Text(const void* text) {
  return text != nullptr ? static_cast<const char*>(text) : "";
}

// Stands for a query with no parameters: Get reports a miss and leaves the output alone. The raw
// query text is still available from EvUri::GetQuery.
class NoQuery final : public Http::UriQuery {
 public:
  void Visit(Http::HeaderVisitor&) const override {}
  bool Get(const std::string&, std::string&) const override { return false; }
  void Set(const std::string&, const std::string&) override {}
  bool Add(const std::string&, const std::string&) override { return false; }
};

class EvUri final : public Http::Uri {
 public:
  // The URI pointer is taken once, here, and later used without a null check, so the request must
  // already have its URI.
  explicit EvUri(evhtp_request_t* request) : uri_(request->uri) {}
  std::string GetScheme() const override {
    // Indexed by libevhtp's scheme number, so the order must follow its enum: 0 gives an empty
    // name, 2 gives "http".
    static const char* const kNames[] = {"", "ftp", "http", "https", "nfs"};
    const int scheme = uri_->scheme;
    if (scheme >= 0 && scheme < 5) return kNames[scheme];
    const Http::UriAuthority authority = GetAuthority();
    // Reached for numbers outside the table, for example 5 or -1. The error carries the number
    // with the host, port, path and query, so the request can be identified from it.
    throw Http::MakeInvalidSchemeError(COMMON_ERROR_SITE, scheme, authority.host, authority.port,
                                       GetPath().full, GetQuery());
  }
  void SetScheme(const std::string&) override {}
  Http::UriAuthority GetAuthority() const override {
    Http::UriAuthority authority;
    // A URI may come without an authority, as when the request line holds just a path; the result
    // then keeps its default values.
    if (uri_->authority != nullptr) {
      authority.user = Text(uri_->authority->username);
      authority.password = Text(uri_->authority->password);
      authority.host = Text(uri_->authority->hostname);
      authority.port = uri_->authority->port;
    }
    return authority;
  }
  void SetAuthority(const Http::UriAuthority&) override {}
  Http::UriPath GetPath() const override {
    Http::UriPath path;
    // Only the full path is filled in; other members keep their defaults.
    if (uri_->path != nullptr) path.full = Text(uri_->path->full);
    return path;
  }
  void SetPath(const Http::UriPath&) override {}
  std::string GetQuery() const override { return Text(uri_->query_raw); }
  void SetQuery(const std::string&) override {}
  void SetQueryParameters(const Http::UriQuery&) override {}
  Http::UriQuery& GetQueryParameters() override { return query_; }
  const Http::UriQuery& GetQueryParameters() const override { return query_; }
  std::string GetFragment() const override { return Text(uri_->fragment); }
  void SetFragment(const std::string&) override {}

 private:
  evhtp_uri_t* uri_;
  NoQuery query_;
};

class EvHeaders final : public Http::Headers {
 public:
  explicit EvHeaders(evhtp_headers_t* headers) : headers_(headers) {}
  // Visits in list order, repeated names included. The loop reads the next link after the visitor
  // returns, so a visitor must not remove the current header.
  void Visit(Http::HeaderVisitor& visitor) const override {
    evhtp_kv_t* kv;
    TAILQ_FOREACH(kv, headers_, next) visitor.Visit(kv->key, kv->val);
  }
  bool Get(const std::string& name, std::string& value) const override {
    evhtp_kv_t* kv;
    TAILQ_FOREACH(kv, headers_, next) {
      // Header names match without regard to case, so "content-length" finds "Content-Length". The
      // first of several equal names wins, and on a miss the value is left untouched.
      if (strcasecmp(kv->key, name.c_str()) == 0) {
        value = kv->val;
        return true;
      }
    }
    return false;
  }
  void Set(const std::string&, const std::string&) override {}
  bool Add(const std::string&, const std::string&) override { return false; }

 private:
  evhtp_headers_t* headers_;
};

class EvBody final : public Http::Body {
 public:
  // The loaded flag is fixed at construction and does not follow the buffer as more data arrives.
  EvBody(evhtp_request_t* request, bool loaded) : request_(request), loaded_(loaded) {}
  bool IsLoaded() const override { return loaded_; }
  const std::uint8_t* Data(std::uint64_t count) override {
    const auto size = Size();
    // Asking for more than is buffered gives null: with 10 bytes held, 11 fails and 10 succeeds.
    // kWhole skips the check.
    if (count != kWhole && count > size) return nullptr;
    // Joins the whole buffer into one contiguous block, whatever the count. The pointer holds only
    // until the buffer is next changed.
    return evbuffer_pullup(request_->buffer_in, -1);
  }
  std::uint64_t Size() const override { return evbuffer_get_length(request_->buffer_in); }
  Http::Async::JobPtr Write(std::shared_ptr<Http::Streams::WriteStream>,
                            std::shared_ptr<Http::Async::ActionHandler>) override {
    // Nothing is written and the handler is not called; callers get a null job.
    return nullptr;
  }

 private:
  evhtp_request_t* request_;
  bool loaded_;
};

class EvRequest final : public Http::Request {
 public:
  EvRequest(evhtp_request_t* request, bool loaded)
      : request_(request), uri_(request), headers_(request->headers_in), body_(request, loaded) {}
  std::uint64_t Id() const override { return 0; }
  void SetId(std::uint64_t) override {}
  std::string Endpoint() const override { return ""; }
  void SetEndpoint(const std::string&) override {}
  // Protocol and method pass on libevhtp's own enum numbers, narrowed to 8 bits and not
  // translated.
  std::uint8_t Protocol() const override { return static_cast<std::uint8_t>(request_->proto); }
  void SetProtocol(std::uint8_t) override {}
  std::uint8_t Method() const override { return static_cast<std::uint8_t>(request_->method); }
  void SetMethod(std::uint8_t) override {}
  Http::Uri& Uri() override { return uri_; }
  const Http::Uri& Uri() const override { return uri_; }
  Http::Headers& Headers() override { return headers_; }
  const Http::Headers& Headers() const override { return headers_; }
  Http::Body& Body() override { return body_; }
  void SetBody(std::unique_ptr<Http::Body>) override {}

 private:
  evhtp_request_t* request_;
  EvUri uri_;
  EvHeaders headers_;
  EvBody body_;
};

}  // namespace

// The caller owns the returned wrapper, but the libevhtp request is not freed with it.
std::unique_ptr<Http::Request> WrapRequest(evhtp_request* request, bool loaded) {
  return std::make_unique<EvRequest>(request, loaded);
}

}  // namespace http_test
