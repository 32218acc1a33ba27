/*
 * Turns a handler's outcome into an HTTP reply. The factory wraps a body or an error in a Response
 * bound to the writer, and nothing is sent until Write is called, which passes on to WriteResponse
 * or WriteErrorResponse. Responses hold the writer by reference, so it must outlive them.
 */
#include "keshlin/internal/http/rest/response.h"

namespace keshlin::rest {

namespace {

class BodyResponse final : public Response {
 public:
  BodyResponse(platform::http::ResponseWriter& w, std::optional<Body> body, int status)
      : w_(w), body_(std::move(body)), status_(status) {}
  const rest::Error* Error() const override { return nullptr; }
  // Status 0 means unset: 200 with a body, 204 without. WriteResponse applies the same defaults to
  // the raw status_, so the two must change together.
  int StatusCode() const override { return status_ != 0 ? status_ : body_ ? 200 : 204; }
  platform::Result<void> Write() override { return WriteResponse(w_, status_, body_ ? &*body_ : nullptr); }

 private:
  platform::http::ResponseWriter& w_;
  std::optional<Body> body_;
  int status_;
};

class ErrorResponse final : public Response {
 public:
  ErrorResponse(platform::http::ResponseWriter& w, rest::Error err) : w_(w), err_(std::move(err)) {}
  const rest::Error* Error() const override { return &err_; }
  int StatusCode() const override { return err_.HTTPStatusCode; }
  platform::Result<void> Write() override { return WriteErrorResponse(w_, err_); }

 private:
  platform::http::ResponseWriter& w_;
  rest::Error err_;
};

// Reduces the result of Write to success or error, as callers have no use for the count.
platform::Result<void> Send(platform::http::ResponseWriter& w, std::string_view text) {
  PLATFORM_TRY(w.Write(text));
  return {};
}

}  // namespace

// Gives the same text that WriteResponse sends piece by piece, so a change to a wrapper belongs in
// both: an array payload [1,2] becomes {"items":[1,2]}.
std::string Body::MarshalJSON() const {
  switch (kind) {
    case Kind::kObject:
      return payload;
    case Kind::kValue:
      return R"({"value":)" + payload + "}";
    case Kind::kArray:
      return R"({"items":)" + payload + "}";
  }
  return payload;
}

std::unique_ptr<Response> ResponseFactory::NewEmpty(int status) {
  return newBody(std::nullopt, status);
}

std::unique_ptr<Response> ResponseFactory::NewError(const Reason& reason, nlohmann::json context,
                                                    std::string message) {
  rest::Error err = rest::NewError(reason, std::move(message));
  // The whole value goes under the single key "context"; its members do not become separate
  // context entries.
  err.AddContext("context", std::move(context));
  return newError(std::move(err));
}

std::unique_ptr<Response> ResponseFactory::newError(rest::Error err) {
  return std::make_unique<ErrorResponse>(w_, std::move(err));
}

std::unique_ptr<Response> ResponseFactory::newBody(std::optional<Body> body, int status) {
  return std::make_unique<BodyResponse>(w_, std::move(body), status);
}

platform::Result<void> WriteResponse(platform::http::ResponseWriter& w, int status, const Body* body) {
  // An explicit 204 drops a body that was given, since such a reply must not carry one.
  if (body == nullptr || status == 204) {
    w.WriteHeader(status != 0 ? status : 204);
    return {};
  }
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status != 0 ? status : 200);
  switch (body->kind) {
    case Body::Kind::kObject:
      return Send(w, body->payload);
    case Body::Kind::kValue:
      // The status is already written at this point, so a failed write can only be returned to the
      // caller, not turned into an error reply.
      PLATFORM_TRY(Send(w, R"({"value":)"));
      break;
    case Body::Kind::kArray:
      PLATFORM_TRY(Send(w, R"({"items":)"));
      break;
  }
  PLATFORM_TRY(Send(w, body->payload));
  return Send(w, "}");
}

platform::Result<void> WriteErrorResponse(platform::http::ResponseWriter& w, const Error& err) {
  w.Header().Set("Content-Type", "application/json");
  // With status 0 no status is written here and the choice is left to the writer.
  if (err.HTTPStatusCode != 0) w.WriteHeader(err.HTTPStatusCode);
  return Send(w, err.MarshalJSON());
}

}  // namespace keshlin::rest
