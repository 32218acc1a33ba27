// A scripted registration tool, run as golvane.exe from its own folder (the working folder of every run).
// Each run is keyed by the value of "-s" ("check_<address>" for "-o check"): it appends its arguments to
// calls_<key>.txt (one run a line, arguments separated by U+001F, UTF-8) and replays the next line of
// script_<key>.txt, "<exit code>\t<output>", repeating the last line once the script is used up (exit 0 and
// no output without a script). Output goes to standard output unchanged, with no line break added.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring ValueAfter(int argc, wchar_t** argv, const wchar_t* option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == option) return argv[i + 1];
  }
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring key = ValueAfter(argc, argv, L"-s");
  if (ValueAfter(argc, argv, L"-o") == L"check") key = L"check_" + ValueAfter(argc, argv, L"-a");

  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\x1f';
    line += Utf8(argv[i]);
  }
  std::size_t run = 0;
  {
    std::ifstream calls(std::filesystem::path(L"calls_" + key + L".txt"), std::ios::binary);
    std::string previous;
    while (std::getline(calls, previous)) ++run;
  }
  std::ofstream(std::filesystem::path(L"calls_" + key + L".txt"), std::ios::binary | std::ios::app)
      << line << '\n';

  std::vector<std::string> script;
  std::ifstream in(std::filesystem::path(L"script_" + key + L".txt"), std::ios::binary);
  for (std::string entry; std::getline(in, entry);) {
    if (!entry.empty() && entry.back() == '\r') entry.pop_back();
    script.push_back(entry);
  }
  if (script.empty()) return 0;
  const std::string& entry = script[run < script.size() ? run : script.size() - 1];
  const std::size_t tab = entry.find('\t');
  const std::string output = tab == std::string::npos ? std::string() : entry.substr(tab + 1);
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  return std::atoi(entry.substr(0, tab).c_str());
}
