#include "golvane/options.h"

#include <share.h>

#include <boost/program_options.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include "common/text.h"
#include "dezudororo/serialize/base64.h"
#include "network/local_address.h"

namespace po = boost::program_options;

const WordTable& OperationWords() {
  static const WordTable table = {{"register", kOperationRegister},
                                  {"unregister", kOperationUnregister},
                                  {"status", kOperationStatus},
                                  {"check", kOperationCheck},
                                  {"change-machine-id", kOperationChangeMachineId}};
  return table;
}

const WordTable& ServiceWords() {
  static const WordTable table = {{"vexmor", kServiceVexmor},
                                  {"brimwald", kServiceBrimwald},
                                  {"prell", kServicePrell},
                                  {"zazavir_izodoro", kServiceZazavirIzodoro},
                                  {"ldap", kServiceLdap}};
  return table;
}

const WordTable& RegistrationTypeWords() {
  static const WordTable table = {{"on-premise", kRegistrationOnPremise}, {"cloud", kRegistrationCloud}};
  return table;
}

namespace {

// The tables are ready before wmain runs.
[[maybe_unused]] const WordTable& g_operation_words = OperationWords();
[[maybe_unused]] const WordTable& g_service_words = ServiceWords();
[[maybe_unused]] const WordTable& g_registration_type_words = RegistrationTypeWords();

constexpr unsigned kLineLength = 80;
constexpr unsigned kDescriptionWidth = 40;

const po::options_description& GeneralOptions() {
  static const po::options_description* const general = [] {
    auto* options = new po::options_description(kLineLength, kDescriptionWidth);
    options->add_options()
        ("help,h", "Show help")
        ("options_file,f", po::wvalue<std::wstring>(), "Options file for hiding sensitive information (optional)");
    return options;
  }();
  return *general;
}

// Kept until exit, like the other descriptions.
const po::options_description& MainOptions() {
  static const po::options_description* const main = [] {
    auto* options = new po::options_description(
        "Usage: golvane [OPTION]\nRegisters agent to Management Server\nAvailable options", kLineLength,
        kDescriptionWidth);
    options->add_options()
        ("type,t", po::wvalue<std::wstring>(), "Registration type (on-premise, cloud), default on-premise (optional)")
        ("address,a", po::wvalue<std::wstring>(), "Server address (optional)")
        ("agent_address,g", po::wvalue<std::wstring>(), "Agent address (optional)")
        ("operation,o", po::wvalue<std::wstring>()->required(),
         "Action to perform: register, unregister, change-machine-id (required)")
        ("service,s", po::wvalue<std::wstring>(),
         "Service to register: brimwald, prell, zazavir_izodoro, ldap. By default brimwald (optional)")
        ("user,u", po::wvalue<std::wstring>(),
         "Username. For on-premise registration - username of Management Server user, for cloud registration - "
         "username of cloud account (optional)")
        ("password,p", po::wvalue<std::wstring>(),
         "Password. For on-premise registration - password of Management Server user, for cloud registration - "
         "password for cloud account (optional)")
        ("token", po::wvalue<std::wstring>(), "Token for registration (optional)")
        ("tenant", po::wvalue<std::wstring>(), "ID of organization unit where agent will be registered (optional)")
        ("base64,b", "Enable base64 decoded password, default false (optional)")
        ("update", "Enable update mode, default false (optional)")
        ("skip-vexmor-registration", "Skip registration on Vexmor, default false (optional)")
        ("transient", "Do registration in transient mode, default false (optional)")
        ("pinnedpubkey", po::wvalue<std::wstring>(),
         "Verify HTTPS with API gateway on machine with Vexmor by given pinned public key (optional)")
        ("ca-sys",
         "Verify HTTPS with API gateway on machine with Vexmor by CA certificates from System CertStore (optional)")
        ("ca-bundle",
         "Verify HTTPS with API gateway on machine with Vexmor by CA certificates shipped with the product "
         "(optional)");
    options->add(GeneralOptions());
    return options;
  }();
  return *main;
}

const po::options_description& ChangeMachineIdOptions() {
  static const po::options_description* const change = [] {
    auto* options = new po::options_description("Change machine ID options", kLineLength, kDescriptionWidth);
    options->add_options()
        ("machine-id,m", po::wvalue<std::wstring>(),
         "New machine ID that must be well-formed UUID. For generation UUID use 'new' or '<new>' param. Can be "
         "used only with 'change-machine-id' operation (required)")
        ("instance-id,i", po::wvalue<std::wstring>(),
         "New instance ID that must be well-formed UUID. For generation UUID use 'new' or '<new>' param. Can be "
         "used only with 'change-machine-id' operation (required)");
    return options;
  }();
  return *change;
}

const po::options_description& HiddenOptions() {
  static const po::options_description* const hidden = [] {
    auto* options = new po::options_description("Hidden options", kLineLength, kDescriptionWidth);
    options->add_options()
        ("raw", "Enable raw json output")
        ("deployment-tag", po::wvalue<std::wstring>(), "ID of remote installation session");
    return options;
  }();
  return *hidden;
}

const po::options_description& AllOptions() {
  static const po::options_description* const all = [] {
    auto* options = new po::options_description("All options", kLineLength, kDescriptionWidth);
    options->add(MainOptions()).add(HiddenOptions()).add(ChangeMachineIdOptions());
    return options;
  }();
  return *all;
}

std::wstring Text(const po::variables_map& map, const char* name) {
  const auto found = map.find(name);
  return found == map.end() ? std::wstring() : found->second.as<std::wstring>();
}

void PrintUsage(std::ostream& stream) { stream << MainOptions() << std::endl; }

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A word of the file as UTF-8 when the words taken are valid UTF-8, else one character per byte.
bool WordsAreUtf8(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    Common::WideString ignored;
    if (word.find('\0') != std::string::npos || !Common::DecodeUtf8(ignored, word.c_str(), word.size())) {
      return false;
    }
  }
  return true;
}

// Appends the words of the options file while the list holds no more words than there are options; false when
// the file cannot be opened. Words are split at blanks; a value cannot hold one.
bool AppendFileWords(const std::wstring& path, std::vector<std::wstring>& words) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(_wfsopen(path.c_str(), L"rb", _SH_DENYNO), &std::fclose);
  if (!file) return false;
  const std::size_t limit = AllOptions().options().size();
  std::vector<std::string> taken;
  std::string word;
  bool full = false;
  const auto finish_word = [&] {
    if (word.empty()) return;
    if (words.size() + taken.size() > limit) {
      full = true;
    } else {
      taken.push_back(std::move(word));
    }
    word.clear();
  };
  char buffer[4096];
  std::size_t count;
  while (!full && (count = std::fread(buffer, 1, sizeof buffer, file.get())) != 0) {
    for (std::size_t i = 0; i < count && !full; ++i) {
      if (IsBlank(static_cast<unsigned char>(buffer[i]))) {
        finish_word();
      } else {
        word += buffer[i];
      }
    }
  }
  if (!full) finish_word();

  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  if (WordsAreUtf8(taken)) {
    for (std::string& text : taken) {
      if (&text == &taken.front() && text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
      if (text.empty()) continue;
      Common::WideString wide;
      Common::DecodeUtf8(wide, text.c_str(), text.size());
      words.emplace_back(wide.begin(), wide.end());
    }
  } else {
    for (const std::string& text : taken) {
      std::wstring wide;
      for (unsigned char c : text) wide += static_cast<wchar_t>(c);
      words.push_back(std::move(wide));
    }
  }
  return true;
}

// The password as given, or decoded from Base64 and read as UTF-8; false with a reason when it cannot be.
bool ReadPassword(const std::wstring& value, bool base64, std::wstring& password, std::string& reason) {
  if (!base64) {
    password = value;
    return true;
  }
  std::vector<unsigned char> bytes;
  if (!Serialization::detail::DecodeBase64(bytes, Common::WideToUtf8(value), &reason)) return false;
  const std::string text(bytes.begin(), bytes.end());
  Common::WideString wide;
  if (text.find('\0') != std::string::npos || !Common::DecodeUtf8(wide, text.c_str(), text.size())) {
    reason = "the decoded password is not valid UTF-8";
    return false;
  }
  password.assign(wide.begin(), wide.end());
  return true;
}

bool Lookup(const WordTable& table, const std::wstring& word, std::int32_t& value) {
  const auto found = table.find(Common::WideToUtf8(word));
  if (found == table.end()) return false;
  value = found->second;
  return true;
}

std::pair<bool, ToolOptions> Parse(int argc, wchar_t** argv) {
  const std::pair<bool, ToolOptions> failed{false, ToolOptions()};
  std::vector<std::wstring> words(argv, argv + argc);
  const po::options_description& all = AllOptions();

  po::variables_map map;
  po::store(po::wcommand_line_parser(words).options(GeneralOptions()).allow_unregistered().run(), map);
  po::notify(map);
  if (map.count("help") != 0) {
    PrintUsage(std::cout);
    return failed;
  }
  const std::wstring options_file = Text(map, "options_file");
  if (!options_file.empty() && !AppendFileWords(options_file, words)) {
    std::cerr << "Error: failed to open options file " << Common::WideToUtf8(options_file) << std::endl;
    PrintUsage(std::cerr);
    return failed;
  }
  po::store(po::wcommand_line_parser(words).options(all).run(), map);
  po::notify(map);

  ToolOptions options;
  if (!Lookup(OperationWords(), Text(map, "operation"), options.operation)) {
    PrintUsage(std::cout);
    return failed;
  }
  if (options.operation == kOperationChangeMachineId) {
    const std::wstring machine_id = Text(map, "machine-id");
    const std::wstring instance_id = Text(map, "instance-id");
    if (machine_id.empty() || instance_id.empty()) {
      std::cout << ChangeMachineIdOptions() << std::endl;
      return failed;
    }
    options.machine_id = Common::WideToUtf8(machine_id);
    options.instance_id = Common::WideToUtf8(instance_id);
    return {true, options};
  }

  Lookup(ServiceWords(), Text(map, "service"), options.service);
  Lookup(RegistrationTypeWords(), Text(map, "type"), options.registration_type);
  RegistrationOptions& registration = options.registration;
  const std::wstring address = Text(map, "address");
  registration.address = Common::WideToUtf8(address);
  registration.agent_address = Common::WideToUtf8(Text(map, "agent_address"));
  registration.token = Common::WideToUtf8(Text(map, "token"));
  registration.tenant = Common::WideToUtf8(Text(map, "tenant"));
  registration.user = Text(map, "user");
  registration.update = map.count("update") != 0;
  registration.skip_vexmor_registration = map.count("skip-vexmor-registration") != 0;
  registration.transient = map.count("transient") != 0;

  const std::wstring password = Text(map, "password");
  if (options.operation == kOperationRegister && !registration.update && !registration.skip_vexmor_registration) {
    const bool missing = (registration.user.empty() || password.empty()) && registration.token.empty();
    // A registration with this machine's server needs no credentials.
    if (missing && !Network::IsLocalAddress(address.substr(0, address.rfind(L':')))) {
      std::cerr << "Error: command line parameters '--user' alongwith '--password' and '--token' are empty. It is "
                   "necessary to enter one of them depending on the chosen registration method."
                << std::endl;
      PrintUsage(std::cerr);
      return failed;
    }
  }

  const std::wstring pinned_public_key = Text(map, "pinnedpubkey");
  const bool ca_sys = map.count("ca-sys") != 0;
  const bool ca_bundle = map.count("ca-bundle") != 0;
  if (int{ca_sys} + int{ca_bundle} + int{!pinned_public_key.empty()} >= 2) {
    std::cerr << "Error: command line parameters '--ca-sys', '--ca-bundle' and '--pinnedpubkey' are mutually "
                 "exclusive."
              << std::endl;
    PrintUsage(std::cerr);
    return failed;
  }
  if (!pinned_public_key.empty()) {
    registration.verify_mode = 5;
    registration.pinned_public_key = Common::WideToUtf8(pinned_public_key);
  } else if (ca_sys) {
    registration.verify_mode = 3;
  } else if (ca_bundle) {
    registration.verify_mode = 4;
  }

  const std::wstring deployment_tag = Text(map, "deployment-tag");
  if (!deployment_tag.empty()) registration.deployment_tag = Common::WideToUtf8(deployment_tag);

  std::string reason;
  if (!ReadPassword(password, map.count("base64") != 0, registration.password, reason)) {
    std::cerr << "Failed to decode password from base64 with error: " << reason << std::endl;
    PrintUsage(std::cerr);
    return failed;
  }
  options.raw_output = map.count("raw") != 0;
  return {true, options};
}

}  // namespace

std::pair<bool, ToolOptions> ParseCommandLine(int argc, wchar_t** argv) {
  try {
    return Parse(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << MainOptions() << "\n" << error.what() << std::endl;
    return {false, ToolOptions()};
  }
}

void WriteUsage(std::ostream& stream) { PrintUsage(stream); }
