// tarvel: estimate pi0 from a sample of p-values (see tarvel --help).
#include "cli.h"

int main(int argc, char **argv) { return tarvel_cli::run(argc, argv); }
