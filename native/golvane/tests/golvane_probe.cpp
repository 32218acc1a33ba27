// The test child of the option and output tests, so that they see exactly what reaches standard output and
// standard error.
//
//   golvane_probe <json file> <words...>         reads the words as the utility's command line and writes
//                                                 the ok flag and the records to the JSON file; exit code 0 or 1
//   golvane_probe --result <status> <raw> <hex>   prints the result with that status and body; its exit code
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include <json/json.h>

#include "common/text.h"
#include "golvane/options.h"
#include "golvane/output.h"

namespace {

Json::Value Record(bool ok, const ToolOptions& options) {
  const RegistrationOptions& r = options.registration;
  Json::Value value(Json::objectValue);
  value["ok"] = ok;
  value["operation"] = options.operation;
  value["service"] = options.service;
  value["machine_id"] = options.machine_id;
  value["instance_id"] = options.instance_id;
  value["registration_type"] = options.registration_type;
  value["raw_output"] = options.raw_output;
  value["address"] = r.address;
  value["agent_address"] = r.agent_address;
  value["user"] = Common::WideToUtf8(r.user);
  value["password"] = Common::WideToUtf8(r.password);
  value["token"] = r.token;
  value["tenant"] = r.tenant;
  value["update"] = r.update;
  value["skip_vexmor_registration"] = r.skip_vexmor_registration;
  value["transient"] = r.transient;
  value["verify_mode"] = r.verify_mode;
  value["pinned_public_key"] = r.pinned_public_key;
  value["deployment_tag"] = r.deployment_tag;
  return value;
}

int PrintGivenResult(wchar_t** argv) {
  RegistrationResult result;
  result.status = static_cast<std::int32_t>(std::wcstol(argv[2], nullptr, 10));
  for (const wchar_t* hex = argv[4]; hex[0] != 0 && hex[1] != 0; hex += 2) {
    const wchar_t pair[3] = {hex[0], hex[1], 0};
    result.body += static_cast<char>(std::wcstoul(pair, nullptr, 16));
  }
  return PrintResult(result, argv[3][0] == L'1');
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wcscmp(argv[1], L"--result") == 0) return PrintGivenResult(argv);
  if (argc < 2) return 2;
  // The JSON path stands where the program path would: the command line ignores it as word 0.
  const auto [ok, options] = ParseCommandLine(argc - 1, argv + 1);
  const std::string text = Json::StyledWriter().write(Record(ok, options));
  const std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(argv[1], L"wb"), &std::fclose);
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) return 2;
  return ok ? 0 : 1;
}
