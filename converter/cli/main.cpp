#include "converter/cli/run.h"

int main(int argc, char** argv) { return quorlex::run(argc, argv); }
