// The request middleware through which every REST operation of the credentials store is registered: per
// request it makes the tracing context, authenticates the caller from the bearer token (with the generic
// roles rewritten into the store's access namespace), builds the REST request and context, runs the handler
// under a stopwatch (log lines "Request received" / "Request processed" / "Request error" and the summary
// "incoming_http_request_duration_seconds"), and writes the response with "Cache-Control: no-cache",
// "Pragma: no-cache" and, with a node identifier, "X-Served-By".
//
//   auto mw = server::NewMiddleware(parser, "credentials_store", nodeID, metrics, logger);  // parser may be
//   none router->Post(base + "/v3" + create->Href, mw->WrapREST(create, createHandler, "v3"));
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/http/rest/resource.h"
#include "keshlin/internal/http/rest/response.h"
#include "platform/http/server.h"
#include "sevrane/idp_token/parser.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::http::server {

class Middleware {
 public:
  virtual ~Middleware() = default;
  // The handler of one REST link in one API version ("v1", "v2", "v3").
  virtual platform::http::Handler WrapREST(std::shared_ptr<const rest::Link> link, rest::HandlerFunc handler,
                                           std::string version) const = 0;
};

// tokenParser none: requests are not authenticated. metricsFactory none: no summary. The summary's labels
// are status, error, method, route and req_keys; req_keys counts only the query names the API's routes
// read, so callers cannot grow it without bound.
std::shared_ptr<Middleware> NewMiddleware(std::shared_ptr<sevrane::idp_token::Parser> tokenParser,
                                          const std::string& serviceName, const std::string& nodeID,
                                          std::shared_ptr<sevrane::metrics::MetricsFactory> metricsFactory,
                                          std::shared_ptr<skelmar::Skelmar> logger);

// The policies of the namespace "generic" whose role the access model maps ("readwrite", "readonly")
// become policies of the store's access namespace with the mapped role and no allow or deny lists; the
// others stay as they are.
std::vector<sevrane::scopes::AccessPolicy> RewriteGenericRoles(
    std::vector<sevrane::scopes::AccessPolicy> policies);

}  // namespace keshlin::http::server
