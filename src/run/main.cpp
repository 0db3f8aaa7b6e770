/*
 * Hands the command line to runMain, whose result becomes the exit status.
 */
#include "run/run.h"

int main(int argc, char** argv) { return vorlanth::runMain(argc, argv); }
