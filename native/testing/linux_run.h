// Test helper: Linux programs started from a Wine test through the Z: drive, for independent readers of what
// the test wrote (xmllint over a packet) and for what only Linux can do (a symbolic link, a Linux peer). A Linux
// program's output reaches neither a Wine pipe nor, by its end, a wait: it goes into a file renamed into place
// when complete, which the helper waits for (15 s at most).
//
//   const auto values = native_testing::XmllintValues("/tmp/packet.xml", {"string(/XML_SERIALIZER/a)"});
//   native_testing::StartLinux(L"Z:\\usr\\bin\\python3 peer.py");  // runs on; watch for what it writes
#pragma once

#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace native_testing {

// Starts a Linux program (CreateProcess quoting rules); false when Wine refused to. Wine runs a program that is
// no Windows image outside its process tree and reports success without filling in the process information:
// the handles it hands back are whatever lay on its stack, often live handles of this process (the key Wine
// keeps open for HKEY_LOCAL_MACHINE, say). So they are neither waited for nor closed.
inline bool StartLinux(std::wstring command_line) {
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION not_filled{};
  return CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                        &not_filled) != FALSE;
}

// The standard output of a shell command, trailing line feeds cut; "not started" when no shell could start.
inline std::string RunLinux(const std::string& command) {
  const std::string out = "/tmp/native_linux_out_" + std::to_string(GetCurrentProcessId()) + "_" +
                          std::to_string(GetCurrentThreadId());
  const std::string line = "Z:\\bin\\sh -c \"" + command + " > " + out + ".part; mv " + out + ".part " + out + "\"";
  std::wstring wide(line.size(), L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()),
                                                           wide.data(), static_cast<int>(wide.size()))));
  if (!StartLinux(std::move(wide))) return "not started";
  for (int i = 0; i < 300 && GetFileAttributesA(("Z:" + out).c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  std::ifstream file("Z:" + out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();
  DeleteFileA(("Z:" + out).c_str());
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

// The Linux path of a Wine path; empty when Wine cannot tell it.
inline std::string UnixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return {};
  char* unix_path = to_unix(path.c_str());
  std::string result = unix_path != nullptr ? unix_path : "";
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

// path in single quotes for the shell.
inline std::string ShellQuoted(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A Linux symbolic link at link to target (Wine paths), which Wine lists as a reparse point; false when it is
// not there afterwards.
inline bool MakeLinuxLink(const std::wstring& target, const std::wstring& link) {
  const std::string from = UnixPath(target);
  const std::string to = UnixPath(link);
  if (from.empty() || to.empty()) return false;
  RunLinux("ln -s " + ShellQuoted(from) + " " + ShellQuoted(to));
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes the link itself (Wine's calls would reach its target).
inline void RemoveLinuxLink(const std::wstring& link) {
  const std::string path = UnixPath(link);
  if (!path.empty()) RunLinux("rm -f " + ShellQuoted(path));
}

// The value of each XPath expression (no single quotes in them) over the file, one xmllint run each in one
// shell; a value is one line.
inline std::vector<std::string> XmllintValues(const std::string& unix_path, const std::vector<std::string>& expressions) {
  const std::string script = unix_path + ".xpath.sh";
  {
    std::ofstream file("Z:" + script, std::ios::binary);
    for (const std::string& expression : expressions) {
      file << "printf '%s\\n' \"$(xmllint --xpath '" << expression << "' " << unix_path << " 2>&1)\"\n";
    }
  }
  std::istringstream output(RunLinux("sh " + script));
  DeleteFileA(("Z:" + script).c_str());
  std::vector<std::string> values;
  for (std::string value; std::getline(output, value);) values.push_back(value);
  values.resize(expressions.size());
  return values;
}

}  // namespace native_testing
