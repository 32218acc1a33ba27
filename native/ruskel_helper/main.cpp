// ruskel_helper.exe: a window program without a window; everything is in launcher.h.
#include "ruskel_helper/launcher.h"

int wmain(int argc, wchar_t** argv) {
  return RuskelHelper::Run(argc, argv);
}
