// A request as the credentials routes read it: the first line is the target (path and query), matched by a
// router in encoded-path mode against an ID pattern; the rest is the body. The route's handler reads every
// parameter, decodes the ID variable and parses the body as a record and as JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "keshlin/internal/http/rest/request.h"
#include "keshlin/internal/http/rest/response.h"
#include "platform/http/recorder.h"
#include "platform/http/router.h"

namespace {

struct Body {
  std::string ID;
  std::vector<std::string> Items;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("id", &Body::ID), platform::Field("items", &Body::Items));
  }
};

platform::http::Router& Routes() {
  static platform::http::Router* router = [] {
    auto* r = new platform::http::Router();
    r->UseEncodedPath();
    const platform::http::Handler read = [](platform::http::ResponseWriter& w, platform::http::Request& req) {
      keshlin::rest::Request rr = keshlin::rest::NewRequest(req, nullptr);
      for (const auto& [name, values] : rr.Params()) {
        if (rr.Param(name).empty() && !values.empty() && !values.front().empty() && !rr.Vars.contains(name) &&
            !rr.Headers.Has(name)) {
          std::abort();  // a query value that Param does not find
        }
      }
      (void)platform::http::PathUnescape(rr.Param("id"));
      Body body;
      keshlin::rest::ResponseFactory factory(w);
      if (auto err = rr.ParseBody(body)) {
        if (err->StatusCode() != 400) std::abort();
        (void)factory.New(*err)->Write();
        return;
      }
      (void)factory.New(body)->Write();
    };
    r->Post(R"(/c/{id:(?:[0-9a-zA-Z\-_\.\$%]+)(?:@(?:[0-9a-zA-Z\-_!]+)?)?}/x)", read);
    r->Post("/c", read);
    return r;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto eol = input.find('\n');
  const std::string target = input.substr(0, eol);
  auto req = platform::http::NewRequest(platform::Context::Background(), "POST",
                                        "http://h" + (target.starts_with('/') ? target : "/" + target),
                                        eol == std::string::npos ? "" : input.substr(eol + 1));
  if (!req) return 0;
  platform::http::ResponseRecorder w;
  Routes().ServeHTTP(w, *req);
  return 0;
}
