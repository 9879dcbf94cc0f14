// Shows progress reports at fake clock readings, for the screen tests:
//   screenprobe size pos elapsed [pos elapsed ...]
#include <chrono>
#include <cstdlib>

#include "console/console.h"
#include "progress/report.h"

int main(int argc, char** argv) {
    using namespace std::chrono;
    if (argc < 4) return 2;
    steady_clock::time_point now{};
    quorlex::console::init();
    quorlex::console::clear();
    quorlex::reporter rep(std::atoll(argv[1]), [&] { return now; });
    rep.start();
    for (int i = 2; i + 1 < argc; i += 2) {
        now = steady_clock::time_point{} + seconds(std::strtoul(argv[i + 1], nullptr, 10));
        rep.show(std::atoll(argv[i]));
    }
    rep.finish();
    return 0;
}
