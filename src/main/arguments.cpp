#include "main/arguments.h"

#include "config/identity.h"

#include <algorithm>
#include <array>

namespace velmo::startup {

namespace {

constexpr int kUsageStatus = 2;

std::string usageLine() {
    return "usage: " + std::string(kProgramName) + " [--help | --version]\n";
}

std::string helpText() {
    return usageLine() +
           "Opens the window of the Velmo voting panel. Everything the window does is fixed\n"
           "when the program is built.\n"
           "\n"
           "  --help     print this help and exit\n"
           "  --version  print the program's name and version and exit\n";
}

std::string versionText() {
    return std::string(config::kProductName) + " " + std::string(config::kVersionText) + "\n";
}

struct Option {
    std::string_view name;
    std::string (*text)();
};

constexpr std::array kOptions{
    Option{"--help", &helpText},
    Option{"--version", &versionText},
};

CommandLine refuse(std::string reason) {
    return {CommandLine::Action::Refuse,
            std::string(kProgramName) + ": " + reason + "\n" + usageLine(), kUsageStatus};
}

} // namespace

CommandLine takeArguments(std::span<const std::string_view> arguments) {
    if (arguments.empty()) {
        return {};
    }
    if (arguments.size() > 1) {
        return refuse("too many arguments");
    }
    const std::string_view argument = arguments.front();
    const auto* option = std::find_if(kOptions.begin(), kOptions.end(),
                                      [&](const Option& o) { return o.name == argument; });
    if (option == kOptions.end()) {
        return refuse("unknown argument '" + std::string(argument) + "'");
    }
    return {CommandLine::Action::Print, option->text(), 0};
}

} // namespace velmo::startup
