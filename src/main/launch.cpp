/*
 * Wires the desktop shell together and runs it. Assembly::make locates the page extension, builds
 * the configuration record and parses the update key, stopping at the first failure. The resulting
 * Parts object is the shared state behind the shell configuration, the command handler and the
 * setup step, which point into it rather than copy it. launch() hands these three to the shell
 * builder and turns a failure into a message and exit status 1.
 */
#include "main/launch.h"

#include "config/app_config.h"
#include "embedded/window_icon.h"
#include "main/page_api_module.h"
#include "main/startup.h"
#include "router/native_commands.h"
#include "router/router.h"
#include "shell/child_watch.h"
#include "update/download_slot.h"
#include "update/signature.h"

#include <algorithm>
#include <iostream>

namespace velmo::startup {

namespace {

constexpr std::string_view kFailurePrefix = "error while running velmo desktop shell: ";
constexpr std::string_view kBadUpdateKey =
    "the build's update key is not a minisign public key line";

// The pointer leads into `overrides.extraCommands`, so that vector must not change while it is in
// use. With duplicate names the first one wins.
const ExtraCommand* findExtra(const Overrides& overrides, std::string_view command) {
    auto found = std::find_if(overrides.extraCommands.begin(), overrides.extraCommands.end(),
                              [&](const ExtraCommand& extra) { return extra.name == command; });
    return found == overrides.extraCommands.end() ? nullptr : &*found;
}

// The shell's view of the record; `record` and `overrides` must outlive the shell.
shell::ShellConfig shellConfig(const config::AppConfig& record, const Program& program,
                               const std::string& pageApiDir, const Overrides& overrides) {
    shell::ShellConfig out;
    out.identifier = record.identity.identifier;
    out.productName = record.identity.productName;
    out.version = record.identity.versionText;
    out.windowIconRgba = assets::kWindowIconRgba;
    out.localAssets.emplace("/index.html", program.localPageBrotli);
    out.webExtensionDir = pageApiDir;
    out.panelHost = program.panelHost;
    out.serviceDomain = program.serviceDomain;
    const auto& lists = record.permissions;
    // Both callbacks hold references into the record and the overrides, not copies, and classify
    // the page address anew on each call.
    out.mayCall = [&lists, &overrides](std::string_view command, std::string_view label,
                                       std::string_view pageUrl) {
        const config::Caller caller = config::classifyCaller(pageUrl);
        // An extra command is judged by the caller alone and skips the per-command check, so its
        // name need not be in the permission lists.
        if (findExtra(overrides, command)) {
            return lists.trusts(label, caller);
        }
        return lists.check(command, label, caller) == config::Verdict::Allowed;
    };
    out.trustedPage = [&lists](std::string_view label, std::string_view pageUrl) {
        return lists.trusts(label, config::classifyCaller(pageUrl));
    };
    return out;
}

shell::WindowAddress windowAddress(const MainAddress& address) {
    if (const auto* external = std::get_if<ExternalPage>(&address)) {
        return {shell::WindowAddress::Kind::External, external->href};
    }
    return {shell::WindowAddress::Kind::AppRelative, std::get<AppRelativePage>(address).path};
}

// The setup step: the download slot, then the main window with the desktop bridge script.
Result<Ok> setUp(shell::Application& app, const Program& program, const Overrides& overrides) {
    // Registered before the window exists, so no page can call an update command while the slot is
    // missing.
    app.state().manage(std::make_shared<update::DownloadSlot>());

    shell::WindowSettings settings;
    // An overriding address replaces the panel address altogether: the panel address is then not
    // examined here, and a malformed one does not fail this step.
    if (overrides.address) {
        settings.address = *overrides.address;
    } else {
        auto address = mainWindowAddress(program.panelUrl);
        if (!address) {
            return fail(address.error());
        }
        settings.address = windowAddress(*address);
    }
    settings.label = overrides.label.value_or(std::string(kMainWindowLabel));
    settings.title = kMainWindowTitle;
    settings.width = kInnerWidth;
    settings.height = kInnerHeight;
    settings.minWidth = kMinInnerWidth;
    settings.minHeight = kMinInnerHeight;
    settings.maximized = true;
    const auto& bridge = program.bridgeScript;
    // The bridge bytes are copied with an explicit length, so they need no terminating NUL. The
    // bridge goes in first, ahead of the extra scripts.
    settings.initScripts.push_back(
        {std::string(reinterpret_cast<const char*>(bridge.data()), bridge.size()), true});
    for (const std::string& script : overrides.extraScripts) {
        settings.initScripts.push_back({script, true});
    }

    auto window = app.createWindow(std::move(settings));
    if (!window) {
        return fail("failed to create the main window: " + window.error());
    }
    // An empty std::function throws when called, hence the test.
    if (overrides.windowMade) {
        overrides.windowMade(**window);
    }
    return Ok{};
}

} // namespace

// Declaration order matters: `commands` is built from the three members before it and `router`
// from `commands`, and destruction runs in reverse. make() supplies the first five members and the
// defaults build the rest. `program` is a copy, but its views still point at the caller's text and
// bytes, which must outlive this object.
struct Assembly::Parts {
    Program program;
    Overrides overrides;
    std::string pageApiDir;
    config::AppConfig record;
    std::optional<update::PublicKey> updateKey;
    shell::MainLoopReaper reaper{};
    shell::MainLoopThread mainThread{};
    router::NativeCommands commands{reaper, mainThread, updateKey};
    router::Router router{commands};
};

Assembly::Assembly(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

// Defined here because Parts is complete only in this file, and unique_ptr needs the complete type
// to delete it.
Assembly::~Assembly() = default;

Result<std::unique_ptr<Assembly>> Assembly::make(const Program& program, Overrides overrides) {
    auto programDir = executableDirectory();
    // When the executable's directory is unknown, that failure is passed on as the result, so the
    // one check below covers both cases.
    auto pageApiDir =
        programDir ? findPageApiModule(*programDir, program.pageApiRelativeDir, program.buildToken)
                   : std::move(programDir);
    if (!pageApiDir) {
        return fail(std::move(pageApiDir).takeError());
    }
    auto record =
        config::makeAppConfig({program.panelUrl, program.serviceDomain, program.panelHost});
    if (!record) {
        return fail(std::move(record).takeError());
    }
    // Configuring refuses a key that is not one, so this fails only for a build made otherwise;
    // such a build must not start installers unchecked either.
    std::optional<update::PublicKey> updateKey;
    // An empty key line leaves `updateKey` unset, which means installers are not checked; a line
    // that does not parse ends the start-up instead.
    if (!program.updatePublicKey.empty()) {
        updateKey = update::parsePublicKey(program.updatePublicKey);
        if (!updateKey) {
            return fail(std::string(kBadUpdateKey));
        }
    }
    auto parts = std::unique_ptr<Parts>(new Parts{program, std::move(overrides),
                                                  std::move(pageApiDir).value(),
                                                  std::move(record).value(), updateKey});
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Assembly>(new Assembly(std::move(parts)));
}

shell::ShellConfig Assembly::shellConfig() const {
    // The namespace is needed: inside the class the plain name finds this member function, not the
    // free one.
    return startup::shellConfig(m_parts->record, m_parts->program, m_parts->pageApiDir,
                                m_parts->overrides);
}

// The handler keeps a bare pointer to the parts, so the assembly must outlive whatever holds the
// handler. Extra commands are looked up first, so one that bears a native command's name takes its
// place.
shell::CommandHandler Assembly::commandHandler() {
    Parts* parts = m_parts.get();
    return [parts](const PageCall& call) -> std::optional<Answer> {
        if (const ExtraCommand* extra = findExtra(parts->overrides, call.command)) {
            return extra->run(call);
        }
        return parts->router.route(call);
    };
}

shell::SetupStep Assembly::setupStep() const {
    // The empty step makes launch() register no setup at all.
    if (m_parts->overrides.skipSetup) {
        return {};
    }
    const Parts* parts = m_parts.get();
    return
        [parts](shell::Application& app) { return setUp(app, parts->program, parts->overrides); };
}

int launch(const Program& program, const Overrides& overrides) {
    auto assembly = Assembly::make(program, overrides);
    if (!assembly) {
        std::cerr << kFailurePrefix << assembly.error() << std::endl;
        return 1;
    }
    // Declared after `assembly` and so destroyed before it, which keeps the callbacks' pointers
    // into the assembly valid for the builder's whole life.
    shell::Builder builder;
    builder.commandHandler((*assembly)->commandHandler());
    if (auto setup = (*assembly)->setupStep()) {
        builder.setup(std::move(setup));
    }
    auto code = builder.run((*assembly)->shellConfig());
    if (!code) {
        std::cerr << kFailurePrefix << code.error() << std::endl;
        return 1;
    }
    return *code;
}

} // namespace velmo::startup
