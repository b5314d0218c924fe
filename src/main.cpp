#include "app/startup.h"

int main(int argc, char** argv) { return vorda::runMain(argc, argv); }
