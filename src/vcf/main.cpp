/*
 * Hands the command line to runVcfMain and returns its result as the exit status.
 */
#include "vcf/vcf.h"

int main(int argc, char** argv) { return vorlanth::vcf::runVcfMain(argc, argv); }
