#include "dezudororo/installer/applications/common/logic/options_processor.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <cwctype>

#include "common/error.h"
#include "common/text.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

namespace po = boost::program_options;

// Long options, short ones after a dash (sticky), values after "=" or as the next token, no guessing of
// abbreviations, names compared case-sensitively: the library's unix style without allow_guessing.
constexpr int kCommandLineStyle = po::command_line_style::unix_style & ~po::command_line_style::allow_guessing;
static_assert(kCommandLineStyle == 503);

std::wstring Translated(std::uint32_t key) { return Common::TranslateText(key); }

// One token of the command line: where it stands in the text and what the parser makes of it.
struct Token {
  std::size_t begin;
  std::size_t end;
  std::wstring value;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The Windows rules: blanks outside quotes separate; 2n backslashes before a quote give n and the quote
// toggles quoting, 2n+1 give n and a literal quote; other backslashes stand as they are.
std::vector<Token> SplitWithPositions(const std::wstring& text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    Token token{i, i, std::wstring()};
    bool quoted = false;
    while (i < text.size() && (quoted || !IsBlank(text[i]))) {
      if (text[i] == L'\\') {
        std::size_t count = 0;
        while (i < text.size() && text[i] == L'\\') ++count, ++i;
        if (i < text.size() && text[i] == L'"') {
          token.value.append(count / 2, L'\\');
          if (count % 2 == 1) token.value += L'"';
          else quoted = !quoted;
          ++i;
        } else {
          token.value.append(count, L'\\');
        }
      } else if (text[i] == L'"') {
        quoted = !quoted;
        ++i;
      } else {
        token.value += text[i++];
      }
    }
    token.end = i;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool IsSecretName(const std::wstring& name, const std::vector<std::string>& secret_names) {
  std::wstring lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
  for (const wchar_t* word : {L"password", L"token", L"auth"}) {
    if (lower.find(word) != std::wstring::npos) return true;
  }
  const std::string narrow = Common::WideToUtf8(name);
  return std::find(secret_names.begin(), secret_names.end(), narrow) != secret_names.end();
}

}  // namespace

std::wstring MaskCommandLine(const std::wstring& text, const std::vector<std::string>& secret_names) {
  const std::vector<Token> tokens = SplitWithPositions(text);
  // Replacements in text order: [begin, end) by the text.
  std::vector<Token> masks;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::wstring& value = tokens[k].value;
    if (value.size() < 3 || value.compare(0, 2, L"--") != 0) continue;
    const std::size_t equals = value.find(L'=');
    const std::wstring name = value.substr(2, equals == std::wstring::npos ? std::wstring::npos : equals - 2);
    if (!IsSecretName(name, secret_names)) continue;
    if (equals != std::wstring::npos) {
      masks.push_back({tokens[k].begin, tokens[k].end, L"--" + name + L"=*****"});
    } else if (k + 1 < tokens.size() && tokens[k + 1].value.compare(0, 2, L"--") != 0) {
      masks.push_back({tokens[k + 1].begin, tokens[k + 1].end, L"*****"});
      ++k;
    }
  }
  std::wstring result;
  std::size_t at = 0;
  for (const Token& mask : masks) {
    result.append(text, at, mask.begin - at);
    result += mask.value;
    at = mask.end;
  }
  result.append(text, at, std::wstring::npos);
  return result;
}

OptionsProcessor::OptionsProcessor(std::wstring command_line)
    : command_line_(std::move(command_line)), values_(std::make_unique<po::variables_map>()) {}

OptionsProcessor::~OptionsProcessor() = default;

void OptionsProcessor::Add(const std::shared_ptr<OptionsProvider>& provider) {
  std::vector<OptionDescription> added;
  provider->GetOptions(added);
  for (OptionDescription& option : added) {
    const auto known = options_by_name_.find(option.name);
    if (known != options_by_name_.end()) {
      known->second = std::move(option);
      continue;
    }
    options_by_group_[option.group].push_back(option);
    options_by_name_.emplace(option.name, std::move(option));
  }

  try {
    po::options_description description(80, 40);
    for (const auto& [name, option] : options_by_name_) {
      if (option.valueType == OptionValueType::String) {
        description.add_options()(name.c_str(), po::wvalue<std::wstring>(), "");
      } else {
        description.add_options()(name.c_str(), "");
      }
    }
    const std::vector<std::wstring> tokens = po::split_winmain(command_line_);
    const po::wparsed_options parsed =
        po::wcommand_line_parser(tokens).options(description).style(kCommandLineStyle).allow_unregistered().run();
    // Into a copy: a failure leaves the values of the last good parse.
    po::variables_map values = *values_;
    po::store(parsed, values);
    po::notify(values);
    std::vector<std::wstring> unrecognized = po::collect_unrecognized(parsed.options, po::include_positional);
    *values_ = std::move(values);
    unrecognized_ = std::move(unrecognized);
  } catch (const po::error& error) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kParseCommandLineErrorCode,
        Common::Format(Translated(Ruskel::Msg::CommandLineOptionsParseFailed), MaskCommandLine(command_line_),
                       Common::Utf8ToWide(error.what()))
            .c_str());
  }
}

bool OptionsProcessor::HasOption(const std::string& name) const { return values_->count(name) != 0; }

std::wstring OptionsProcessor::GetOption(const std::string& name) const {
  const auto found = values_->find(name);
  if (found == values_->end()) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kGetOptionErrorCode,
        Common::Format(Translated(Ruskel::Msg::CommandLineOptionMissing), {Common::Utf8ToWide(name)}).c_str());
  }
  return found->second.as<std::wstring>();
}

std::vector<OptionDescription> OptionsProcessor::GetOptions() const {
  std::vector<OptionDescription> options;
  for (const auto& [group, records] : options_by_group_) options.insert(options.end(), records.begin(), records.end());
  return options;
}

std::vector<std::wstring> OptionsProcessor::GetUnrecognizedOptions() const { return unrecognized_; }

std::wstring OptionsProcessor::GetHelpText() const {
  std::wstring help;
  std::string group;
  for (const OptionDescription& option : GetOptions()) {
    if (option.group != group) {
      group = option.group;
      help += L"\n        ---" + TextOf(option.groupDescription) + L"---\n";
    }
    help += L"\n--" + Common::Utf8ToWide(option.name);
    const std::wstring value = TextOf(option.valueDescription);
    if (!value.empty()) help += L"=" + value;
    help += L"\n  " + TextOf(option.description) + L"\n";
  }
  return help;
}

}  // namespace HalbrinInstaller
