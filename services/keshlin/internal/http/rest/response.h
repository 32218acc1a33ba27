// Handler results of the credentials store and how they are written: one JSON envelope for every answer.
//
// A payload that is a record, a map or a JSON object is written as its own JSON object; a list as
// {"items": list}; any other value v as {"value": v}; a REST error as the error record with its status.
//
//   rest::HandlerFunc get = [](rest::Context& c) {
//     if (bad) return c.Response->New(rest::NewError(rest::ReasonBadRequest, "..."));
//     return c.Response->NewWithStatusCode(IDBody{id}, 201);  // 201 {"id":"..."}
//   };
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "keshlin/internal/http/rest/errors.h"
#include "keshlin/internal/http/rest/request.h"
#include "keshlin/internal/http/rest/resource.h"
#include "keshlin/internal/monitoring/stopwatch.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/server.h"
#include "platform/record.h"

namespace keshlin::rest {

// One body of a normal response: the payload's JSON and how it is enveloped.
struct Body {
  enum class Kind { kObject, kValue, kArray };
  Kind kind = Kind::kValue;
  std::string payload;  // the payload's own JSON

  // The envelope as bytes: the object itself, {"value": payload} or {"items": payload}.
  std::string MarshalJSON() const;
};

class Response {
 public:
  virtual ~Response() = default;
  // The REST error of an error response; null for a normal one.
  virtual const rest::Error* Error() const = 0;
  // The status that is written: the given one, else 200 (an error response: the error's).
  virtual int StatusCode() const = 0;
  // Writes the status and the body; a failure to write to the client is returned and nothing more is sent.
  virtual platform::Result<void> Write() = 0;
};

template <class T>
concept SelfEncoding = requires(const T& t) {
  { t.MarshalJSON() } -> std::same_as<platform::Result<std::string>>;
};

template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N>
struct IsList<std::array<T, N>> : std::true_type {};

// The body of a payload, classified by its type; a payload whose own JSON output fails gives that failure.
template <class T>
platform::Result<Body> MakeBody(const T& payload) {
  using U = std::remove_cvref_t<T>;
  if constexpr (SelfEncoding<U>) {
    auto text = PLATFORM_TRY(payload.MarshalJSON());
    return Body{Body::Kind::kObject, std::move(text)};
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    const auto kind = payload.is_array()    ? Body::Kind::kArray
                      : payload.is_object() ? Body::Kind::kObject
                                            : Body::Kind::kValue;
    return Body{kind, payload.dump()};
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return Body{Body::Kind::kValue, "null"};
  } else if constexpr (IsList<U>::value) {
    return Body{Body::Kind::kArray, platform::ToJsonText(payload)};
  } else if constexpr (std::is_arithmetic_v<U> || std::is_convertible_v<U, std::string_view>) {
    return Body{Body::Kind::kValue, nlohmann::json(payload).dump()};
  } else {
    return Body{Body::Kind::kObject, platform::ToJsonText(payload)};
  }
}

// Makes the responses of one request.
class ResponseFactory {
 public:
  explicit ResponseFactory(platform::http::ResponseWriter& w) : w_(w) {}

  template <class T>
  std::unique_ptr<Response> New(const T& payload) {
    return NewWithStatusCode(payload, 0);
  }
  // A REST error payload gives its error response and status is ignored; 0 is the default status.
  template <class T>
  std::unique_ptr<Response> NewWithStatusCode(const T& payload, int status) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, rest::Error>) {
      return newError(payload);
    } else {
      auto body = MakeBody(payload);
      if (!body) return newError(rest::NewError(ReasonInternalServerError, body.error().Message()));
      return newBody(std::move(*body), status);
    }
  }
  // An answer with a status and no body (such as 204).
  std::unique_ptr<Response> NewEmpty(int status);
  // The error of reason with message as debug "msg" and context as context "context".
  std::unique_ptr<Response> NewError(const Reason& reason, nlohmann::json context, std::string message);

 private:
  std::unique_ptr<Response> newError(rest::Error err);
  std::unique_ptr<Response> newBody(std::optional<Body> body, int status);

  platform::http::ResponseWriter& w_;
};

// What a handler is given.
struct Context {
  platform::Context Ctx;
  std::string Version;  // the matched route's API version
  const rest::Request* Request = nullptr;
  ResponseFactory* Response = nullptr;
  monitoring::TracingContext Tracing;
};

using HandlerFunc = std::function<std::unique_ptr<Response>(Context& c)>;

// Writes status (0: 200) and body with "Content-Type: application/json". Without a body (or with 204) only
// the status is sent, 204 for 0, and no content type is set.
platform::Result<void> WriteResponse(platform::http::ResponseWriter& w, int status, const Body* body);
// Writes the error's JSON with "Content-Type: application/json" and its status (when not 0).
platform::Result<void> WriteErrorResponse(platform::http::ResponseWriter& w, const Error& err);

}  // namespace keshlin::rest
