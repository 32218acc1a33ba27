// keshlin: the credentials store.
#include "keshlin/internal/app/app.h"

int main(int argc, char** argv) {
  return keshlin::app::Main(argc, argv);
}
