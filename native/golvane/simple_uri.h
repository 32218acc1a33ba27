// A URI split by scanning for its separators: scheme before "://", host and port up to the first "/", path up
// to the first "?", query after it. The parse never fails; parts it cannot find stay empty.
//
//   Http::SimpleUri uri("https://host1:8443/api?x=1");
//   uri.GetAuthority().port;  // 8443
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/noncopyable.h"

namespace Http {

struct UriAuthority {
  std::string user;
  std::string password;
  std::string host;
  std::int32_t port = 0;
};

struct UriPath {
  std::string path;
  std::string more[4];  // further parts of the record; the scan leaves them empty
};

class UriQuery {
 public:
  virtual ~UriQuery() = default;
};

class StdMapUriQuery final : public UriQuery, Common::NonCopyable {
 public:
  const std::map<std::string, std::string>& Parameters() const { return parameters_; }

 private:
  std::map<std::string, std::string> parameters_;
};

class Uri : Common::NonCopyable {
 public:
  virtual ~Uri() = default;
  virtual std::string GetScheme() const = 0;
  virtual void SetScheme(const std::string& scheme) = 0;
  virtual UriAuthority GetAuthority() const = 0;
  virtual std::int32_t SetAuthority(const std::string& user, const std::string& password, const std::string& host,
                                    std::int32_t port) = 0;
  virtual UriPath GetPath() const = 0;
  virtual void SetPath(const UriPath& path) = 0;
  virtual std::string GetQuery() const = 0;
  virtual void SetQuery(const std::string& query) = 0;
  virtual void AddQueryParameter(const std::string& parameter) = 0;
  virtual UriQuery& GetQueryObject() = 0;
  virtual const UriQuery& GetQueryObject() const = 0;
  virtual std::string GetExtra() const = 0;
  virtual void SetExtra(const std::string& extra) = 0;
};

class SimpleUri final : public Uri {
 public:
  explicit SimpleUri(const std::string& text);

  std::string GetScheme() const override { return scheme_; }
  void SetScheme(const std::string& scheme) override { scheme_ = scheme; }
  UriAuthority GetAuthority() const override { return authority_; }
  std::int32_t SetAuthority(const std::string& user, const std::string& password, const std::string& host,
                            std::int32_t port) override;
  UriPath GetPath() const override { return path_; }
  void SetPath(const UriPath& path) override { path_ = path; }
  std::string GetQuery() const override { return query_; }
  void SetQuery(const std::string& query) override { query_ = query; }
  void AddQueryParameter(const std::string& parameter) override;
  UriQuery& GetQueryObject() override { return query_object_; }
  const UriQuery& GetQueryObject() const override { return query_object_; }
  std::string GetExtra() const override { return extra_; }
  void SetExtra(const std::string& extra) override { extra_ = extra; }

 private:
  std::string scheme_;
  UriAuthority authority_;
  UriPath path_;
  std::string query_;
  StdMapUriQuery query_object_;
  std::string extra_;
};

}  // namespace Http
