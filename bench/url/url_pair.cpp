// URL parsing of the web-platform-tests inputs, ours beside GLib's g_uri_parse, for the
// performance table (bench/table.py). Bases are parsed once, outside what is measured, for both.
//
//   velmo_url_pair pairs RUNS PASSES   one JSON line: for each run the seconds that PASSES
//                                      passes over all inputs took with each parser, the two
//                                      measured in turn, first one then the other
//   velmo_url_pair count ours|glib     one pass with one parser inside a function of its own,
//                                      for callgrind's --toggle-collect

#include "url/url.h"
#include "wpt_inputs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmo::bench::wptUrlInputs;

struct Bases {
    std::vector<std::optional<velmo::url::Url>> ours;
    std::vector<GUri*> glib;
};

Bases parseBases() {
    Bases bases;
    for (const auto& item : wptUrlInputs()) {
        std::optional<velmo::url::Url> base;
        GUri* glibBase = nullptr;
        if (item.base) {
            if (auto parsed = velmo::url::parse(*item.base)) {
                base = std::move(*parsed);
            }
            glibBase = g_uri_parse(item.base->c_str(), G_URI_FLAGS_NONE, nullptr);
        }
        bases.ours.push_back(std::move(base));
        bases.glib.push_back(glibBase);
    }
    return bases;
}

// Counts the successful parses, which also keeps the compiler from dropping the work.
std::size_t oursPass(const Bases& bases) {
    const auto& inputs = wptUrlInputs();
    std::size_t ok = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto* base = bases.ours[i] ? &*bases.ours[i] : nullptr;
        auto result = velmo::url::parse(inputs[i].input, base);
        ok += result ? 1 : 0;
    }
    return ok;
}

std::size_t glibPass(const Bases& bases) {
    const auto& inputs = wptUrlInputs();
    std::size_t ok = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        GUri* uri = bases.glib[i] ? g_uri_parse_relative(bases.glib[i], inputs[i].input.c_str(),
                                                         G_URI_FLAGS_NONE, nullptr)
                                  : g_uri_parse(inputs[i].input.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (uri != nullptr) {
            ++ok;
            g_uri_unref(uri);
        }
    }
    return ok;
}

template <typename Pass>
double timed(Pass pass, const Bases& bases, long passes, std::size_t& sink) {
    const auto begin = std::chrono::steady_clock::now();
    for (long p = 0; p < passes; ++p) {
        sink += pass(bases);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

} // namespace

// One pass each, under names that callgrind can be told to count alone.
extern "C" [[gnu::noinline]] std::size_t velmo_bench_count_ours(const void* bases) {
    return oursPass(*static_cast<const Bases*>(bases));
}
extern "C" [[gnu::noinline]] std::size_t velmo_bench_count_glib(const void* bases) {
    return glibPass(*static_cast<const Bases*>(bases));
}

int main(int argc, char** argv) {
    if (wptUrlInputs().empty()) {
        std::fprintf(stderr, "no inputs in %s\n", VELMO_WPT_URLTESTDATA);
        return 1;
    }
    const Bases bases = parseBases();
    std::size_t sink = 0;
    if (argc == 4 && std::strcmp(argv[1], "pairs") == 0) {
        const long runs = std::strtol(argv[2], nullptr, 10);
        const long passes = std::strtol(argv[3], nullptr, 10);
        std::string out = "{\"inputs\":" + std::to_string(wptUrlInputs().size()) + ",\"runs\":[";
        for (long run = 0; run < runs; ++run) {
            // The order alternates, so that neither parser always runs on a warmer cache.
            double ours = 0, glib = 0;
            if (run % 2 == 0) {
                ours = timed(oursPass, bases, passes, sink);
                glib = timed(glibPass, bases, passes, sink);
            } else {
                glib = timed(glibPass, bases, passes, sink);
                ours = timed(oursPass, bases, passes, sink);
            }
            char row[128];
            std::snprintf(row, sizeof row, "%s{\"ours\":%.9f,\"glib\":%.9f}", run ? "," : "", ours,
                          glib);
            out += row;
        }
        out += "],\"passes\":" + std::to_string(passes) + ",\"sink\":" + std::to_string(sink) + "}";
        std::puts(out.c_str());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "count") == 0) {
        const bool ours = std::strcmp(argv[2], "ours") == 0;
        sink = ours ? velmo_bench_count_ours(&bases) : velmo_bench_count_glib(&bases);
        std::printf("{\"inputs\":%zu,\"parsed\":%zu}\n", wptUrlInputs().size(), sink);
        return 0;
    }
    std::fprintf(stderr, "usage: %s pairs RUNS PASSES | count ours|glib\n", argv[0]);
    return 2;
}
