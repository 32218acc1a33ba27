// Fakes of the installer around the registration actions: a captured log, installer properties, a family's
// CustomActionData, the feature query, installed products, progress, the informer, and a tool folder with the
// scripted golvane.exe.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dezudororo/tools/golvane/install/custom_action/cad_storage.h"
#include "inst_supp/msi_api/product.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/tests/fake_properties.h"
#include "testing/msi/forwarding_win_api.h"
#include "testing/thrown.h"

namespace registration_test {

using Values = std::map<std::wstring, std::wstring>;

// Every line, from any thread.
class CapturedTracer final : public CustomActionFramework::TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::wstring> Lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }
  std::wstring Text() {
    std::wstring text;
    for (const std::wstring& line : Lines()) text += line + L"\n";
    return text;
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> lines_;
};

using inst_supp_test::FakeProperties;

using inst_supp_test::FakeStore;

// The installer's feature query answers from a table; the rest is the real installer.
class FakeApi final : public inst_supp_test::ForwardingWinApi {
 public:
  struct Answer {
    UINT result;
    INSTALLSTATE installed;
    INSTALLSTATE action;
  };
  std::map<std::wstring, Answer> features;  // missing: 1606

  UINT GetFeatureState(MSIHANDLE, const std::wstring& feature, INSTALLSTATE* installed,
                       INSTALLSTATE* action) override {
    const auto found = features.find(feature);
    if (found == features.end()) return ERROR_UNKNOWN_FEATURE;
    *installed = found->second.installed;
    *action = found->second.action;
    return found->second.result;
  }
};

// Installed products' feature states by product code.
class FakeProduct final : public MsiApi::Product {
 public:
  std::map<std::wstring, MsiApi::FeatureStates> products;
  std::vector<std::wstring> asked;

  std::unique_ptr<MsiApi::FeatureStates> GetFeatureStates(const std::wstring& product) override {
    asked.push_back(product);
    return std::make_unique<MsiApi::FeatureStates>(products[product]);
  }
  std::wstring GetInfo(const std::wstring&, const std::wstring&) override { return {}; }
  INSTALLSTATE GetProductState(const std::wstring&) override { return INSTALLSTATE_UNKNOWN; }
  INSTALLSTATE GetComponentPath(const std::wstring&, const std::wstring&, std::wstring&) override {
    return INSTALLSTATE_UNKNOWN;
  }
  std::wstring GetProperty(MSIHANDLE, const std::wstring&) override { return {}; }
  void SetProperty(MSIHANDLE, const std::wstring&, const std::wstring&) override {}
};

// Ticks reported, shared by every reporter of a test.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::int32_t> updates;  // what each Update got
  std::vector<std::int32_t> remains;  // what each reporter had left when it went
  bool cancel = false;                // every Update answers Cancel
};

class FakeProgress final : public CustomActionFramework::ProgressReporter {
 public:
  FakeProgress(std::shared_ptr<ProgressLog> log, std::int32_t total)
      : log_(std::move(log)), total_(total), left_(total) {}
  ~FakeProgress() override {
    std::lock_guard<std::mutex> guard(log_->mutex);
    log_->remains.push_back(left_);
  }
  void InitializeTotal(std::int32_t ticks) override { total_ = left_ = ticks; }
  void Update(std::int32_t ticks) override {
    std::lock_guard<std::mutex> guard(log_->mutex);
    log_->updates.push_back(ticks);
    left_ -= std::min(ticks, left_);
    if (log_->cancel) {
      throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE,
                                                      CustomActionFramework::kUserCancelledErrorCode);
    }
  }
  std::int32_t GetTotal() override { return total_; }

 private:
  std::shared_ptr<ProgressLog> log_;
  std::int32_t total_;
  std::int32_t left_;
};

class FakeProgressInitializer final : public CustomActionFramework::ProgressInitializer {
 public:
  void AddExpectedTicks(std::int32_t value) override { ticks.push_back(value); }
  std::vector<std::int32_t> ticks;
};

// Answers the questions in turn (enabled), or sends nothing (-1).
class FakeInformer final : public CustomActionFramework::Informer {
 public:
  struct Question {
    std::wstring caption;
    std::wstring text;
    std::int32_t kind;
  };
  explicit FakeInformer(std::vector<std::int32_t> answers, bool enabled = true)
      : answers_(std::move(answers)), enabled_(enabled) {}

  void SendMessage(const std::wstring&) override {}
  void ReportError(const Common::Error&) override {}
  void ReportFatalError(const Common::Error&) override {}
  void ReportMessage(const std::wstring&) override {}
  void ReportFilesInUse(const std::wstring&) override {}
  void ReportRequiredServices(const std::wstring&) override {}
  void AskUser(const std::wstring& caption, const std::wstring& text, std::int32_t kind) override {
    if (!enabled_) return;
    questions.push_back({caption, text, kind});
    last_ = questions.size() <= answers_.size() ? answers_[questions.size() - 1] : -1;
  }
  std::int32_t GetLastResult() override { return last_; }
  bool IsEnabled() override { return enabled_; }

  std::vector<Question> questions;

 private:
  std::vector<std::int32_t> answers_;
  bool enabled_;
  std::int32_t last_ = -1;
};

using native_testing::Thrown;

// The pauses between attempts, recorded in place of Common::Pause.
inline std::vector<std::uint32_t> g_pauses;
inline void RecordPause(DWORD milliseconds) {
  g_pauses.push_back(milliseconds);
}

// The registration family over one store in memory, traced by the framework's writer and reader; each Make is
// a new action's view with a hidden list of its own.
struct CadFixture {
  std::shared_ptr<CapturedTracer> tracer = std::make_shared<CapturedTracer>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeProperties> properties =
      std::make_shared<FakeProperties>(Values{{L"MsiHiddenProperties", L"Other"}});
  std::shared_ptr<Registration::CadStorage> Make() {
    auto hidden = std::make_shared<CustomActionFramework::CADHiddenProperties>(*properties);
    return std::make_shared<Registration::CadStorage>(
        std::make_shared<CustomActionFramework::CADataInputTraced>(tracer, store, properties, hidden),
        std::make_shared<CustomActionFramework::CADataOutputTraced>(tracer, store, hidden), hidden);
  }
};

// A fresh folder holding the scripted tool as golvane.exe.
class ToolFolder {
 public:
  ToolFolder();
  ~ToolFolder();
  const std::wstring& Path() const { return path_; }
  // Lines "<exit>\t<output>" for the runs of that key (the agent name, or "check_<address>").
  void Script(const std::wstring& key, const std::vector<std::string>& lines) const;
  // The arguments of each run of that key, in UTF-8.
  std::vector<std::vector<std::string>> Calls(const std::wstring& key) const;

 private:
  std::wstring path_;
};

}  // namespace registration_test
