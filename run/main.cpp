#include <cstdio>

#include "run/startup.h"

int main(int argc, char** argv) { return cox::startup(argc, argv, stdin); }
