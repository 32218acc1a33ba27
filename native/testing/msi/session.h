// Test helper: an installer session over a package (MsiOpenPackageW, no user interface), with the
// informational lines its actions log collected in order, and costing run so that folders and component and
// feature states are known.
//
//   inst_supp_test::Session session(package, {{L"QUERY_FLAG", L"on"}});
//   EXPECT_TRUE(msi_api::is_being_installed(session.handle(), guid));
//   EXPECT_EQ(session.lines(), ...);
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/msi/installer_text.h"

namespace inst_supp_test {

class Session {
 public:
  // cost false: the session as opened, before costing.
  Session(const std::wstring& package, const std::vector<std::pair<std::wstring, std::wstring>>& properties,
          bool cost = true) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIRecord(&Session::Collect, INSTALLLOGMODE_INFO, this, nullptr);
    EXPECT_EQ(MsiOpenPackageW(package.c_str(), &handle_), 0u);
    for (const auto& [name, value] : properties) MsiSetPropertyW(handle_, name.c_str(), value.c_str());
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"}) {
      if (cost) EXPECT_EQ(MsiDoActionW(handle_, action), 0u) << action;
    }
    lines_.clear();
  }
  ~Session() {
    MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
    if (handle_ != 0) MsiCloseHandle(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  MSIHANDLE handle() const { return handle_; }
  // The lines logged since the last call, UTF-8.
  std::vector<std::string> TakeLines() { return std::exchange(lines_, {}); }

 private:
  static int WINAPI Collect(void* context, UINT type, MSIHANDLE record) {
    if ((type & 0xFF000000u) != INSTALLMESSAGE_INFO || record == 0) return 0;
    wchar_t empty[1] = {0};
    DWORD size = 0;
    MsiRecordGetStringW(record, 1, empty, &size);
    std::vector<wchar_t> text(size + 1, 0);
    size += 1;
    MsiRecordGetStringW(record, 1, text.data(), &size);
    std::string line;
    Common::EncodeUtf8(line, InstallerText(text.data()).c_str());
    static_cast<Session*>(context)->lines_.push_back(line);
    return 0;
  }

  MSIHANDLE handle_ = 0;
  std::vector<std::string> lines_;
};

// Whether one of the lines holds the text.
inline bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
}

// What the immediate phase would announce for a store file the test wrote (its path and each branch's
// digest): the value for a package's "MsiSuppCustomActionData" where no immediate action of the store runs
// before the in-script ones; the bare path (which every open refuses) when the file cannot be read as a store.
inline std::wstring AnnouncedStore(const std::wstring& path) {
  std::wstring value;
  return ca_data::AnnouncedValueOfFile(path, value) ? value : path;
}

// The test program's CustomActionData store (made with an empty common branch at the first call), as the
// immediate phase announces it, for "MsiSuppCustomActionData" of every session: a process loads one store for
// its life, so all its sessions must name the same one.
inline const std::wstring& ProcessStore() {
  static const std::wstring store = [] {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string path =
        std::string(temp) + "session_store_" + std::to_string(GetCurrentProcessId()) + ".xml";
    std::ofstream(path, std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
           "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
    return AnnouncedStore(std::wstring(path.begin(), path.end()));
  }();
  return store;
}

}  // namespace inst_supp_test
