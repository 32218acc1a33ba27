// Values kept out of clear text: a reversible transformation under a key built into the library. This is
// obfuscation, not protection: anyone holding the library can reveal the values. The obscured form of a text is
// base64, so it can stand in packets, properties and registry values.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/text.h"

namespace Serialization {

class Obscurer {
 public:
  virtual ~Obscurer() = default;
  virtual Common::WideString ObscureText(const Common::WideString& text) = 0;
  // Every malformed input gives an empty text.
  virtual Common::WideString RevealText(const Common::WideString& obscured) = 0;
  // The output keeps the input's length.
  virtual std::vector<unsigned char> ObscureBytes(const std::vector<unsigned char>& bytes) = 0;
  virtual std::vector<unsigned char> RevealBytes(const std::vector<unsigned char>& bytes) = 0;
};

std::unique_ptr<Obscurer> CreateBlowfishObscurer();

// ObscureText of the process-wide obscurer.
void Obscure(Common::WideString& out, const Common::WideString& text);

}  // namespace Serialization
