// The login page's files, carried in the program and served by path: "/" the page document, a folder its
// listing, any other path the file with a content type from its extension, or 404.
#pragma once

#include <memory>
#include <span>

#include "platform/embedded.h"
#include "platform/http/router.h"
#include "skelmar/skelmar.h"

namespace tambrel::ui {

// The handler over the program's files (the page and the fonts).
platform::http::Handler Handler(std::shared_ptr<skelmar::Skelmar> l);

// The handler over the given files; with none it answers every request with the internal-error reply and
// logs "SPA error".
platform::http::Handler NewHandler(std::shared_ptr<skelmar::Skelmar> l,
                                   std::span<const platform::EmbeddedFile> files);

}  // namespace tambrel::ui
