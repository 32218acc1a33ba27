// Access tokens for sets of scopes, issued once and shared.
//
// ProviderCache asks its Issuer for a token the first time a scope set is needed, keeps it under the
// requested set and under the set the token grants, and serves it until three quarters of its lifetime have
// passed. Concurrent requests for one set share one issue. Its refresh loop, when running, renews every
// token at half of its lifetime, no more often than the minimum refresh period.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/time.h"
#include "sevrane/idp_token/http_client.h"

namespace sevrane::idp_token {

struct Token {
  std::string Data;                // the access token as sent on the wire
  std::vector<std::string> Scope;  // the scope texts the token grants; may be empty
  platform::Time Expires;
};

class Issuer {
 public:
  virtual ~Issuer() = default;
  virtual platform::Result<Token> IssueToken(const platform::Context& ctx, const std::vector<std::string>& scopes) = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual platform::Result<Token> GetToken(const platform::Context& ctx, const std::vector<std::string>& scopes) = 0;
};

using GrantType = std::uint8_t;  // 0: client credentials, the only grant
// Receives the text of each refresh failure.
using ErrorLogFunc = std::function<void(const std::string& message)>;
using Clock = std::function<platform::Time()>;

class ProviderCache final : public Provider {
 public:
  ProviderCache(std::shared_ptr<Issuer> issuer, int cache_size, ErrorLogFunc error_log,
                platform::Duration min_refresh_period, Clock now = {});
  // Stops the refresh loop and waits for it.
  ~ProviderCache() override;
  ProviderCache(const ProviderCache&) = delete;
  ProviderCache& operator=(const ProviderCache&) = delete;

  platform::Result<Token> GetToken(const platform::Context& ctx, const std::vector<std::string>& scopes) override;
  // Drops every cached token.
  void Invalidate();
  // Starts the refresh loop on a thread of its own; it ends with ctx (or the cache). Later calls do nothing.
  void RunRefresh(const platform::Context& ctx);
  // Asks the loop for one pass over all tokens; calls while one is pending add nothing.
  void ForceRefresh();

 private:
  struct Details;
  struct Flight;

  platform::Result<Token> Issue(const platform::Context& ctx, std::vector<std::string> scopes);
  void CacheToken(const Token& token, const std::vector<std::vector<std::string>>& lists);
  std::shared_ptr<Details> Lookup(const std::string& key);  // under mu_
  void Add(const std::string& key, std::shared_ptr<Details> details);  // under mu_
  void Remove(const std::shared_ptr<Details>& details);  // under mu_
  void RefreshLoop(platform::Context ctx);
  void RefreshTokens(const platform::Context& ctx, bool all);

  const std::shared_ptr<Issuer> issuer_;
  const ErrorLogFunc error_log_;
  const platform::Duration min_refresh_period_;
  const std::size_t cache_size_;
  const Clock now_;

  std::mutex mu_;  // the LRU, the map, the next refresh time and the issues in flight
  std::list<std::string> lru_;  // most recently used first
  struct Entry {
    std::shared_ptr<Details> details;
    std::list<std::string>::iterator position;
  };
  std::map<std::string, Entry> entries_;
  std::optional<platform::Time> next_refresh_;
  std::map<std::string, std::shared_ptr<Flight>> in_flight_;

  std::mutex loop_mu_;  // the loop's signals; never held while taking mu_
  std::condition_variable loop_cv_;
  bool reschedule_signal_ = false;
  bool force_signal_ = false;
  bool stop_ = false;
  platform::CancelFunc loop_cancel_;  // ends the loop's requests in flight when the cache goes
  std::thread loop_;
};

std::shared_ptr<ProviderCache> NewProviderCache(std::shared_ptr<Issuer> issuer, int cache_size, ErrorLogFunc error_log);

struct ProviderOptions {
  std::string Address;  // "http", "https" or "pipe" address of the identity provider
  idp_token::GrantType GrantType = 0;
  std::string ClientID;
  std::string ClientSecret;
  std::optional<platform::Context> Context;  // lifetime of the refresh loop
  ErrorLogFunc ErrorLog;
  bool NoRefresh = false;
  bool TLSSkipVerify = false;
  std::shared_ptr<platform::http::Transport> Transport;  // token requests go through it when set
  int CacheSize = 0;                         // 0: 64
  platform::Duration MinRefreshPeriod{};     // 0: 10 s
  platform::Duration Timeout{};              // each token request; 0: 5 s
};

platform::Result<std::shared_ptr<Provider>> NewProviderEx(ProviderOptions options);

// The OAuth2 client-credentials issuer: POST <address>/idp/token.
platform::Result<std::shared_ptr<Issuer>> NewOAuth2Issuer(std::string address, std::string client_id,
                                                          std::string client_secret,
                                                          std::shared_ptr<HttpClient> client,
                                                          platform::Duration timeout);

// The cache key of a scope list: sorted, without duplicates and empty texts, joined with ",".
std::string ScopeKey(std::vector<std::string> scopes);

}  // namespace sevrane::idp_token
