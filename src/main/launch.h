#pragma once

// The program's one start-up routine. The program itself, the window tests' probe program and
// the benchmarks all start through it, each build with its own build settings, so that what is
// tested and measured is wired exactly as what ships.

#include "shell/shell.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::startup {

// What a build of the program fixes when it is compiled.
struct Program {
    std::string_view panelUrl;
    std::string_view serviceDomain;
    std::string_view panelHost;
    // The desktop bridge script, made for this build's service domain.
    std::span<const unsigned char> bridgeScript;
    // The local page (index.html), Brotli-compressed: the placeholder page, or the demo panel.
    std::span<const unsigned char> localPageBrotli;
    // Where the page API extension lies, relative to the executable's directory, and the token
    // that marks an extension of this very build.
    std::string_view pageApiRelativeDir;
    std::string_view buildToken;
    // The minisign public key line that installers must be signed by; empty: not checked.
    std::string_view updatePublicKey;
};

// A command that a test or benchmark start-up adds beside the native ones. It is permitted to
// the same callers as they are.
struct ExtraCommand {
    std::string name;
    std::function<Answer(const PageCall&)> run;
};

// What a test or benchmark start-up changes. The program sets none of these.
struct Overrides {
    std::optional<std::string> label;
    std::optional<shell::WindowAddress> address;
    // Scripts for every top-level document, after the desktop bridge script.
    std::vector<std::string> extraScripts;
    std::vector<ExtraCommand> extraCommands;
    // Runs the shell without its setup step, so that no window opens.
    bool skipSetup = false;
    // Runs once the main window is made, before its first page has loaded: a benchmark adds
    // what it compares the program with to the window's own web view.
    std::function<void(shell::Window&)> windowMade;
};

// The program put together from a build's settings, before anything runs: the configuration
// record, the native commands behind the router, and from them the shell's configuration, its
// command handler and the setup step that opens the main window. launch() runs one; the
// in-process tests start the shell from one themselves, so that what they test is wired as the
// program is.
class Assembly {
public:
    // Finds the page API extension beside the running executable and builds the record; the
    // failure text says what is missing.
    static Result<std::unique_ptr<Assembly>> make(const Program& program, Overrides overrides);
    ~Assembly();
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    // The shell's view of the record. It refers to this assembly, which must outlive the shell.
    shell::ShellConfig shellConfig() const;
    // The router, with the overrides' extra commands in front of it.
    shell::CommandHandler commandHandler();
    // Registers the download slot and opens the main window; empty with skipSetup.
    shell::SetupStep setupStep() const;

private:
    struct Parts;
    explicit Assembly(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

// Builds the configuration record and the shell, registers the command router and the setup
// step, and runs the event loop until the application ends. The process's exit status; a
// start-up failure is written to standard error first.
int launch(const Program& program, const Overrides& overrides = {});

} // namespace velmo::startup
