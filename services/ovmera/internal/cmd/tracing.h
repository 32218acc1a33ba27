// The agent core's request tracing: the tracing root built from the `tolvik` section of its configuration
// file, and the middleware that gives every local API request a server span from it.
//
//   auto tracing = PLATFORM_TRY(cmd::NewTracing(flags.Tolvik));  // installs the process-wide tracer
//   auto middleware = cmd::TracingMiddleware(*tracing);            // router middleware and the server's trc
//
// The agent core's file keeps its own shape of the observability section; ToTolvikSection is the one place
// that turns it into the observability library's section.
#pragma once

#include <memory>

#include "ovmera/internal/cmd/config.h"
#include "platform/error.h"
#include "platform/http/router.h"
#include "tolvik/config/config.h"
#include "tolvik/tolvik.h"

namespace ovmera::cmd {

// The library's section with every key the agent core's file has; a fresh deployment instance id.
tolvik::config::Config ToTolvikSection(const TolvikConfig& section);

// The error-reporting service's tracer when sentry.enable_tracing is set, else exported spans when
// observability.tracing.enabled is set (the tracer provider and propagator installed process-wide), else a
// tracer that records nothing; the header black list lower-cased. The exporters' errors come back unchanged.
platform::Result<std::shared_ptr<tolvik::Tracing>> NewTracing(const TolvikConfig& section);

// A server span per request, named "METHOD /path" and renamed "METHOD /route" once a route has matched.
platform::http::Middleware TracingMiddleware(const tolvik::Tracing& tracing);

}  // namespace ovmera::cmd
