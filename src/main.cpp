/*
 * Calls useHugePageHeap before runMain, whose result becomes the process's exit status.
 */
#include "app/startup.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  vorda::platform::useHugePageHeap(argv);
  return vorda::runMain(argc, argv);
}
