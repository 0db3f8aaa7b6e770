/*
 * Hands the command line to runQcMain and exits with its result.
 */
#include "qc/qc.h"

int main(int argc, char** argv) { return vorlanth::qc::runQcMain(argc, argv); }
