/*
 * Writes PEM blocks and finds them again inside longer text. Decoding looks for a BEGIN marker at
 * the start of a line and hands each candidate to DecodeAt, which takes lines off its own view of
 * the text until the matching END line. A malformed candidate is skipped and the search goes on
 * behind it.
 */
#include "sevrane/cryptox/pem.h"

#include <vector>

#include "sevrane/cryptox/base64.h"

namespace sevrane::cryptox {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view TrimSpace(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the next line (without its end of line).
std::string_view NextLine(std::string_view& s) {
  const auto nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  s = nl == std::string_view::npos ? std::string_view{} : s.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Decodes one block starting at a BEGIN line; nothing when the block is malformed.
std::optional<PemBlock> DecodeAt(std::string_view s, std::string_view* rest) {
  std::string_view line = NextLine(s);
  line = TrimSpace(line);
  // The size test keeps the label's length below from going under zero; an empty label is
  // accepted.
  if (!line.starts_with(kBegin) || !line.ends_with(kDashes) || line.size() < kBegin.size() + kDashes.size()) {
    return std::nullopt;
  }
  PemBlock block;
  block.Type = std::string(line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size()));
  // Headers run up to the first line without a colon (a blank line ends them).
  std::string_view body = s;
  for (;;) {
    // Reads ahead on a copy, so that the line without a colon stays in body as base64. Only the
    // first colon splits, and a repeated key keeps its last value.
    std::string_view probe = body;
    std::string_view h = NextLine(probe);
    const auto colon = h.find(':');
    if (colon == std::string_view::npos) break;
    block.Headers[std::string(TrimSpace(h.substr(0, colon)))] = std::string(TrimSpace(h.substr(colon + 1)));
    body = probe;
  }
  if (!block.Headers.empty()) {
    std::string_view probe = body;
    if (TrimSpace(NextLine(probe)).empty()) body = probe;
  }
  const std::string end = std::string(kEnd) + block.Type + std::string(kDashes);
  std::string b64;
  for (;;) {
    if (body.empty()) return std::nullopt;
    std::string_view l = TrimSpace(NextLine(body));
    if (l == end) break;
    // An END line with another label refuses the whole block.
    if (l.starts_with(kEnd)) return std::nullopt;
    b64.append(l);
  }
  auto bytes = Base64Decode(b64);
  if (!bytes) return std::nullopt;
  block.Bytes = std::move(*bytes);
  if (rest != nullptr) *rest = body;
  return block;
}

}  // namespace

std::string PemEncode(const PemBlock& block) {
  std::string out = std::string(kBegin) + block.Type + std::string(kDashes) + "\n";
  if (!block.Headers.empty()) {
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    // Key order alone would put "DEK-Info" before "Proc-Type".
    if (auto it = block.Headers.find("Proc-Type"); it != block.Headers.end()) headers.emplace_back(it->first, it->second);
    for (const auto& [k, v] : block.Headers) {
      if (k != "Proc-Type") headers.emplace_back(k, v);
    }
    for (const auto& [k, v] : headers) {
      out.append(k).append(": ").append(v).append("\n");
    }
    out += "\n";
  }
  const std::string b64 = Base64Encode(block.Bytes);
  // 100 bytes make 136 characters, so lines of 64, 64 and 8; an empty body writes no line.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64).append("\n");
  }
  out += std::string(kEnd) + block.Type + std::string(kDashes) + "\n";
  return out;
}

std::optional<PemBlock> PemDecode(std::string_view text, std::string_view* rest) {
  // Going on from at + 1 rather than past the failed block still finds a good block that begins
  // inside a broken one.
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    if (auto block = DecodeAt(text.substr(at), rest)) return block;
  }
  // Emptied so that a loop feeding rest back in comes to an end.
  if (rest != nullptr) *rest = {};
  return std::nullopt;
}

}  // namespace sevrane::cryptox
