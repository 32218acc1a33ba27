// An element's base64 text as a readable file.
#pragma once

#include <memory>

#include "common/xml_parser.h"
#include "file/file_object.h"

namespace Serialization {

// A memory file at position 0 holding the decoding of the element's first text; null when that text is not
// valid base64 (blanks skipped, padding required).
std::shared_ptr<Common::MemoryFile> OpenBase64Text(const xml_parser::tag& element);

}  // namespace Serialization
