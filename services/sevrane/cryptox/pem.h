// PEM blocks: a label, optional "Key: Value" headers and a base64 body in 64-character lines.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sevrane::cryptox {

struct PemBlock {
  std::string Type;                            // the label after "BEGIN "
  std::map<std::string, std::string> Headers;  // written with "Proc-Type" first, then in key order
  std::string Bytes;                           // the decoded body
};

std::string PemEncode(const PemBlock& block);

// Finds the first well-formed block in text; rest receives the text after it. Nothing when there is none.
std::optional<PemBlock> PemDecode(std::string_view text, std::string_view* rest = nullptr);

}  // namespace sevrane::cryptox
