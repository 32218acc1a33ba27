// The uninstaller's command line, parsed against every option declared so far. Providers are added one by
// one; each Add declares its options (a name declared before keeps its first record for the listing, while
// the parse follows the latest) and parses the whole command line again with the Windows splitting rules:
// long options "--name", "--name=value" or "--name value", names exact (no abbreviation, letter case counts).
// Tokens of undeclared options and stray words are kept, as written, for the unrecognised-options check.
//
//   auto processor = std::make_shared<HalbrinInstaller::OptionsProcessor>(L"--quiet --log-dir=C:\\logs");
//   processor->Add(std::make_shared<MyProvider>());                // 0x627554 on a parse failure
//   if (processor->HasOption("log-dir")) dir = processor->GetOption("log-dir");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/installer/applications/common/logic/option_description.h"

namespace boost::program_options {
class variables_map;
}  // namespace boost::program_options

namespace HalbrinInstaller {

inline constexpr std::uint32_t kGetOptionErrorCode = 0x00627553;
inline constexpr std::uint32_t kParseCommandLineErrorCode = 0x00627554;

class OptionsProcessor : Common::NonCopyable {
 public:
  // The arguments only, without the program's name.
  explicit OptionsProcessor(std::wstring command_line);
  ~OptionsProcessor();

  // Declares the provider's options and parses again; on a parse failure (0x627554) the options stay
  // declared and the values and unrecognised tokens stay as they were.
  void Add(const std::shared_ptr<OptionsProvider>& provider);
  // The option was given.
  bool HasOption(const std::string& name) const;
  // The value of a given String option; 0x627553 when it was not given.
  std::wstring GetOption(const std::string& name) const;
  // Groups in ascending byte order, each in the order its records were first added.
  std::vector<OptionDescription> GetOptions() const;
  std::vector<std::wstring> GetUnrecognizedOptions() const;
  // Every record of GetOptions, hidden ones too, under its group's heading.
  std::wstring GetHelpText() const;

 private:
  std::wstring command_line_;
  std::map<std::string, OptionDescription> options_by_name_;
  std::map<std::string, std::vector<OptionDescription>> options_by_group_;
  std::unique_ptr<boost::program_options::variables_map> values_;
  std::vector<std::wstring> unrecognized_;
};

// The command line cut into tokens by the Windows rules the options processor parses with; the value of each
// option whose name holds "password", "token" or "auth" (any case) or is one of secret_names, in the forms
// "--name=value" (the token becomes "--name=*****", its quotes dropped) and "--name value" (the value's
// token, quotes and all, becomes "*****"). Everything else stays as written.
std::wstring MaskCommandLine(const std::wstring& text, const std::vector<std::string>& secret_names = {});

}  // namespace HalbrinInstaller
