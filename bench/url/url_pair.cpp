// URL parsing of the web-platform-tests inputs, ours beside GLib's g_uri_parse and, when the
// build found them, the fastest URL parsers of Debian's archive (Boost.URL and uriparser), for
// the performance table (bench/table.py). Bases are parsed once, outside what is measured, for
// all of them. GLib, Boost.URL and uriparser read RFC 3986 references, not the WHATWG's URLs:
// they validate and split, and resolve against the base, but host parsing, percent-encoding and
// serialization to an href are ours alone.
//
//   velmo_url_pair pairs RUNS PASSES   one JSON line: for each run the seconds that PASSES
//                                      passes over all inputs took with each parser, the parsers
//                                      measured in turn, in an order that turns from run to run
//   velmo_url_pair count ours|glib     one pass with one parser inside a function of its own,
//                                      for callgrind's --toggle-collect
//
// The comparison with ada, the WHATWG parser inside Node.js, goes the way a page gets an href:
// for each input its base is parsed and then the input against it, and the href is written
// out, as Node's `new URL(input, base).href` does (bench/node/anchors.js is the other side).
//
//   velmo_url_pair hrefs FILE          one JSON line: the href of every input of FILE (JSON,
//                                      the WPT table's form), null where parsing fails
//   velmo_url_pair ada-side WARMUP FILE PASSES [FILE PASSES]...
//                                      one JSON line: for each FILE the seconds that PASSES
//                                      passes over its inputs took, after WARMUP passes that
//                                      are not kept

#include "url/url.h"
#include "wpt_inputs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef VELMO_BENCH_BOOST_URL
#include <boost/url.hpp>
#endif
#ifdef VELMO_BENCH_URIPARSER
#include <uriparser/Uri.h>
#endif

namespace {

using velmo::bench::wptUrlInputs;

struct Bases {
    std::vector<std::optional<velmo::url::Url>> ours;
    std::vector<GUri*> glib;
#ifdef VELMO_BENCH_BOOST_URL
    std::vector<std::optional<boost::urls::url>> boost;
#endif
#ifdef VELMO_BENCH_URIPARSER
    std::vector<std::unique_ptr<UriUriA, void (*)(UriUriA*)>> uriparser;
#endif
};

#ifdef VELMO_BENCH_URIPARSER
void freeUri(UriUriA* uri) {
    uriFreeUriMembersA(uri);
    delete uri;
}
#endif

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
#ifdef VELMO_BENCH_BOOST_URL
        std::optional<boost::urls::url> boostBase;
        if (item.base) {
            if (auto parsed = boost::urls::parse_uri(*item.base)) {
                boostBase = boost::urls::url(*parsed);
            }
        }
        bases.boost.push_back(std::move(boostBase));
#endif
#ifdef VELMO_BENCH_URIPARSER
        std::unique_ptr<UriUriA, void (*)(UriUriA*)> uriBase(nullptr, freeUri);
        if (item.base) {
            auto* uri = new UriUriA{};
            const char* error = nullptr;
            if (uriParseSingleUriA(uri, item.base->c_str(), &error) == URI_SUCCESS) {
                uriBase.reset(uri);
            } else {
                delete uri;
            }
        }
        bases.uriparser.push_back(std::move(uriBase));
#endif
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

#ifdef VELMO_BENCH_BOOST_URL
// A reference against its base is resolved into a URL of its own, as g_uri_parse_relative does.
std::size_t boostPass(const Bases& bases) {
    const auto& inputs = wptUrlInputs();
    std::size_t ok = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (bases.boost[i]) {
            auto reference = boost::urls::parse_uri_reference(inputs[i].input);
            if (!reference) {
                continue;
            }
            boost::urls::url resolved;
            ok += boost::urls::resolve(*bases.boost[i], *reference, resolved) ? 1 : 0;
        } else {
            ok += boost::urls::parse_uri(inputs[i].input) ? 1 : 0;
        }
    }
    return ok;
}
#endif

#ifdef VELMO_BENCH_URIPARSER
std::size_t uriparserPass(const Bases& bases) {
    const auto& inputs = wptUrlInputs();
    std::size_t ok = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        UriUriA uri{};
        const char* error = nullptr;
        if (uriParseSingleUriA(&uri, inputs[i].input.c_str(), &error) != URI_SUCCESS) {
            continue;
        }
        if (bases.uriparser[i]) {
            UriUriA resolved{};
            ok += uriAddBaseUriA(&resolved, &uri, bases.uriparser[i].get()) == URI_SUCCESS;
            uriFreeUriMembersA(&resolved);
        } else {
            ++ok;
        }
        uriFreeUriMembersA(&uri);
    }
    return ok;
}
#endif

struct Parser {
    const char* name;
    std::size_t (*pass)(const Bases&);
};

const Parser kParsers[] = {
    {"ours", oursPass},
    {"glib", glibPass},
#ifdef VELMO_BENCH_BOOST_URL
    {"boost", boostPass},
#endif
#ifdef VELMO_BENCH_URIPARSER
    {"uriparser", uriparserPass},
#endif
};
constexpr std::size_t kParserCount = sizeof kParsers / sizeof kParsers[0];

template <typename Pass>
double timed(Pass pass, const Bases& bases, long passes, std::size_t& sink) {
    const auto begin = std::chrono::steady_clock::now();
    for (long p = 0; p < passes; ++p) {
        sink += pass(bases);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// What a page pays for an href: the base and then the input parsed, and the href written. The
// length of each href goes into the sum, so that none of the work can be left out.
std::size_t hrefPass(const std::vector<velmo::bench::UrlInput>& inputs) {
    std::size_t sink = 0;
    for (const auto& item : inputs) {
        if (item.base) {
            auto base = velmo::url::parse(*item.base);
            if (!base) {
                continue;
            }
            if (auto url = velmo::url::parse(item.input, &*base)) {
                sink += url->href().size();
            }
        } else if (auto url = velmo::url::parse(item.input)) {
            sink += url->href().size();
        }
    }
    return sink;
}

std::optional<std::string> hrefOf(const velmo::bench::UrlInput& item) {
    std::optional<velmo::url::Url> base;
    if (item.base) {
        auto parsed = velmo::url::parse(*item.base);
        if (!parsed) {
            return std::nullopt;
        }
        base = std::move(*parsed);
    }
    auto url = velmo::url::parse(item.input, base ? &*base : nullptr);
    return url ? std::optional<std::string>(url->href()) : std::nullopt;
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

int hrefsMain(const char* file) {
    const auto inputs = velmo::bench::loadUrlInputs(file);
    std::string out = "[";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        out += i ? "," : "";
        if (auto href = hrefOf(inputs[i])) {
            appendJsonString(out, *href);
        } else {
            out += "null";
        }
    }
    out += "]";
    std::puts(out.c_str());
    return 0;
}

int adaSideMain(int argc, char** argv) {
    const long warmup = std::strtol(argv[2], nullptr, 10);
    std::string out = "{\"seconds\":[";
    std::size_t sink = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        const auto inputs = velmo::bench::loadUrlInputs(argv[i]);
        const long passes = std::strtol(argv[i + 1], nullptr, 10);
        for (long p = 0; p < warmup; ++p) {
            sink += hrefPass(inputs);
        }
        const auto begin = std::chrono::steady_clock::now();
        for (long p = 0; p < passes; ++p) {
            sink += hrefPass(inputs);
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        char cell[32];
        std::snprintf(cell, sizeof cell, "%s%.9f", i > 3 ? "," : "", took);
        out += cell;
    }
    out += "],\"sink\":" + std::to_string(sink) + "}";
    std::puts(out.c_str());
    return 0;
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
    if (argc == 3 && std::strcmp(argv[1], "hrefs") == 0) {
        return hrefsMain(argv[2]);
    }
    if (argc >= 5 && argc % 2 == 1 && std::strcmp(argv[1], "ada-side") == 0) {
        return adaSideMain(argc, argv);
    }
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
            // The order turns, so that no parser always runs on a warmer cache.
            double took[kParserCount] = {};
            for (std::size_t k = 0; k < kParserCount; ++k) {
                const std::size_t p = (k + static_cast<std::size_t>(run)) % kParserCount;
                took[p] = timed(kParsers[p].pass, bases, passes, sink);
            }
            out += run ? ",{" : "{";
            for (std::size_t p = 0; p < kParserCount; ++p) {
                char cell[64];
                std::snprintf(cell, sizeof cell, "%s\"%s\":%.9f", p ? "," : "", kParsers[p].name,
                              took[p]);
                out += cell;
            }
            out += "}";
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
    std::fprintf(stderr,
                 "usage: %s pairs RUNS PASSES | count ours|glib | hrefs FILE | ada-side WARMUP "
                 "FILE PASSES [FILE PASSES]...\n",
                 argv[0]);
    return 2;
}
