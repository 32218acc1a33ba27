// A scripted child for the tests: the upgrade tool's stand-in and the script interpreter's. It reads its script
// from the file that the environment variable SCRIPT_VARIABLE names (else from its own path + ".script") and
// records its command line, its working folder and what it read from standard input in the script's path +
// ".record". Script lines:
//   out TEXT / err TEXT   one write of TEXT to standard output / error (escapes \n \r \t \\ \xNN)
//   wait C                reads standard input until the character C (or its end)
//   drain                 reads standard input to its end
//   keep N                the file that command-line argument N names goes to the record after the input
//   exit N                the exit code (signed decimal); 0 without one
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == 't') {
      out += '\t';
    } else if (next == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

void WriteAll(DWORD which, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Reads until stop (or the end when stop is -1); gives the bytes read.
std::string ReadInput(int stop) {
  std::string read;
  for (;;) {
    char byte = 0;
    DWORD count = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) || count == 0) break;
    read += byte;
    if (byte == stop) break;
  }
  return read;
}

}  // namespace

int wmain() {
  wchar_t buffer[32768];
  std::wstring script;
  if (GetEnvironmentVariableW(SCRIPT_VARIABLE, buffer, 32768) > 0) {
    script = buffer;
  } else {
    GetModuleFileNameW(nullptr, buffer, 32768);
    script = std::wstring(buffer) + L".script";
  }
  std::ifstream in(script.c_str(), std::ios::binary);
  std::string input;
  std::string kept;
  int exit_code = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb == "out") {
      WriteAll(STD_OUTPUT_HANDLE, Unescape(argument));
    } else if (verb == "err") {
      WriteAll(STD_ERROR_HANDLE, Unescape(argument));
    } else if (verb == "wait") {
      input += ReadInput(argument.empty() ? -1 : argument[0]);
    } else if (verb == "drain") {
      input += ReadInput(-1);
    } else if (verb == "keep") {
      int count = 0;
      wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
      const int index = std::atoi(argument.c_str());
      if (arguments != nullptr && index < count) {
        std::ifstream file(arguments[index], std::ios::binary);
        kept += std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      }
      LocalFree(arguments);
    } else if (verb == "exit") {
      exit_code = std::atoi(argument.c_str());
    }
  }
  GetCurrentDirectoryW(32768, buffer);
  std::ofstream record((script + L".record").c_str(), std::ios::binary);
  record << Utf8(GetCommandLineW()) << "\n" << Utf8(buffer) << "\n" << input << kept;
  record.close();
  return exit_code;
}
