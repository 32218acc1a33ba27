#include "inst_supp/msi_supp/user/detail/local_computer_name.h"

#include "network/addr_supp.h"

namespace AccountNames::detail {

std::wstring LocalComputerName() {
  std::wstring name;
  Network::GetLocalComputerName(name);
  return name;
}

}  // namespace AccountNames::detail
