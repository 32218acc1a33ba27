// The child of the child-process tests: "args" prints its arguments as the C runtime parsed them, one a line
// (into the file CHILD_HELPER_ARGS names, when set);
// "flood N M" writes N bytes to stdout and M to stderr; "echo" copies stdin to stdout; "env" prints the
// environment; "sleep"; the last argument "exit=N" sets the exit code.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  int code = 0;
  if (argc > 1 && std::wcsncmp(argv[argc - 1], L"exit=", 5) == 0) code = _wtoi(argv[--argc] + 5);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    // To the file CHILD_HELPER_ARGS names, when set (a child of cmd under a detached start has no output).
    const wchar_t* named = _wgetenv(L"CHILD_HELPER_ARGS");
    FILE* out = named != nullptr ? _wfopen(named, L"wb") : stdout;
    for (int i = 2; i < argc && out != nullptr; ++i) std::fprintf(out, "[%ls]\n", argv[i]);
    if (out != nullptr && out != stdout) std::fclose(out);
  } else if (mode == L"flood" && argc > 3) {
    const std::string out(_wtoi(argv[2]), 'o'), err(_wtoi(argv[3]), 'e');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
  } else if (mode == L"echo") {
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) != 0;) std::fwrite(buffer, 1, n, stdout);
  } else if (mode == L"env") {
    for (wchar_t** entry = _wenviron; entry != nullptr && *entry != nullptr; ++entry) std::printf("%ls\n", *entry);
  } else if (mode == L"sleep") {
    Sleep(60000);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
