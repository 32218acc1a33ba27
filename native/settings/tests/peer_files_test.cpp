// The files that the Linux peers read (settings_peers.py): written into the folder the script names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dezudororo/common/file_utils/file_utils.h"
#include "settings/accessor/multi_file_config_accessor.h"
#include "settings/accessor/override_config_accessor.h"

namespace {

TEST(SettingsFilePeers, WriteTheFiles) {
  const char* folder_variable = std::getenv("SETTINGS_PEER_FOLDER");
  if (folder_variable == nullptr) GTEST_SKIP() << "run by settings_peers.py";
  const std::wstring folder(folder_variable, folder_variable + std::string(folder_variable).size());

  Settings::OverrideConfigAccessor override_store(folder + L"\\new\\override.xml", "config");
  EXPECT_FALSE(override_store.SetString("a/b", L"v & <\u00e9>"));
  FileUtils::CreateEmptyXmlFile(folder + L"\\empty.xml", "root", 0);
  Settings::MultiFileConfigAccessor folders({folder + L"\\conf.d"}, {".conf", "config"});
  EXPECT_FALSE(folders.SetString("x", L"new"));
}

}  // namespace
