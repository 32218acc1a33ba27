/*
 * Builds an HTTP handler that answers from files held in memory. NewHandler indexes them once into
 * a tree of paths and folders, and the handler it returns shares that tree by pointer and just
 * reads it afterwards. A request passes the empty-tree and method checks, then its path is looked
 * up as a file and after that as a folder. Handler puts the fonts under "fonts/" beside the page's
 * files and hands the joined list to NewHandler.
 */
#include "tambrel/ui/ui.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tambrel/internal/oauth/http/handlers.h"

namespace tambrel::ui {

std::span<const platform::EmbeddedFile> WebFiles();
std::span<const platform::EmbeddedFile> FontFiles();

namespace phttp = platform::http;

namespace {

std::string contentType(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"}};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "v1.2/readme" has no extension.
  // Otherwise the last dot counts: "app.min.js" gives ".js". The lookup is case-sensitive.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto it = types.find(path.substr(dot));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The files by path, and each folder's entries (sub-folders with a trailing "/").
struct tree {
  // Paths are copied into the keys, but the contents are views, so the file bytes must outlive any
  // handler using the tree.
  std::map<std::string, std::string_view, std::less<>> files;
  // Keys carry no trailing slash; the root is the empty key.
  std::map<std::string, std::set<std::string>, std::less<>> folders;

  // Paths must come without a leading slash, as the handler strips it from requests.
  // "fonts/a/b.ttf" puts "fonts/" in the root, "a/" in "fonts" and "b.ttf" in "fonts/a".
  void add(std::string path, std::string_view content) {
    std::string folder;
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string parent = folder;
      folder = path.substr(0, slash);
      folders[parent].insert(folder.substr(parent.empty() ? 0 : parent.size() + 1) + "/");
    }
    folders[folder].insert(path.substr(folder.empty() ? 0 : folder.size() + 1));
    // Moved from last, since the line above still reads path. A repeated path keeps its first
    // content.
    files.emplace(std::move(path), content);
  }
};

void serveFile(phttp::ResponseWriter& w, phttp::Request& r, std::string_view path, std::string_view content) {
  w.Header().Set("Content-Type", contentType(path));
  w.WriteHeader(200);
  if (r.method != "HEAD") (void)w.Write(content);
}

void serveListing(phttp::ResponseWriter& w, phttp::Request& r, const std::set<std::string>& entries) {
  std::string body = "<pre>\n";
  for (const auto& e : entries)
    body += "<a href=\"" + oauth::http::HTMLEscape(e) + "\">" + oauth::http::HTMLEscape(e) + "</a>\n";
  body += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  if (r.method != "HEAD") (void)w.Write(body);
}

}  // namespace

phttp::Handler NewHandler(std::shared_ptr<skelmar::Skelmar> l,
                          std::span<const platform::EmbeddedFile> files) {
  if (!l) l = skelmar::Default();
  auto t = std::make_shared<tree>();
  for (const auto& f : files) t->add(std::string(f.Path), f.Content);
  return [l, t](phttp::ResponseWriter& w, phttp::Request& r) {
    // The sign-in page is never shown inside another site's frame, nor read as another type than sent.
    w.Header().Set("X-Frame-Options", "DENY");
    w.Header().Set("Content-Security-Policy", "frame-ancestors 'none'");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    // Comes before the method check, so even a POST gets the 500 when there are no files.
    if (t->files.empty()) {
      l->ErrorContext(r.ctx, "SPA error", "error", "the page's files are not in the program");
      oauth::http::ErrorJSON(w, 500, "InternalServerError", "Internal Server Error");
      return;
    }
    if (r.method != "GET" && r.method != "HEAD") {
      w.WriteHeader(405);
      return;
    }
    std::string_view path = r.url.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    // "fonts/" is looked up as a folder only, while "fonts" is tried as a file first.
    const bool folderForm = path.empty() || path.ends_with('/');
    std::string name(path);
    if (folderForm && !name.empty()) name.pop_back();
    if (name.empty()) {
      if (auto it = t->files.find("index.html"); it != t->files.end())
        return serveFile(w, r, it->first, it->second);
    }
    if (!folderForm) {
      if (auto it = t->files.find(name); it != t->files.end()) return serveFile(w, r, it->first, it->second);
    }
    // Also reached for the root without an index.html. Names are matched as exact keys, so ".." is
    // not resolved.
    if (auto it = t->folders.find(name); it != t->folders.end()) return serveListing(w, r, it->second);
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(404);
    (void)w.Write("404 page not found\n");
  };
}

phttp::Handler Handler(std::shared_ptr<skelmar::Skelmar> l) {
  // NewHandler copies the paths, so these need to live only through the call.
  std::vector<std::string> fontPaths;
  for (const auto& f : FontFiles()) fontPaths.push_back("fonts/" + std::string(f.Path));
  std::vector<platform::EmbeddedFile> all(WebFiles().begin(), WebFiles().end());
  // A second loop, because growing fontPaths could move strings that entries already refer to.
  for (std::size_t i = 0; i < fontPaths.size(); ++i) all.push_back({fontPaths[i], FontFiles()[i].Content});
  return NewHandler(std::move(l), all);
}

}  // namespace tambrel::ui
