// A test-only start-up built from the same libraries as the program. It differs in what a test
// needs to steer: the main window's address comes from VELMO_PROBE_URL, and the script in
// VELMO_PROBE_SCRIPT runs in every top-level document after the desktop bridge script, so
// tests can act from pages that have no script of their own (the local page). With
// VELMO_PROBE_NO_SETUP the shell runs without the setup step.

#include "config/app_config.h"
#include "main/native_commands.h"
#include "main/router.h"
#include "main/startup.h"
#include "main/wiring.h"
#include "shell/child_watch.h"
#include "shell/shell.h"
#include "update/download_slot.h"
#include "velmo/build_settings.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velmo::bridge {
extern const std::span<const unsigned char> kDesktopBridgeScript;
}

using namespace velmo;

int main() {
    auto record =
        config::makeAppConfig({build::kPanelUrl, build::kServiceDomain, build::kPanelHost});
    if (!record) {
        std::cerr << record.error() << "\n";
        return 1;
    }
    auto cfg = startup::shellConfig(*record, build::kWebExtensionDir);

    shell::MainLoopReaper reaper;
    router::NativeCommands commands(reaper);
    router::Router router(commands);
    shell::Builder builder;
    builder.commandHandler(startup::routerHandler(router));
    if (!std::getenv("VELMO_PROBE_NO_SETUP")) {
        builder.setup([](shell::Application& app) -> Result<Ok> {
            app.state().manage(std::make_shared<update::DownloadSlot>());
            shell::WindowSettings settings;
            settings.label =
                std::getenv("VELMO_PROBE_LABEL") ? std::getenv("VELMO_PROBE_LABEL") : "main";
            const char* url = std::getenv("VELMO_PROBE_URL");
            settings.address =
                url ? shell::WindowAddress{shell::WindowAddress::Kind::External, url}
                    : shell::WindowAddress{shell::WindowAddress::Kind::AppRelative, "index.html"};
            settings.title = "probe";
            settings.width = 1000;
            settings.height = 700;
            const auto& bridge = bridge::kDesktopBridgeScript;
            settings.initScripts.push_back(
                {std::string(reinterpret_cast<const char*>(bridge.data()), bridge.size()), true});
            if (const char* file = std::getenv("VELMO_PROBE_SCRIPT")) {
                std::ifstream in(file);
                std::stringstream text;
                text << in.rdbuf();
                settings.initScripts.push_back({text.str(), true});
            }
            auto window = app.createWindow(std::move(settings));
            if (!window) {
                return fail(window.error());
            }
            return Ok{};
        });
    }
    auto code = builder.run(std::move(cfg));
    if (!code) {
        std::cerr << "error while running velmo desktop shell: " << code.error() << "\n";
        return 1;
    }
    return *code;
}
