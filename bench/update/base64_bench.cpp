// The update pieces' base64 reader beside GLib's decoder and coreutils' base64 program, on the
// same texts in the same run: one line of base64, and the same bytes wrapped into lines of 76
// characters ended by CR LF or by LF alone, as mail and PEM tools write them.
//
// Every text of one size decodes to the same number of bytes, so that the rates of the three
// kinds compare the same work. Two rates are given, in decimal units (1 MB/s = 10^6 bytes a
// second): "decoded", of bytes produced, which is what a caller waits for, and "text", of base64
// text read. After the run, one line per benchmark repeats both in MB/s as plain numbers
// (medians where --benchmark_repetitions asks for several runs), for scripts to read:
//
//   rate decoder=ours kind=crlf76 size=8MiB decoded_MBps=5012.3 text_MBps=6851.0
//
// --write_texts=DIR writes the texts to DIR as plain.b64, crlf76.b64 and lf76.b64 (8 MiB decoded
// each), so that other programs can be timed on exactly the same input.

#include "update/base64.h"
#include "update/base64_paths.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using velmo::update::base64DecodedCapacity;
using velmo::update::detail::Base64Path;

enum class Shape { Plain, Crlf76, Lf76 };

constexpr Shape kShapes[] = {Shape::Plain, Shape::Crlf76, Shape::Lf76};

const char* shapeName(Shape shape) {
    switch (shape) {
    case Shape::Plain:
        return "plain";
    case Shape::Crlf76:
        return "crlf76";
    case Shape::Lf76:
        return "lf76";
    }
    return "unknown";
}

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kSizes[] = {8 * kMiB, kMiB};

// The random bytes behind every text of one decoded size.
const std::vector<guchar>& bytes(std::size_t decodedSize) {
    static std::map<std::size_t, std::vector<guchar>> cache;
    auto& entry = cache[decodedSize];
    if (entry.empty()) {
        std::mt19937_64 random(decodedSize);
        entry.resize(decodedSize);
        for (auto& b : entry)
            b = static_cast<guchar>(random());
    }
    return entry;
}

// Those bytes encoded as one line, or wrapped into lines of 76 characters, each line ended.
const std::string& text(std::size_t decodedSize, Shape shape) {
    static std::map<std::pair<std::size_t, Shape>, std::string> cache;
    auto& entry = cache[{decodedSize, shape}];
    if (!entry.empty())
        return entry;
    const auto& raw = bytes(decodedSize);
    gchar* encoded = g_base64_encode(raw.data(), raw.size());
    std::string plain(encoded);
    g_free(encoded);
    if (shape == Shape::Plain) {
        entry = std::move(plain);
        return entry;
    }
    const std::string_view end = shape == Shape::Crlf76 ? "\r\n" : "\n";
    entry.reserve(plain.size() + plain.size() / 76 * end.size() + end.size());
    for (std::size_t i = 0; i < plain.size(); i += 76) {
        entry.append(plain, i, 76);
        entry.append(end);
    }
    return entry;
}

void setRates(benchmark::State& state, std::size_t decodedSize, std::size_t textSize) {
    state.counters["decoded"] = benchmark::Counter(static_cast<double>(decodedSize),
                                                   benchmark::Counter::kIsIterationInvariantRate,
                                                   benchmark::Counter::OneK::kIs1000);
    state.counters["text"] = benchmark::Counter(static_cast<double>(textSize),
                                                benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
}

// What the program does with a piece: decode into a fresh buffer.
void ours(benchmark::State& state, std::size_t size, Shape shape) {
    const std::string& input = text(size, shape);
    for (auto _ : state) {
        auto decoded = velmo::update::decodeBase64(input);
        benchmark::DoNotOptimize(decoded.value().data.get());
    }
    setRates(state, size, input.size());
}

// Each path of the decoder into one buffer, without the allocation.
void oursInto(benchmark::State& state, std::size_t size, Shape shape, Base64Path path) {
    const std::string& input = text(size, shape);
    std::vector<std::uint8_t> out(base64DecodedCapacity(input.size()));
    for (auto _ : state) {
        auto decoded = velmo::update::detail::decodeBase64IntoUsing(path, input, out.data());
        benchmark::DoNotOptimize(decoded.value());
        benchmark::ClobberMemory();
    }
    setRates(state, size, input.size());
}

void glib(benchmark::State& state, std::size_t size, Shape shape) {
    const std::string& input = text(size, shape);
    for (auto _ : state) {
        gsize length = 0;
        guchar* decoded = g_base64_decode(input.c_str(), &length);
        benchmark::DoNotOptimize(decoded);
        g_free(decoded);
    }
    setRates(state, size, input.size());
}

void glibInto(benchmark::State& state, std::size_t size, Shape shape) {
    const std::string& input = text(size, shape);
    std::vector<guchar> out(input.size() / 4 * 3 + 3);
    for (auto _ : state) {
        gint decodeState = 0;
        guint save = 0;
        gsize length =
            g_base64_decode_step(input.data(), input.size(), out.data(), &decodeState, &save);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    setRates(state, size, input.size());
}

// coreutils' base64 as a whole process, as a shell script would use it: reading a file and
// writing to another. It skips only line feeds by itself, so CR LF text needs --ignore-garbage,
// which makes it skip every byte outside the alphabet rather than refuse it.
const char* const kCoreutilsBase64 = "/usr/bin/base64";

std::string textDirectory;

std::string textPath(Shape shape) {
    return textDirectory + "/" + shapeName(shape) + ".b64";
}

bool writeFile(const std::string& path, std::string_view contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return static_cast<bool>(file.flush());
}

bool writeTexts(const std::string& directory) {
    const std::string saved = textDirectory;
    textDirectory = directory;
    bool ok = true;
    for (Shape shape : kShapes)
        ok = ok && writeFile(textPath(shape), text(8 * kMiB, shape));
    textDirectory = saved;
    return ok;
}

// Runs coreutils' base64 on the text file of `shape`, writing the bytes to `outputPath`, and
// says whether it exited with 0.
bool runCoreutils(Shape shape, const char* outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, textPath(shape).c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char program[] = "base64";
    char decode[] = "--decode";
    char ignoreGarbage[] = "--ignore-garbage";
    char* argv[] = {program, decode, shape == Shape::Crlf76 ? ignoreGarbage : nullptr, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kCoreutilsBase64, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void coreutils(benchmark::State& state, Shape shape) {
    for (auto _ : state) {
        if (!runCoreutils(shape, "/dev/null")) {
            state.SkipWithError("base64 --decode failed");
            break;
        }
    }
    setRates(state, 8 * kMiB, text(8 * kMiB, shape).size());
}

bool sameBytes(const std::vector<guchar>& expected, const std::uint8_t* data, std::size_t size) {
    return size == expected.size() && std::equal(expected.begin(), expected.end(), data);
}

// Every decoder must give back the bytes behind each text, or the figures compare different
// work.
bool decodersAgree(bool withCoreutils) {
    for (std::size_t size : kSizes) {
        const auto& expected = bytes(size);
        for (Shape shape : kShapes) {
            const std::string& input = text(size, shape);
            gsize length = 0;
            guchar* fromGlib = g_base64_decode(input.c_str(), &length);
            const bool glibSame = sameBytes(expected, fromGlib, length);
            g_free(fromGlib);
            auto fromOurs = velmo::update::decodeBase64(input);
            bool oursSame =
                fromOurs.ok() && sameBytes(expected, fromOurs->data.get(), fromOurs->size);
            for (Base64Path path : velmo::update::detail::kBase64Paths) {
                std::vector<std::uint8_t> out(base64DecodedCapacity(input.size()));
                auto n = velmo::update::detail::decodeBase64IntoUsing(path, input, out.data());
                oursSame = oursSame && n.ok() && sameBytes(expected, out.data(), *n);
            }
            if (!glibSame || !oursSame) {
                std::fprintf(stderr, "%s decoder disagrees on the %s text of %zu bytes\n",
                             glibSame ? "our" : "GLib's", shapeName(shape), size);
                return false;
            }
        }
    }
    if (!withCoreutils)
        return true;
    const std::string output = textDirectory + "/decoded";
    for (Shape shape : kShapes) {
        std::ifstream file;
        std::string decoded;
        if (runCoreutils(shape, output.c_str())) {
            file.open(output, std::ios::binary);
            decoded.assign(std::istreambuf_iterator<char>(file), {});
        }
        std::remove(output.c_str());
        if (!sameBytes(bytes(8 * kMiB), reinterpret_cast<const std::uint8_t*>(decoded.data()),
                       decoded.size())) {
            std::fprintf(stderr, "coreutils' base64 disagrees on the %s text\n", shapeName(shape));
            return false;
        }
    }
    return true;
}

std::string sizeName(std::size_t size) {
    return std::to_string(size / kMiB) + "MiB";
}

void registerAll(bool withCoreutils) {
    for (std::size_t size : kSizes) {
        const std::string s = sizeName(size);
        for (Shape shape : kShapes) {
            const std::string k = shapeName(shape);
            benchmark::RegisterBenchmark(("ours/" + k + "/" + s).c_str(), ours, size, shape);
            for (Base64Path path : velmo::update::detail::kBase64Paths) {
                const std::string p(velmo::update::detail::base64PathName(path));
                benchmark::RegisterBenchmark(("ours-" + p + "/" + k + "/" + s).c_str(), oursInto,
                                             size, shape, path);
            }
            benchmark::RegisterBenchmark(("glib/" + k + "/" + s).c_str(), glib, size, shape);
            benchmark::RegisterBenchmark(("glib-step/" + k + "/" + s).c_str(), glibInto, size,
                                         shape);
        }
    }
    if (withCoreutils) {
        for (Shape shape : kShapes)
            benchmark::RegisterBenchmark(
                (std::string("coreutils/") + shapeName(shape) + "/" + sizeName(8 * kMiB)).c_str(),
                coreutils, shape)
                ->UseRealTime();
    }
}

// The console report, and afterwards the rates of each benchmark as plain numbers. With
// repetitions, the median stands for a benchmark; without, its one run.
class RateReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a script reading the output gets plain text.
    RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single)
                continue;
            const std::string name = run.run_name.function_name;
            const auto decoded = run.counters.find("decoded");
            const auto text = run.counters.find("text");
            if (decoded == run.counters.end() || text == run.counters.end())
                continue;
            m_lines.push_back(line(name, decoded->second.value, text->second.value));
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const std::string& l : m_lines)
            GetOutputStream() << l << "\n";
        GetOutputStream().flush();
    }

private:
    // "decoder/kind/size" becomes "decoder=... kind=... size=...".
    static std::string line(const std::string& name, double decoded, double text) {
        std::string fields;
        const char* keys[] = {"decoder", "kind", "size"};
        std::size_t start = 0;
        for (const char* key : keys) {
            const std::size_t slash = std::min(name.find('/', start), name.size());
            fields += std::string(" ") + key + "=" + name.substr(start, slash - start);
            start = std::min(slash + 1, name.size());
        }
        char rates[96];
        std::snprintf(rates, sizeof rates, " decoded_MBps=%.1f text_MBps=%.1f", decoded / 1e6,
                      text / 1e6);
        return "rate" + fields + rates;
    }

    std::vector<std::string> m_lines;
};

} // namespace

int main(int argc, char** argv) {
    std::string writeTo;
    bool withCoreutils = access(kCoreutilsBase64, X_OK) == 0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--write_texts="))
            writeTo = arg.substr(std::strlen("--write_texts="));
        else if (arg == "--no_coreutils")
            withCoreutils = false;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    if (!writeTo.empty()) {
        if (!writeTexts(writeTo)) {
            std::fprintf(stderr, "cannot write the texts to %s\n", writeTo.c_str());
            return EXIT_FAILURE;
        }
        return EXIT_SUCCESS;
    }

    // coreutils reads its input from files, which live in a directory of the run's own.
    char directory[] = "/tmp/velmo-base64-bench-XXXXXX";
    if (withCoreutils) {
        if (mkdtemp(directory) && writeTexts(directory)) {
            textDirectory = directory;
        } else {
            std::fprintf(stderr, "cannot write the texts for coreutils; leaving it out\n");
            withCoreutils = false;
        }
    }
    auto cleanUp = [&] {
        if (textDirectory.empty())
            return;
        for (Shape shape : kShapes)
            std::remove(textPath(shape).c_str());
        rmdir(textDirectory.c_str());
    };

    if (!decodersAgree(withCoreutils)) {
        cleanUp();
        return EXIT_FAILURE;
    }
    std::printf("vector path: %s\n",
                std::string(velmo::update::detail::base64VectorPathName()).c_str());
    registerAll(withCoreutils);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        cleanUp();
        return EXIT_FAILURE;
    }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    cleanUp();
    return EXIT_SUCCESS;
}
