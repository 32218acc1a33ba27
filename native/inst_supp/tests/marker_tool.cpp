// Writes markers for the Linux readers of their payloads: the error marker of a two-record error and the
// interaction marker of a question with flags -1, each as one UTF-8 line in its own file of the folder.
//
//   inst_supp_marker_tool FOLDER      (FOLDER\error.txt, FOLDER\interaction.txt)
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "inst_supp/msi_supp/serialized_object.h"

namespace {

bool WriteLine(const std::wstring& path, const std::wstring& text) {
  std::string utf8;
  if (!Common::EncodeUtf8(utf8, text.c_str())) return false;
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size() && std::fputc('\n', file) != EOF;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inst_supp_marker_tool FOLDER\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  Common::Error error = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450006, "Failed to set property 'X'.");
  Common::Error::SetCause(error, Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450001, "the cause"));
  const bool written =
      WriteLine(folder + L"\\error.txt", msi_supp::MakeErrorMarker(error)) &&
      WriteLine(folder + L"\\interaction.txt",
                msi_supp::MakeInteractionMarker({L"Заголовок", L"Go on? <yes> & no", -1}));
  return written ? 0 : 1;
}
