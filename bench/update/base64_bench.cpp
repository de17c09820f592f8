// The update pieces' base64 reader beside GLib's decoder, on the same texts in the same run.
// Rates are of base64 text consumed, in decimal units (1 GB/s = 10^9 bytes of text a second).

#include "update/base64.h"
#include "update/base64_paths.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using velmo::update::base64DecodedCapacity;
using velmo::update::detail::Base64Path;

enum class Shape { Plain, Wrapped };

// Random bytes encoded to exactly `textSize` characters (a multiple of 4), as one line or
// wrapped into lines of 76 with CR LF.
const std::string& text(std::size_t textSize, Shape shape) {
    static std::map<std::pair<std::size_t, Shape>, std::string> cache;
    auto& entry = cache[{textSize, shape}];
    if (!entry.empty())
        return entry;
    std::mt19937_64 random(textSize);
    std::vector<guchar> bytes(textSize / 4 * 3);
    for (auto& b : bytes)
        b = static_cast<guchar>(random());
    gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
    std::string plain(encoded);
    g_free(encoded);
    if (shape == Shape::Plain) {
        entry = std::move(plain);
    } else {
        for (std::size_t i = 0; i < plain.size(); i += 76)
            entry += plain.substr(i, 76) + "\r\n";
    }
    return entry;
}

void setRate(benchmark::State& state, std::size_t textSize) {
    state.counters["text"] = benchmark::Counter(static_cast<double>(textSize),
                                                benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
}

void ours(benchmark::State& state, Shape shape) {
    const std::string& input = text(static_cast<std::size_t>(state.range(0)), shape);
    for (auto _ : state) {
        auto bytes = velmo::update::decodeBase64(input);
        benchmark::DoNotOptimize(bytes.value().data.get());
    }
    setRate(state, input.size());
}

void oursInto(benchmark::State& state, Base64Path path) {
    const std::string& input = text(static_cast<std::size_t>(state.range(0)), Shape::Plain);
    std::vector<std::uint8_t> out(base64DecodedCapacity(input.size()));
    for (auto _ : state) {
        auto size = velmo::update::detail::decodeBase64IntoUsing(path, input, out.data());
        benchmark::DoNotOptimize(size.value());
        benchmark::ClobberMemory();
    }
    setRate(state, input.size());
}

void glib(benchmark::State& state, Shape shape) {
    const std::string& input = text(static_cast<std::size_t>(state.range(0)), shape);
    for (auto _ : state) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(input.c_str(), &length);
        benchmark::DoNotOptimize(bytes);
        g_free(bytes);
    }
    setRate(state, input.size());
}

void glibInto(benchmark::State& state) {
    const std::string& input = text(static_cast<std::size_t>(state.range(0)), Shape::Plain);
    std::vector<guchar> out(input.size() / 4 * 3 + 3);
    for (auto _ : state) {
        gint decodeState = 0;
        guint save = 0;
        gsize size =
            g_base64_decode_step(input.data(), input.size(), out.data(), &decodeState, &save);
        benchmark::DoNotOptimize(size);
        benchmark::ClobberMemory();
    }
    setRate(state, input.size());
}

constexpr std::int64_t kMiB = 1 << 20;

BENCHMARK_CAPTURE(ours, plain, Shape::Plain)->Arg(8 * kMiB)->Arg(kMiB);
BENCHMARK_CAPTURE(glib, plain, Shape::Plain)->Arg(8 * kMiB)->Arg(kMiB);
BENCHMARK_CAPTURE(oursInto, best, Base64Path::Best)->Arg(8 * kMiB)->Arg(kMiB);
BENCHMARK_CAPTURE(oursInto, scalar, Base64Path::Scalar)->Arg(8 * kMiB)->Arg(kMiB);
BENCHMARK(glibInto)->Arg(8 * kMiB)->Arg(kMiB);
BENCHMARK_CAPTURE(ours, wrapped, Shape::Wrapped)->Arg(8 * kMiB)->Arg(kMiB);
BENCHMARK_CAPTURE(glib, wrapped, Shape::Wrapped)->Arg(8 * kMiB)->Arg(kMiB);

// Both decoders must give the same bytes for the benchmark's texts, or the figures compare
// different work.
bool sameOutput() {
    for (std::size_t size : {std::size_t(8 * kMiB), std::size_t(kMiB)}) {
        for (Shape shape : {Shape::Plain, Shape::Wrapped}) {
            const std::string& input = text(size, shape);
            gsize length = 0;
            guchar* expected = g_base64_decode(input.c_str(), &length);
            auto actual = velmo::update::decodeBase64(input);
            const bool same = actual.ok() && actual->size == length &&
                              std::equal(expected, expected + length, actual->data.get());
            g_free(expected);
            if (!same)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (!sameOutput()) {
        std::fprintf(stderr, "the decoders disagree on the benchmark texts\n");
        return EXIT_FAILURE;
    }
    std::printf("vector path: %s\n",
                velmo::update::detail::base64HasVectorPath() ? "AVX2" : "none");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
