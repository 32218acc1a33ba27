// The API description page: a small self-contained page that lists the document's operations and lets a
// reader try them from the browser (no script is fetched from elsewhere).
#include <string>
#include <string_view>

#include "sevrane/lifecycle/lifecycle.h"

namespace sevrane::lifecycle {

namespace {

constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>@TITLE@</title>
<style>body{font-family:sans-serif;margin:2em}details{margin:.4em 0}code{background:#eee;padding:0 .3em}
textarea{width:40em;height:5em}pre{background:#f6f6f6;padding:.5em}</style></head>
<body><h1>@TITLE@</h1><p>Description: <a id="doc"></a></p>
<p>Authorization: <input id="auth" size="60" placeholder="Bearer ..."></p><div id="ops"></div>
<script>
const docURL = "@DOC_URL@";
const a = document.getElementById("doc"); a.href = docURL; a.textContent = docURL;
fetch(docURL).then(r => r.json()).then(doc => {
  const ops = document.getElementById("ops");
  for (const [path, item] of Object.entries(doc.paths)) for (const [method, op] of Object.entries(item)) {
    const d = document.createElement("details");
    const s = document.createElement("summary");
    s.innerHTML = "<code></code> <code></code> ";
    s.children[0].textContent = method.toUpperCase(); s.children[1].textContent = path;
    s.append(op.summary || "");
    const target = document.createElement("input"); target.size = 60; target.value = path;
    const body = document.createElement("textarea"); body.placeholder = "JSON body";
    const send = document.createElement("button"); send.textContent = "Send";
    const out = document.createElement("pre");
    send.onclick = () => {
      const init = {method: method.toUpperCase(), headers: {}};
      const auth = document.getElementById("auth").value; if (auth) init.headers.Authorization = auth;
      if (body.value) { init.body = body.value; init.headers["Content-Type"] = "application/json"; }
      fetch(target.value, init).then(async r => { out.textContent = r.status + " " + r.statusText + "\n" + await r.text(); })
        .catch(e => { out.textContent = String(e); });
    };
    d.append(s, target, document.createElement("br"), body, document.createElement("br"), send, out);
    ops.append(d);
  }
});
</script></body></html>
)";

void replaceAll(std::string& text, std::string_view mark, std::string_view with) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
    text.replace(at, mark.size(), with);
}

}  // namespace

std::string APIDescriptionPage(std::string_view title, std::string_view doc_url) {
  std::string page(kPage);
  // Both texts are the program's own (a fixed title, a fixed text and a port number): no escaping needed.
  replaceAll(page, "@TITLE@", title);
  replaceAll(page, "@DOC_URL@", doc_url);
  return page;
}

void AddAPIDescription(platform::http::Router& router, std::string_view folder, std::string_view title,
                       std::string_view doc_url, std::string document) {
  router.Get(std::string(folder) + "*", [page = APIDescriptionPage(title, doc_url),
                                         doc = std::move(document)](platform::http::ResponseWriter& w,
                                                                    platform::http::Request& r) {
    const bool isDoc = r.url.path.ends_with("/doc.json");
    w.Header().Set("Content-Type", isDoc ? "application/json; charset=utf-8" : "text/html; charset=utf-8");
    w.WriteHeader(200);
    (void)w.Write(isDoc ? doc : page);
  });
}

}  // namespace sevrane::lifecycle
