#include "platform/http/rest/rest.h"

#include <algorithm>
#include <cctype>

namespace platform::http::rest {

bool IsUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string EscapeHTML(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + 1);
  for (char c : compact) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string EncodeJSON(std::string_view compact) {
  std::string out = EscapeHTML(compact);
  out += '\n';
  return out;
}

Result<void> WriteText(ResponseWriter& w, int status, std::string_view text) {
  w.WriteHeader(status);
  PLATFORM_TRY(w.Write(text));
  return {};
}

Result<void> WriteJSON(ResponseWriter& w, int status, std::string_view compact) {
  return WriteText(w, status, EncodeJSON(compact));
}

std::string FirstQueryValue(const Request& r, std::string_view name) {
  auto query = r.url.Query();
  auto it = query.find(std::string(name));
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

Handler MediaTypeOnly(std::string media, Handler next) {
  return [media = std::move(media), next = std::move(next)](ResponseWriter& w, Request& r) {
    const bool has_body = r.content_length > 0 || r.content_length < 0;
    if (has_body) {
      std::string type = r.header.Get("Content-Type");
      type = type.substr(0, type.find(';'));
      const auto not_space = [](unsigned char c) { return !std::isspace(c); };
      type.erase(type.begin(), std::find_if(type.begin(), type.end(), not_space));
      type.erase(std::find_if(type.rbegin(), type.rend(), not_space).base(), type.end());
      std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
      if (type != media) return w.WriteHeader(415);
    }
    next(w, r);
  };
}

Handler JSONOnly(Handler next) {
  return MediaTypeOnly("application/json", std::move(next));
}

bool BodyTooLarge(ResponseWriter& w, const Error& err) {
  if (!Is(err, ErrBodyTooLarge)) return false;
  w.WriteHeader(413);
  return true;
}

const KindStatus* StatusOf(const Error& err, std::span<const KindStatus> table) {
  for (const auto& row : table) {
    if (Is(err, *row.kind)) return &row;
  }
  return nullptr;
}

}  // namespace platform::http::rest
