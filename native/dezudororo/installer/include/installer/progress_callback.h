// What a long step (a package run, a file copy) reports to the application: stages and one overall
// percentage with the current item's name.
#pragma once

#include <string>

#include "common/noncopyable.h"

namespace DezudororoInstaller {

class ProgressCallback : Common::NonCopyable {
 public:
  virtual ~ProgressCallback() = default;
  virtual void OnStage(int stage, const std::wstring& title, int traits) = 0;
  virtual void OnProgress(unsigned percent, const std::wstring& text) = 0;
};

}  // namespace DezudororoInstaller
