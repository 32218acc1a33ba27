// Masking and account replacement over arbitrary connection strings: no crash, and the password given to the
// account never shows through the mask.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvish/korvish.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  for (const char* driver : {"mysql", "postgres", "mssql", "sqlite3"}) {
    (void)korvish::MaskConnectionString(driver, in);
  }
  const std::string with = korvish::WithMySQLAccount(in, "u", "Zq9SECRETzq");
  if (in.find("Zq9SECRETzq") == std::string::npos &&
      korvish::MaskConnectionString("mysql", with).find("Zq9SECRETzq") != std::string::npos) {
    std::abort();
  }
  return 0;
}
