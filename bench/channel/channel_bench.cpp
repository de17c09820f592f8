// End-to-end benchmark of the page-call channel in a real window: the program's own start-up
// with two bench-only commands beside the real ones. "bench_echo" answers with the size of what
// it received and nothing else, the floor that any command pays for the channel; "bench_report"
// prints the page's figures and ends the run. The page script comes from bench_page.js and runs
// in the local page, which may call every command.

#include "velmo/build_settings.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <string>

namespace velmo::bench {
extern const std::span<const unsigned char> kBenchPageScript;
}

namespace {

using namespace velmo;

long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

Answer echo(const PageCall& call) {
    const std::size_t size = std::visit(
        [](const auto& body) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(body)>, JsonBody>)
                return body.text.size();
            else
                return body.bytes.size();
        },
        call.body);
    return resolveWith(std::to_string(size));
}

Answer report(const PageCall& call) {
    const auto* json = std::get_if<JsonBody>(&call.body);
    std::cout << "{\"page\":" << (json ? json->text : "null") << ",\"peakRssKiB\":" << peakRssKiB()
              << "}" << std::endl;
    call.app->requestExit(0, std::chrono::milliseconds(0));
    return resolveWith("null");
}

} // namespace

int main() {
    const auto& page = bench::kBenchPageScript;
    std::string script(reinterpret_cast<const char*>(page.data()), page.size());
    const char* mode = std::getenv("VELMO_BENCH_MODE");
    script.replace(script.find("%MODE%"), 6, mode ? mode : "channel");

    startup::Overrides overrides;
    overrides.address = shell::WindowAddress{shell::WindowAddress::Kind::AppRelative, "index.html"};
    overrides.extraScripts.push_back(std::move(script));
    overrides.extraCommands = {{"bench_echo", echo}, {"bench_report", report}};
    return startup::launch(build::program(), overrides);
}
