// A lenient URL parser for tunnel locators: the generic URI syntax, except that a host that is not a
// bracketed IP literal may hold colons followed by anything the host characters allow ("ws(host:443)"),
// and control characters pass in paths, queries and fragments.
//
//   auto u = PLATFORM_TRY(url::Parse("apns://peer@http(gw.example:8443)/.apn"));
//   u.Scheme == "apns"; u.User.Username() == "peer"; u.Host == "http(gw.example:8443)"; u.Path == "/.apn"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ovmera::url {

class Userinfo {
 public:
  Userinfo() = default;
  explicit Userinfo(std::string username) : username_(std::move(username)) {}
  Userinfo(std::string username, std::string password)
      : username_(std::move(username)), password_(std::move(password)), passwordSet_(true) {}
  const std::string& Username() const { return username_; }
  // The password and whether one was given.
  std::pair<std::string, bool> Password() const { return {password_, passwordSet_}; }

 private:
  std::string username_;
  std::string password_;
  bool passwordSet_ = false;
};

struct URL {
  std::string Scheme;  // lower case
  std::string Opaque;  // the rest of a URL whose scheme is not followed by "/"
  std::optional<Userinfo> User;
  std::string Host;     // unescaped, port included
  std::string Path;     // unescaped
  std::string RawPath;  // the path as written, only when escaping Path does not give it back
  bool ForceQuery = false;
  std::string RawQuery;
  std::string Fragment;  // unescaped

  // The user name, or an empty text without user information.
  std::string Username() const { return User ? User->Username() : std::string(); }
};

// A cause that can say whether it is a time-out or temporary.
class Temporal {
 public:
  virtual ~Temporal() = default;
  virtual bool Timeout() const = 0;
  virtual bool Temporary() const = 0;
};

// "<Op> <URL>: <cause>".
class Error final : public platform::ErrorImpl {
 public:
  Error(std::string op, std::string url, platform::Error err)
      : Op(std::move(op)), URL(std::move(url)), Err(std::move(err)) {}
  std::string Message() const override { return Op + " " + URL + ": " + Err.Message(); }
  const platform::Error* Unwrap() const override { return &Err; }
  // The cause's own answers; false when it has none.
  bool Timeout() const;
  bool Temporary() const;

  std::string Op;
  std::string URL;
  platform::Error Err;
};

// "invalid URL escape %q".
class EscapeError final : public platform::ErrorImpl {
 public:
  explicit EscapeError(std::string s) : text(std::move(s)) {}
  std::string Message() const override;
  std::string text;
};

// "invalid character %q in host name".
class InvalidHostError final : public platform::ErrorImpl {
 public:
  explicit InvalidHostError(std::string s) : text(std::move(s)) {}
  std::string Message() const override;
  std::string text;
};

// Every error is an Error with Op "parse".
platform::Result<URL> Parse(std::string_view rawURL);

}  // namespace ovmera::url
