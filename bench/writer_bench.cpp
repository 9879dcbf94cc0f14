// The dump writer alone, from memory into a sink that drops everything, so
// that a change to the hot loop is measured without the file system.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "converter/engine/dump.h"

namespace {

// Serves the same random bytes, in reads as large as asked, for size bytes.
class looped final : public quorlex::source {
public:
    looped(const std::vector<unsigned char>& data, int64_t size) : data_(data), left_(size) {}
    std::ptrdiff_t read(unsigned char* buf, size_t len) override {
        size_t k = std::min({len, data_.size(), size_t(left_)});
        std::memcpy(buf, data_.data(), k);
        left_ -= int64_t(k);
        return std::ptrdiff_t(k);
    }

private:
    const std::vector<unsigned char>& data_;
    int64_t left_;
};

class discard final : public quorlex::sink {
public:
    bool write(const char* data, size_t len) override {
        benchmark::DoNotOptimize(data);
        total += len;
        return true;
    }
    uint64_t total = 0;
};

// A few input blocks: the source's copy stays in the cache, as the read of
// a file does not.
const std::vector<unsigned char>& randombytes() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(4 * quorlex::dumper::inblock);
        std::mt19937 rng(1);
        for (auto& c : d) c = static_cast<unsigned char>(rng());
        return d;
    }();
    return data;
}

// Rows of range(0) bytes by the kernel set range(1): 0 for the process's
// (QUORLEX_KERNELS, else the processor's best), 1 scalar, 2 SSE2, 3 AVX2.
void writer(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    using quorlex::kernels::kset;
    const kset sets[] = {quorlex::kernels::chosen(), kset::scalar, kset::sse2, kset::avx2};
    const kset w = sets[state.range(1)];
    if (!quorlex::kernels::runs(w)) {
        state.SkipWithError("this processor cannot run this kernel set");
        return;
    }
    const int64_t size = 8 << 20;
    uint64_t out = 0;
    for (auto _ : state) {
        quorlex::dumper d(size, n, w);
        looped in(randombytes(), size);
        discard sink;
        benchmark::DoNotOptimize(d.write(in, sink, "bench"));
        out += sink.total;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["out"] = benchmark::Counter(double(out), benchmark::Counter::kIsRate,
                                               benchmark::Counter::kIs1024);
}

double lowest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Five rounds of each, reported as their median and mean with the lowest
// and the highest, so that a figure comes with its spread.
BENCHMARK(writer)
    ->ArgNames({"n", "writer"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 17, 31, 100, 1000, 4095, 4096, 16385, 65536}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", lowest)
    ->ComputeStatistics("max", highest)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
