// Start-up: builds the shell from the configuration record, registers the command router and
// the setup step, and runs the event loop until the main window closes.

#include "config/app_config.h"
#include "main/native_commands.h"
#include "main/router.h"
#include "main/startup.h"
#include "main/wiring.h"
#include "shell/child_watch.h"
#include "shell/shell.h"
#include "update/download_slot.h"
#include "velmo/build_settings.h"

#include <iostream>
#include <span>

namespace velmo::bridge {
extern const std::span<const unsigned char> kDesktopBridgeScript;
}

namespace {

using namespace velmo;

constexpr std::string_view kFailurePrefix = "error while running velmo desktop shell: ";

Result<Ok> setup(shell::Application& app) {
    app.state().manage(std::make_shared<update::DownloadSlot>());

    auto address = startup::mainWindowAddress(build::kPanelUrl);
    if (!address) {
        return fail(address.error());
    }
    shell::WindowSettings settings;
    settings.label = startup::kMainWindowLabel;
    if (const auto* external = std::get_if<startup::ExternalPage>(&*address)) {
        settings.address = {shell::WindowAddress::Kind::External, external->href};
    } else {
        settings.address = {shell::WindowAddress::Kind::AppRelative,
                            std::get<startup::AppRelativePage>(*address).path};
    }
    settings.title = startup::kMainWindowTitle;
    settings.width = startup::kInnerWidth;
    settings.height = startup::kInnerHeight;
    settings.minWidth = startup::kMinInnerWidth;
    settings.minHeight = startup::kMinInnerHeight;
    settings.maximized = true;
    const auto& bridge = bridge::kDesktopBridgeScript;
    settings.initScripts.push_back(
        {std::string(reinterpret_cast<const char*>(bridge.data()), bridge.size()), true});

    auto window = app.createWindow(std::move(settings));
    if (!window) {
        return fail("failed to create the main window: " + window.error());
    }
    return Ok{};
}

} // namespace

int main() {
    auto record =
        config::makeAppConfig({build::kPanelUrl, build::kServiceDomain, build::kPanelHost});
    if (!record) {
        std::cerr << kFailurePrefix << record.error() << std::endl;
        return 1;
    }

    shell::MainLoopReaper reaper;
    router::NativeCommands commands(reaper);
    router::Router router(commands);

    shell::Builder builder;
    builder.commandHandler(startup::routerHandler(router));
    builder.setup(setup);

    auto code = builder.run(startup::shellConfig(*record, build::kWebExtensionDir));
    if (!code) {
        std::cerr << kFailurePrefix << code.error() << std::endl;
        return 1;
    }
    return *code;
}
