/*
 * Program entry: hands the command line to runImportMain and returns its exit status.
 */
#include "import/import.h"

int main(int argc, char** argv) { return vorlanth::import::runImportMain(argc, argv); }
