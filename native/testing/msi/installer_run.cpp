#include "testing/msi/installer_run.h"

#include <msi.h>

#include <gtest/gtest.h>

#include <regex>

#include "frame/tests/support.h"

namespace inst_supp_test {

Package TestPackage(const wchar_t* file_name, const wchar_t* product_code) {
  return {frame_test::ProgramFolder() + L"\\" + file_name, product_code};
}

void RemoveIfInstalled(const Package& package) {
  if (MsiQueryProductStateW(package.product_code) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x \"" + package.path + L"\" /qn");
  }
  EXPECT_NE(MsiQueryProductStateW(package.product_code), INSTALLSTATE_DEFAULT);
}

std::vector<std::string> Entries(const std::string& output) {
  static const std::regex start("^(INFO|PROGRESS|COMMONDATA|result): ");
  std::vector<std::string> messages;
  std::size_t position = 0;
  while (position < output.size()) {
    std::size_t end = output.find('\n', position);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_search(line, start) || messages.empty()) {
      messages.push_back(line);
    } else {
      messages.back() += "\n" + line;
    }
    position = end + 1;
  }
  std::vector<std::string> entries;
  for (const std::string& message : messages) {
    if (message.starts_with("INFO: 1: ") && message.ends_with(" ") && message.find(" 2: ") == std::string::npos) {
      entries.push_back(message.substr(9, message.size() - 10));
    }
  }
  return entries;
}

Installation Drive(const Package& package, const std::wstring& arguments) {
  const frame_test::Finished run = frame_test::Run(L"\"" + frame_test::ProgramFolder() +
                                                   L"\\native_testing_msi_driver.exe\" " + arguments);
  Installation installation{run.exit_code, run.output, Entries(run.output)};
  RemoveIfInstalled(package);
  return installation;
}

Installation Install(const Package& package, const std::wstring& properties, const std::wstring& rules) {
  return Drive(package, rules + L" \"" + package.path + L"\" " + properties);
}

// msiexec's own log: Wine formats an entry's text once more on its way there, reading the stamp's brackets
// as a property reference, so checks of this log leave the stamp out.
Installation Msiexec(const Package& package, const std::wstring& properties) {
  const std::wstring log = package.path + L".log";
  DeleteFileW(log.c_str());
  const frame_test::Finished run =
      frame_test::Run(L"msiexec.exe /i \"" + package.path + L"\" /qn /l*v \"" + log + L"\" " + properties);
  Installation installation{run.exit_code, frame_test::ReadInstallerLog(log), {}};
  RemoveIfInstalled(package);
  return installation;
}

std::vector<std::string> ActionEntries(const Installation& installation, const std::string& action) {
  const std::regex stamped("^\\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]{3}\\]: " + action + ": ");
  std::vector<std::string> texts;
  for (const std::string& entry : installation.entries) {
    // "]: " before the name, so that an action is not taken for one whose name ends in it.
    if (entry.find("]: " + action + ": ") == std::string::npos) continue;
    std::smatch match;
    EXPECT_TRUE(std::regex_search(entry, match, stamped)) << entry;
    if (!match.empty()) texts.push_back(entry.substr(match.length(0)));
  }
  return texts;
}

std::vector<std::string> SupportLines(const Installation& installation) {
  std::vector<std::string> lines;
  for (const std::string& entry : installation.entries) {
    if (entry.starts_with("TAVRIX:")) lines.push_back(entry);
  }
  return lines;
}

}  // namespace inst_supp_test
