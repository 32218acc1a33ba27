// Drives the directory REST API over HTTP: curl as the outside client, and the routes placed as the
// connector program places them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/router.h"
#include "quorvane/internal/ds/http/handlers.h"

namespace quorvane::ds::http::testing {

struct Reply {
  int status = 0;
  std::string body;
};

// One request by curl; body is sent as given with content_type (none when empty).
inline Reply Curl(const std::string& method, const std::string& url, const std::string& body = {},
                  const std::string& content_type = "application/json") {
  const auto file = std::filesystem::temp_directory_path() /
                    ("ds-http-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  std::ofstream(file, std::ios::binary) << body;
  std::string cmd = "curl -s -g -X " + method + " -w '\\n%{http_code}' ";
  if (!body.empty()) {
    cmd += "--data-binary @" + file.string() + " ";
    cmd += content_type.empty() ? "-H 'Content-Type:' " : "-H 'Content-Type: " + content_type + "' ";
  }
  cmd += "'" + url + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(file);
  const auto nl = out.rfind('\n');
  if (nl == std::string::npos) return {};
  return {std::stoi(out.substr(nl + 1)), out.substr(0, nl)};
}

// The routes as the program places them, without the unit check.
inline std::shared_ptr<platform::http::Router> Routes(std::shared_ptr<skelmar::Skelmar> l,
                                                      std::shared_ptr<Service> svc) {
  auto root = std::make_shared<platform::http::Router>();
  Registration(std::move(l), std::move(svc))(*root, {});
  return root;
}

// A server of Routes on loopback whose paths lose a trailing slash first, as the program's router does.
inline platform::http::ServerConfig ServeRoutes(std::shared_ptr<platform::http::Router> router) {
  return platform::http::ServerConfig{
      .handler = [r = std::move(router)](platform::http::ResponseWriter& w, platform::http::Request& req) {
        if (req.url.path.size() > 1 && req.url.path.back() == '/') req.url.path.pop_back();
        r->ServeHTTP(w, req);
      }};
}

}  // namespace quorvane::ds::http::testing
