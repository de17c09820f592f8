// Parsing speed over the inputs of the web-platform-tests URL table, each with its base, against
// GLib's RFC 3986 parser on the same inputs in the same run. The two follow different
// standards; GLib is the cost a caller would pay without a parser of its own.

#include "url/url.h"
#include "wpt_inputs.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using Input = velmo::bench::UrlInput;

const std::vector<Input>& inputs() {
    return velmo::bench::wptUrlInputs();
}

void BM_VelmoUrlParse(benchmark::State& state) {
    // Bases are parsed once, outside the timed loop, for both parsers.
    std::vector<std::optional<velmo::url::Url>> bases;
    for (const Input& item : inputs()) {
        std::optional<velmo::url::Url> base;
        if (item.base) {
            if (auto parsed = velmo::url::parse(*item.base)) {
                base = std::move(*parsed);
            }
        }
        bases.push_back(std::move(base));
    }
    for (auto _ : state) {
        for (size_t i = 0; i < inputs().size(); ++i) {
            auto result = velmo::url::parse(inputs()[i].input, bases[i] ? &*bases[i] : nullptr);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs().size()));
}
BENCHMARK(BM_VelmoUrlParse);

void glibParse(benchmark::State& state, GUriFlags flags) {
    std::vector<GUri*> bases;
    for (const Input& item : inputs()) {
        bases.push_back(item.base ? g_uri_parse(item.base->c_str(), flags, nullptr) : nullptr);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < inputs().size(); ++i) {
            GError* error = nullptr;
            GUri* uri =
                bases[i] ? g_uri_parse_relative(bases[i], inputs()[i].input.c_str(), flags, &error)
                         : g_uri_parse(inputs()[i].input.c_str(), flags, &error);
            benchmark::DoNotOptimize(uri);
            if (uri != nullptr) {
                g_uri_unref(uri);
            }
            if (error != nullptr) {
                g_error_free(error);
            }
        }
    }
    for (GUri* base : bases) {
        if (base != nullptr) {
            g_uri_unref(base);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs().size()));
}

void BM_GlibUriParse(benchmark::State& state) {
    glibParse(state, G_URI_FLAGS_NONE);
}
BENCHMARK(BM_GlibUriParse);

void BM_GlibUriParseRelaxed(benchmark::State& state) {
    glibParse(state, G_URI_FLAGS_PARSE_RELAXED);
}
BENCHMARK(BM_GlibUriParseRelaxed);

} // namespace

BENCHMARK_MAIN();
