// The required-products check of brovin's tests: a copy of the session package with a RequiredProducts table
// of the given rows, checked in a session with the given properties (FatalErrorDetails "untouched" before).
#pragma once

#include <windows.h>

#include <msi.h>

#include <string>
#include <vector>

#include "brovin/tests/sessions.h"
#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"

namespace brovin_test {

inline const std::wstring kRequiredTable =
    L"CREATE TABLE `RequiredProducts` (`UpgradeCode` CHAR(38), `PropertyWithInformation` CHAR(72), `Language` "
    L"CHAR(20) PRIMARY KEY `UpgradeCode`, `PropertyWithInformation`)";

inline std::wstring RequiredRow(const std::wstring& code, const std::wstring& property, const std::wstring& language) {
  return L"INSERT INTO `RequiredProducts` (`UpgradeCode`, `PropertyWithInformation`, `Language`) VALUES ('" + code +
         L"', '" + property + L"', '" + language + L"')";
}

struct Check {
  UINT result;
  std::wstring details;
  std::vector<std::string> lines;
};

inline Check Detect(const std::vector<std::wstring>& rows, const Properties& properties) {
  std::vector<std::wstring> statements = {kRequiredTable};
  statements.insert(statements.end(), rows.begin(), rows.end());
  auto session = OpenSession(NewPackage(statements), properties);
  MsiSetPropertyW(session->handle(), L"FatalErrorDetails", L"untouched");
  const UINT result = Tavrix::MsiDetectRequiredProducts(session->handle());
  return {result, Property(*session, L"FatalErrorDetails"), session->TakeLines()};
}

}  // namespace brovin_test
