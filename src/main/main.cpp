// The program: the shell of the voting panel, with this build's settings.

#include "main/arguments.h"
#include "velmo/build_settings.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // The command line is settled before GTK is touched: the help and the version need no
    // display, and an argument the program does not know never opens a window.
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto line = velmo::startup::takeArguments(arguments, velmo::build::kUpdatePublicKey);
    using Action = velmo::startup::CommandLine::Action;
    if (line.action != Action::Run) {
        std::FILE* out = line.action == Action::Print ? stdout : stderr;
        std::fputs(line.text.c_str(), out);
        return std::fflush(out) == 0 ? line.status : 1;
    }
    return velmo::startup::launch(velmo::build::program());
}
