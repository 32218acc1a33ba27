// Helpers of the Windows-layer tests: a replacement NT call layer for one scope, reg.exe as an outside
// process, and the Windows error at the cause of an error.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/error.h"
#include "testing/folders.h"
#include "testing/layer_scope.h"
#include "testing/reg_run.h"
#include "winex/layer_nt.h"

namespace winex_test {

// Installs a replacement layer for one test and puts the process's back afterwards.
using native_testing::LayerScope;
// ASCII text of a wide string (the tests' names and paths).
using native_testing::Narrow;

// What reg.exe prints for a command, as a separate process.
using native_testing::RunReg;

// The key as reg.exe exports it (Wine's reg query shows no REG_QWORD data): the file's UTF-16 text as ASCII,
// with a QWORD as "hex(b):" and its eight bytes, least significant first.
inline std::string RegExport(const std::string& key) {
  const std::string file = native_testing::TempFolderA() + "\\reg_export_" + std::to_string(GetCurrentProcessId()) + ".reg";
  RunReg("export \"" + key + "\" \"" + file + "\" /y");
  const std::string bytes = native_testing::ReadAll(std::wstring(file.begin(), file.end()));
  DeleteFileA(file.c_str());
  std::string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  return text;
}

// The value (in its HRESULT form) of the system record that is the error's cause; 0 when there is none.
inline std::uint32_t WindowsCause(const Common::Error& error) {
  const Common::Error cause = Common::Error::GetInner(error);
  if (!cause.Record() || cause.Record()->code != Common::kSystemErrorCode) return 0;
  return static_cast<std::uint32_t>(cause.Record()->kind->GetNumberField(cause.Record(), "code"));
}

}  // namespace winex_test
