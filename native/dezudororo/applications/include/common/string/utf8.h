// UTF-8 text of the application library's sources (directory attributes, settings) as wide strings.
#pragma once

#include <string>

namespace AppBackup {

// Every byte of the text, embedded zeros included; invalid UTF-8 throws 0x15D0010.
std::wstring ConvertFromUtf8(const std::string& text);

}  // namespace AppBackup
