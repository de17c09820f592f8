#pragma once

// The program's one start-up routine. The program itself, the window tests' probe program and
// the benchmarks all start through it, each build with its own build settings, so that what is
// tested and measured is wired exactly as what ships.

#include "shell/shell.h"

#include <functional>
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
};

// Builds the configuration record and the shell, registers the command router and the setup
// step, and runs the event loop until the application ends. The process's exit status; a
// start-up failure is written to standard error first.
int launch(const Program& program, const Overrides& overrides = {});

} // namespace velmo::startup
