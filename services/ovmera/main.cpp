// ovmera: the agent core. The first argument names the command; the command ends the process on failure.
#include <string>
#include <vector>

#include "ovmera/internal/cmd/cmd.h"

int main(int argc, char** argv) {
  ovmera::cmd::Main(std::vector<std::string>(argv, argv + argc));
  return 0;
}
