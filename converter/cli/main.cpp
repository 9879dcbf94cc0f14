/*
 * Passes the command line to run() after holdfacts(), returning its result.
 */
#include "converter/cli/run.h"
#include "converter/platform/files.h"

int main(int argc, char** argv) {
    quorlex::holdfacts();
    return quorlex::run(argc, argv);
}
