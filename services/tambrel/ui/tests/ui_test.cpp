#include "tambrel/ui/ui.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/recorder.h"

namespace tambrel::ui {
namespace {

struct Reply {
  int status;
  platform::http::Header header;
  std::string body;
};

Reply Serve(const platform::http::Handler& h, const std::string& path) {
  platform::http::ResponseRecorder w;
  platform::http::Request r;
  r.url.path = path;
  h(w, r);
  return {w.status(), w.sent_header(), w.body()};
}

TEST(Files, PathsTypesFoldersAndMisses) {
  const std::vector<platform::EmbeddedFile> files = {
      {"index.html", "<html>"}, {"js/app.js", "app()"}, {"css/a.css", "a{}"}, {"fonts/x.ttf", "TTF"}};
  auto h = NewHandler(nullptr, files);
  struct Case {
    std::string path;
    int status;
    std::string type, body;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<html>"},
      {"/js/app.js", 200, "text/javascript; charset=utf-8", "app()"},
      {"/css/a.css", 200, "text/css; charset=utf-8", "a{}"},
      {"/fonts/x.ttf", 200, "font/ttf", "TTF"},
      {"/js/", 200, "text/html; charset=utf-8", "<a href=\"app.js\">app.js</a>"},
      {"/js", 200, "text/html; charset=utf-8", "app.js"},
      {"/js/app.js/", 404, "", ""},
      {"/nothing.js", 404, "", ""},
      {"/api/tambrel/v1/swagger/index.html", 404, "", ""},
  };
  for (const auto& c : cases) {
    auto rec = Serve(h, c.path);
    EXPECT_EQ(rec.status, c.status) << c.path;
    if (!c.type.empty()) {
      EXPECT_EQ(rec.header.Get("Content-Type"), c.type) << c.path;
    }
    EXPECT_NE(rec.body.find(c.body), std::string::npos) << c.path << ": " << rec.body;
  }
  // Never framed by another site, never sniffed into another type.
  const auto page = Serve(h, "/");
  EXPECT_EQ(page.header.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header.Get("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page.header.Get("X-Content-Type-Options"), "nosniff");
}

TEST(Files, NoFilesIsTheInternalErrorReply) {
  auto rec = Serve(NewHandler(nullptr, {}), "/");
  EXPECT_EQ(rec.status, 500);
  EXPECT_NE(rec.body.find("\"InternalServerError\""), std::string::npos) << rec.body;
}

TEST(Files, TheProgramCarriesThePageAndItsFonts) {
  auto h = Handler(nullptr);
  for (const char* path :
       {"/", "/js/app.js", "/js/signin.js", "/css/reset.css", "/fonts/OpenSans-Regular.ttf",
        "/fonts/OpenSans-Semibold.ttf", "/fonts/fontawesome-webfont.ttf"})
    EXPECT_EQ(Serve(h, path).status, 200) << path;
  EXPECT_NE(Serve(h, "/").body.find("<title>LDAP</title>"), std::string::npos);
}

}  // namespace
}  // namespace tambrel::ui
