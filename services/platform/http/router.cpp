#include "platform/http/router.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include <set>
#include <span>
#include <stdexcept>
#include <variant>

#include "platform/format.h"

namespace platform::http {

namespace {

struct Segment {
  enum Kind { kLiteral, kParam, kRest } kind = kLiteral;
  std::string text;               // the literal, or the parameter's name
  std::shared_ptr<const RE2> re;  // a parameter's pattern, when it has one
};

// A pattern such as "/units/{name}/files/*", one entry a path segment.
struct Pattern {
  std::vector<Segment> segments;
  std::string text;
};

// f(segment) for each segment of path, the leading '/' dropped.
template <class F>
void ForEachSegment(std::string_view path, F f) {
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    f(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  ForEachSegment(path, [&](std::string_view seg) { out.push_back(seg); });
  return out;
}

Pattern ParsePattern(std::string_view text, bool prefix) {
  if (!text.starts_with('/'))
    throw std::invalid_argument(Sprintf("router: pattern %q must begin with '/'", text));
  Pattern p;
  p.text = std::string(text);
  if (prefix) {
    while (p.text.size() > 1 && p.text.back() == '/') p.text.pop_back();
    if (p.text == "/") return p;  // a mount at the root takes every path
  }
  const auto parts = SplitPath(p.text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    Segment s;
    if (part == "*") {
      if (prefix || i + 1 != parts.size()) {
        throw std::invalid_argument(Sprintf("router: '*' must end pattern %q", text));
      }
      s.kind = Segment::kRest;
      s.text = "*";
    } else if (part.starts_with('{')) {
      if (!part.ends_with('}') || part.size() < 3)
        throw std::invalid_argument(Sprintf("router: bad parameter in %q", text));
      const std::string_view inner = part.substr(1, part.size() - 2);
      const auto colon = inner.find(':');
      s.kind = Segment::kParam;
      s.text = std::string(inner.substr(0, colon));
      if (s.text.empty()) throw std::invalid_argument(Sprintf("router: unnamed parameter in %q", text));
      if (colon != std::string_view::npos) {
        auto re = std::make_shared<RE2>(std::string(inner.substr(colon + 1)), RE2::Quiet);
        if (!re->ok()) {
          throw std::invalid_argument(Sprintf("router: parameter pattern in %q: %s", text, re->error()));
        }
        s.re = std::move(re);
      }
    } else {
      if (part.find_first_of("{}") != std::string_view::npos) {
        throw std::invalid_argument(Sprintf("router: a parameter must fill its segment in %q", text));
      }
      auto decoded = PathUnescape(part);
      if (!decoded) throw std::invalid_argument(Sprintf("router: bad escape in %q", text));
      s.text = std::move(*decoded);
    }
    p.segments.push_back(std::move(s));
  }
  return p;
}

using Params = std::vector<std::pair<std::string, std::string>>;
using Path = std::vector<std::string>;  // decoded segments

// The request path's segments, decoded and as sent; both have the same segments.
struct Paths {
  Path decoded;
  Path encoded;
};

// Matches the pattern's segments against the start of the path; returns how many path segments it took.
// Literals are compared with the decoded segments; parameters are read from the encoded ones when asked.
std::optional<std::size_t> MatchSegments(const Pattern& p, const Paths& paths, bool encoded, std::size_t from,
                                         bool whole, Params& params) {
  const Path& path = paths.decoded;
  const Path& values = encoded ? paths.encoded : paths.decoded;
  const std::size_t mark = params.size();
  std::size_t i = from;
  for (const auto& s : p.segments) {
    if (s.kind == Segment::kRest) {
      std::string rest;
      for (std::size_t j = i; j < values.size(); ++j) {
        if (j > i) rest.push_back('/');
        rest.append(values[j]);
      }
      params.emplace_back("*", std::move(rest));
      return path.size() - from;
    }
    if (i >= path.size()) break;
    const std::string& seg = path[i];
    if (s.kind == Segment::kLiteral) {
      if (seg != s.text) break;
    } else {
      const std::string& value = values[i];
      if (value.empty() || (s.re && !RE2::FullMatch(value, *s.re))) break;
      params.emplace_back(s.text, value);
    }
    ++i;
    if (&s == &p.segments.back() && (!whole || i == path.size())) return i - from;
  }
  if (p.segments.empty()) return 0;  // the root mount
  params.resize(mark);
  return std::nullopt;
}

}  // namespace

struct Router::Scope {
  std::shared_ptr<Scope> parent;
  std::vector<Middleware> middleware;
};

namespace {

// A route's handler wrapped in the middleware of the scopes it is reached through, made on its first request
// for each chain of scopes (a table mounted twice is reached through two) and again once middleware is added.
class Chains {
 public:
  using Link = std::pair<const Router::Scope*, std::size_t>;
  using Key = std::vector<Link>;

  // key: each scope with its number of middleware, outermost first; looked up without a copy of its own.
  std::shared_ptr<const Handler> Get(std::span<const Link> key, const std::function<Handler()>& build) {
    {
      std::lock_guard lock(mu_);
      for (const auto& [k, h] : built_)
        if (std::ranges::equal(k, key)) return h;
    }
    auto made = std::make_shared<const Handler>(build());
    std::lock_guard lock(mu_);
    std::erase_if(built_, [&](const auto& b) { return SameScopes(b.first, key); });
    built_.emplace_back(Key(key.begin(), key.end()), made);
    return made;
  }

 private:
  static bool SameScopes(std::span<const Link> a, std::span<const Link> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first; });
  }

  std::mutex mu_;
  std::vector<std::pair<Key, std::shared_ptr<const Handler>>> built_;
};

}  // namespace

struct Router::Table {
  struct Route {
    std::string method;
    Pattern pattern;
    Handler handler;
    std::shared_ptr<Scope> scope;
    std::shared_ptr<Chains> chains = std::make_shared<Chains>();
  };
  struct Mount {
    Pattern prefix;
    std::shared_ptr<Router> sub;  // kept alive for its groups
    std::shared_ptr<Table> table;
    std::shared_ptr<Scope> scope;
  };
  std::vector<std::variant<Route, Mount>> entries;
  bool encoded_path = false;
  Handler not_found;
  Handler method_not_allowed;
};

namespace {

// Scopes a route is usually reached through at most (the root, a group or two, a mount's).
constexpr std::size_t kUsualScopes = 8;

// What a search of the route tables found.
struct Found {
  const Router::Table::Route* route = nullptr;
  const Handler* handler = nullptr;
  std::vector<const Router::Scope*> scopes;  // outermost first
  Params params;
  std::string pattern;
  std::set<std::string> allowed;  // methods of routes whose pattern matched
  const Handler* not_found = nullptr;
  const Handler* method_not_allowed = nullptr;
};

void ScopeChain(const Router::Scope* s, std::vector<const Router::Scope*>& out) {
  const std::size_t at = out.size();
  for (; s != nullptr; s = s->parent.get()) out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), s);
}

bool Search(const Router::Table& t, const Paths& paths, std::size_t from, std::string_view method,
            const std::string& prefix, Found& f) {
  if (t.not_found) f.not_found = &t.not_found;
  if (t.method_not_allowed) f.method_not_allowed = &t.method_not_allowed;
  for (const auto& entry : t.entries) {
    if (const auto* route = std::get_if<Router::Table::Route>(&entry)) {
      const std::size_t mark = f.params.size();
      if (!MatchSegments(route->pattern, paths, t.encoded_path, from, true, f.params)) continue;
      if (route->method != "*" && route->method != method) {
        f.allowed.insert(route->method);
        f.params.resize(mark);
        continue;
      }
      f.route = route;
      f.handler = &route->handler;
      ScopeChain(route->scope.get(), f.scopes);
      f.pattern = prefix + route->pattern.text;
      return true;
    }
    const auto& mount = std::get<Router::Table::Mount>(entry);
    const std::size_t mark = f.params.size();
    auto taken = MatchSegments(mount.prefix, paths, t.encoded_path, from, false, f.params);
    if (!taken) continue;
    const std::size_t scopes_mark = f.scopes.size();
    ScopeChain(mount.scope.get(), f.scopes);
    Paths rest;
    const Paths* sub_paths = &paths;
    std::size_t sub_from = from + *taken;
    if (sub_from >= paths.decoded.size()) {
      // "/api" reaches the sub-router as "/".
      rest = {{""}, {""}};
      sub_paths = &rest;
      sub_from = 0;
    }
    const std::string sub_prefix = prefix + (mount.prefix.text == "/" ? "" : mount.prefix.text);
    // A sub-router's own 404 and 405 answers speak for the paths under it that nothing matches.
    if (Search(*mount.table, *sub_paths, sub_from, method, sub_prefix, f)) return true;
    f.scopes.resize(scopes_mark);
    f.params.resize(mark);
  }
  return false;
}

void ListRoutes(const Router::Table& t, const std::string& prefix, std::vector<RouteInfo>& out) {
  for (const auto& entry : t.entries) {
    if (const auto* route = std::get_if<Router::Table::Route>(&entry)) {
      out.push_back({route->method, prefix + route->pattern.text});
      continue;
    }
    const auto& mount = std::get<Router::Table::Mount>(entry);
    ListRoutes(*mount.table, prefix + (mount.prefix.text == "/" ? "" : mount.prefix.text), out);
  }
}

}  // namespace

void DefaultNotFound(ResponseWriter& w, Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  (void)w.Write("404 page not found\n");
}

void DefaultMethodNotAllowed(ResponseWriter& w, Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(405);
  (void)w.Write("405 method not allowed\n");
}

Router::Router() : table_(std::make_shared<Table>()), scope_(std::make_shared<Scope>()) {}
Router::Router(std::shared_ptr<Table> table, std::shared_ptr<Scope> scope)
    : table_(std::move(table)), scope_(std::move(scope)) {}
Router::~Router() = default;

void Router::Use(Middleware mw) {
  scope_->middleware.push_back(std::move(mw));
}

void Router::Handle(std::string_view method, std::string_view pattern, Handler h) {
  if (method.empty()) throw std::invalid_argument("router: empty method");
  table_->entries.emplace_back(
      Table::Route{std::string(method), ParsePattern(pattern, false), std::move(h), scope_});
}

Router& Router::Group(const std::function<void(Router&)>& fn) {
  Router& g = With({});
  if (fn) fn(g);
  return g;
}

Router& Router::With(std::vector<Middleware> mws) {
  auto scope = std::make_shared<Scope>(Scope{scope_, std::move(mws)});
  groups_.push_back(std::unique_ptr<Router>(new Router(table_, std::move(scope))));
  return *groups_.back();
}

Router& Router::Route(std::string_view prefix, const std::function<void(Router&)>& fn) {
  auto sub = std::make_shared<Router>();
  if (fn) fn(*sub);
  Mount(prefix, sub);
  return *sub;
}

void Router::Mount(std::string_view prefix, std::shared_ptr<Router> sub) {
  if (!sub) throw std::invalid_argument("router: mount of no router");
  auto table = sub->table_;
  table_->entries.emplace_back(Table::Mount{ParsePattern(prefix.empty() ? "/" : prefix, true), std::move(sub),
                                            std::move(table), scope_});
}

void Router::UseEncodedPath() {
  table_->encoded_path = true;
}

void Router::NotFound(Handler h) {
  table_->not_found = std::move(h);
}
void Router::MethodNotAllowed(Handler h) {
  table_->method_not_allowed = std::move(h);
}

std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> out;
  ListRoutes(*table_, "", out);
  return out;
}

void Router::ServeHTTP(ResponseWriter& w, Request& r) {
  Paths paths;
  const std::string escaped = r.url.EscapedPath();
  // Room for every segment at once.
  const std::size_t segments = static_cast<std::size_t>(std::ranges::count(escaped, '/')) + 1;
  paths.decoded.reserve(segments);
  paths.encoded.reserve(segments);
  ForEachSegment(escaped, [&](std::string_view seg) {
    auto decoded =
        seg.find('%') == std::string_view::npos ? Result<std::string>(std::string(seg)) : PathUnescape(seg);
    paths.decoded.push_back(decoded ? std::move(*decoded) : std::string(seg));
    paths.encoded.emplace_back(seg);
  });
  Found f;
  f.scopes.reserve(kUsualScopes);
  if (!Search(*table_, paths, 0, r.method, "", f)) {
    if (!f.allowed.empty()) {
      std::string allow;
      for (const auto& m : f.allowed) allow += (allow.empty() ? "" : ", ") + m;
      w.Header().Set("Allow", allow);
      return f.method_not_allowed != nullptr ? (*f.method_not_allowed)(w, r) : DefaultMethodNotAllowed(w, r);
    }
    return f.not_found != nullptr ? (*f.not_found)(w, r) : DefaultNotFound(w, r);
  }
  // A route context made by an outer layer is filled in place, so that it sees the pattern afterwards.
  if (const auto* outer = r.ctx.Value(kRouteContext); outer != nullptr && *outer) {
    (*outer)->params = std::move(f.params);
    (*outer)->pattern = std::move(f.pattern);
  } else {
    r.ctx =
        WithValue(r.ctx, kRouteContext,
                  std::make_shared<RouteContext>(RouteContext{std::move(f.params), std::move(f.pattern)}));
  }
  const bool wrapped =
      std::any_of(f.scopes.begin(), f.scopes.end(), [](const Scope* s) { return !s->middleware.empty(); });
  if (!wrapped) return (*f.handler)(w, r);
  // The chain's key on the stack for the usual depth of scopes.
  std::array<Chains::Link, kUsualScopes> links;
  Chains::Key more;
  std::span<Chains::Link> key(links.data(), f.scopes.size());
  if (f.scopes.size() > links.size()) {
    more.resize(f.scopes.size());
    key = more;
  }
  for (std::size_t i = 0; i < f.scopes.size(); ++i) key[i] = {f.scopes[i], f.scopes[i]->middleware.size()};
  const auto h = f.route->chains->Get(key, [&] {
    Handler wrapped = *f.handler;
    for (auto s = f.scopes.rbegin(); s != f.scopes.rend(); ++s) {
      for (auto mw = (*s)->middleware.rbegin(); mw != (*s)->middleware.rend(); ++mw)
        wrapped = (*mw)(std::move(wrapped));
    }
    return wrapped;
  });
  (*h)(w, r);
}

Handler Router::AsHandler() {
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

std::string URLParam(const Request& r, std::string_view name) {
  const auto* rc = r.ctx.Value(kRouteContext);
  if (rc == nullptr || !*rc) return {};
  for (const auto& [k, v] : (*rc)->params) {
    if (k == name) return v;
  }
  return {};
}

std::shared_ptr<Router> NewGroup(const std::vector<Middleware>& checks) {
  auto group = std::make_shared<Router>();
  for (const auto& mw : checks) group->Use(mw);
  return group;
}

std::string RoutePattern(const Context& ctx) {
  const auto* rc = ctx.Value(kRouteContext);
  return rc != nullptr && *rc ? (*rc)->pattern : std::string();
}

}  // namespace platform::http
