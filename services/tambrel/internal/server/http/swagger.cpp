// The API description: the document carried in the program (api/openapi) and the page that shows it.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "platform/embedded.h"
#include "tambrel/internal/server/http/server.h"

namespace tambrel::server::http {

std::span<const platform::EmbeddedFile> OpenAPIFiles();

const char* SwaggerDocument() {
  static const std::string doc = [] {
    const auto files = OpenAPIFiles();
    auto it =
        std::find_if(files.begin(), files.end(), [](const auto& f) { return f.Path == "swagger.json"; });
    return it == files.end() ? std::string("{}") : std::string(it->Content);
  }();
  return doc.c_str();
}

}  // namespace tambrel::server::http
