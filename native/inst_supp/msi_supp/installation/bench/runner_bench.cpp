// Messages per second through the runner's external UI callback into a TotalProgress over a counting
// callback, beside a loop that calls the counting callback directly with the same texts, in one process: both
// rates and their ratio. Run by hand; the figures vary with the machine's load, the ratio much less.
#include <windows.h>

#include <msi.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/sync.h"
#include "inst_supp/msi_supp/installation/installation_control.h"

namespace {

using namespace DezudororoInstaller::Msi;

struct Counting : DezudororoInstaller::ProgressCallback {
  void OnStage(int, const std::wstring&, int) override { ++stages; }
  void OnProgress(unsigned percent, const std::wstring& text) override {
    sum += percent + text.size();
    ++reports;
  }
  unsigned long long sum = 0, reports = 0, stages = 0;
};

struct Message {
  UINT type;
  std::wstring text;
};

// A recorded mix: action starts, action data and progress records as Windows Installer sends them.
std::vector<Message> Recorded(std::size_t count) {
  std::vector<Message> messages;
  messages.push_back({INSTALLMESSAGE_PROGRESS, L"1: 0 2: 2159013 3: 0 4: 1 "});
  for (std::size_t i = 0; messages.size() < count; ++i) {
    switch (i % 4) {
      case 0:
        messages.push_back({INSTALLMESSAGE_ACTIONSTART, L"Action 5:38:32: InstallFiles. Copying new files"});
        break;
      case 1:
        messages.push_back({INSTALLMESSAGE_ACTIONDATA, L"File: pellandor.txt, Directory: C:\\Program Files\\x, Size: 43"});
        break;
      case 2:
        messages.push_back({INSTALLMESSAGE_PROGRESS, L"1: 2 2: 21 3: 0 "});
        break;
      default:
        messages.push_back({INSTALLMESSAGE_PROGRESS, L"1: 1 2: 0 3: 0 "});
    }
  }
  return messages;
}

template <typename Work>
double Time(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr std::size_t kMessages = 100000;
  const std::vector<Message> messages = Recorded(kMessages);
  Common::Event cancel(false, false);

  Counting through_runner;
  auto progress = std::make_shared<TotalProgress>(through_runner);
  RawInstallationHandler handler(progress, std::make_shared<NullMessagesCallback>(),
                                 std::make_shared<NullCancelHandler>(), &cancel);
  const double runner = Time([&] {
    for (const Message& message : messages) ExternalUiCallback(&handler, message.type, message.text.c_str());
  });

  Counting direct;
  // Called through a pointer the compiler cannot see through, as the runner's stages call it.
  DezudororoInstaller::ProgressCallback* volatile target = &direct;
  const double plain = Time([&] {
    unsigned percent = 0;
    for (const Message& message : messages) target->OnProgress(percent++ % 101, message.text);
  });

  std::printf("runner: %.0f messages/s (%llu reports)\n", kMessages / runner, through_runner.reports);
  std::printf("direct: %.0f calls/s (%llu reports)\n", kMessages / plain, direct.reports);
  std::printf("ratio runner/direct (time per message): %.1f\n", runner / plain);
  return 0;
}
