/*
 * Passes the command line to runEvalMain and returns its exit status.
 */
#include "eval/eval.h"

int main(int argc, char** argv) { return vorlanth::eval::runEvalMain(argc, argv); }
