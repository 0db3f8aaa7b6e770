// vorlanth-population: writes a run directory of generated data (see population.h).
#include "population/population.h"

int main(int argc, char** argv) { return vorlanth::population::populationMain(argc, argv); }
