// End-to-end benchmark of the page-call channel in a real window. It is the program's own
// start-up with two bench-only commands beside the real ones: "bench_echo" answers with the
// size of what it received and nothing else, the floor that any command pays for the channel;
// "bench_report" prints the page's figures and ends the run. The page script comes from
// bench_page.js and runs in the local page, which may call every command.

#include "config/app_config.h"
#include "main/native_commands.h"
#include "main/router.h"
#include "main/wiring.h"
#include "shell/child_watch.h"
#include "shell/shell.h"
#include "update/download_slot.h"
#include "velmo/build_settings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <string>

namespace velmo::bench {
extern const std::span<const unsigned char> kBenchPageScript;
}

using namespace velmo;

namespace {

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

} // namespace

int main() {
    auto record =
        config::makeAppConfig({build::kPanelUrl, build::kServiceDomain, build::kPanelHost});
    if (!record) {
        return 1;
    }
    auto cfg = startup::shellConfig(*record, build::kWebExtensionDir);
    auto check = cfg.mayCall;
    cfg.mayCall = [check](std::string_view command, std::string_view label, std::string_view url) {
        return command.starts_with("bench_") || check(command, label, url);
    };

    shell::MainLoopReaper reaper;
    router::NativeCommands commands(reaper);
    router::Router router(commands);
    auto routed = startup::routerHandler(router);
    shell::Builder builder;
    builder.commandHandler([&](const shell::PageCall& call) -> std::optional<shell::CallAnswer> {
        if (call.command == "bench_echo") {
            size_t size = std::visit(
                [](const auto& args) -> size_t {
                    if constexpr (std::is_same_v<std::decay_t<decltype(args)>, shell::JsonArgs>)
                        return args.text.size();
                    else
                        return args.bytes.size();
                },
                call.args);
            return shell::CallAnswer{true, std::to_string(size)};
        }
        if (call.command == "bench_report") {
            const auto& text = std::get<shell::JsonArgs>(call.args).text;
            std::cout << "{\"page\":" << text << ",\"peakRssKiB\":" << peakRssKiB() << "}"
                      << std::endl;
            call.app->requestExit(0);
            return shell::CallAnswer{true, "null"};
        }
        return routed(call);
    });
    builder.setup([](shell::Application& app) -> Result<Ok> {
        app.state().manage(std::make_shared<update::DownloadSlot>());
        shell::WindowSettings settings;
        settings.label = "main";
        settings.address = {shell::WindowAddress::Kind::AppRelative, "index.html"};
        settings.title = "bench";
        const auto& script = bench::kBenchPageScript;
        std::string text(reinterpret_cast<const char*>(script.data()), script.size());
        const char* mode = std::getenv("VELMO_BENCH_MODE");
        text.replace(text.find("@MODE@"), 6, mode ? mode : "channel");
        settings.initScripts.push_back({std::move(text), true});
        auto window = app.createWindow(std::move(settings));
        if (!window) {
            return fail(window.error());
        }
        return Ok{};
    });
    auto code = builder.run(std::move(cfg));
    return code ? *code : 1;
}
