#include "golvane/output.h"

#include <json/json.h>

#include <iostream>
#include <memory>

int ExitCodeForStatus(std::uint32_t status) {
  if (status < 300) return 0;
  switch (status) {
    case 401:
    case 403:
      return 4;
    case 409:
      return 7;
    case 500:
    case 502:
    case 503:
    case 504:
      return 5;
    default:
      return 3;
  }
}

int PrintResult(const RegistrationResult& result, bool raw) {
  const auto status = static_cast<std::uint32_t>(result.status);
  std::ostream& out = std::cout;
  if (raw) {
    out << status << ';';
    out.write(result.body.data(), static_cast<std::streamsize>(result.body.size()));
    out << std::endl;
    return ExitCodeForStatus(status);
  }
  out << (status >= 300 ? "Failed.\n" : "Success.\n");
  if (status != 0) out << status << '\n';
  bool laid_out = false;
  if (!result.body.empty()) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    const char* begin = result.body.data();
    if (reader->parse(begin, begin + result.body.size(), &value, nullptr) && !value.isNull()) {
      Json::StyledStreamWriter("   ").write(out, value);
      laid_out = true;
    }
  }
  if (!laid_out) out.write(result.body.data(), static_cast<std::streamsize>(result.body.size()));
  out << std::endl;
  return ExitCodeForStatus(status);
}
