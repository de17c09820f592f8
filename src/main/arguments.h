#pragma once

// What the program does with its command line, decided before anything of GTK starts, so that
// asking for the help or the version never opens a window or needs a display.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::startup {

inline constexpr std::string_view kProgramName = "velmo-voting";

struct CommandLine {
    enum class Action {
        // No arguments: the window opens.
        Run,
        // Print `text` on standard output and exit with `status` (0).
        Print,
        // Print `text` on standard error and exit with `status` (2): the arguments are not ones
        // the program knows.
        Refuse,
    };
    Action action = Action::Run;
    std::string text;
    int status = 0;
};

// The decision for the arguments after the program's name. The program takes either none, or
// exactly one of "--help" and "--version"; anything else is refused with a usage line.
// `updatePublicKey` is the build's installer signing key line, empty without one: the version
// says whether installers are checked, and by which key.
CommandLine takeArguments(std::span<const std::string_view> arguments,
                          std::string_view updatePublicKey = {});

// Carries out the command line `argv` of `argc` items (the program's name first) when it is one
// that ends the program at once: prints the help, the version or the usage line and gives the
// exit status. Nothing when the program is to run.
std::optional<int> answerCommandLine(int argc, char** argv, std::string_view updatePublicKey);

} // namespace velmo::startup
