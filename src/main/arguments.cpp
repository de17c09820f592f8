/*
 * Answers the command line before the program starts its real work. The arguments without the
 * program name are matched against a small option table, which yields a text to print, a refusal
 * with the usage line, or a plain run. The text is then written and an exit status returned; an
 * empty result tells the caller to carry on starting.
 */
#include "main/arguments.h"

#include "config/identity.h"
#include "update/signature.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace velmo::startup {

namespace {

// Differs from the 1 returned when output cannot be written, so scripts can tell the two failures
// apart.
constexpr int kUsageStatus = 2;

std::string usageLine() {
    return "usage: " + std::string(kProgramName) + " [--help | --version]\n";
}

// Ignores the key; the parameter is there so that the function fits the option table.
std::string helpText(std::string_view) {
    return usageLine() +
           "Opens the window of the Velmo voting panel. Everything the window does is fixed\n"
           "when the program is built.\n"
           "\n"
           "  --help     print this help and exit\n"
           "  --version  print the program's name and version and exit\n";
}

// The second line tells an administrator whether this build starts only signed installers,
// with the key id as minisign shows it beside the key ("minisign public key <id>").
std::string versionText(std::string_view updatePublicKey) {
    std::string text =
        std::string(config::kProductName) + " " + std::string(config::kVersionText) + "\n";
    if (updatePublicKey.empty())
        return text + "installers: not checked (built without a signing key)\n";
    // Parsed only to show the key id; a text that does not parse is reported in the output and the
    // exit status stays 0.
    const auto key = update::parsePublicKey(updatePublicKey);
    if (!key)
        return text + "installers: refused (the built-in signing key is not a minisign key)\n";
    return text + "installers: checked, minisign key " + update::keyIdText(key->id) + "\n";
}

struct Option {
    std::string_view name;
    std::string (*text)(std::string_view updatePublicKey);
};

// A new option needs a row here and its own mention in usageLine and helpText, which are not
// derived from this table.
constexpr std::array kOptions{
    Option{"--help", &helpText},
    Option{"--version", &versionText},
};

CommandLine refuse(std::string reason) {
    return {CommandLine::Action::Refuse,
            std::string(kProgramName) + ": " + reason + "\n" + usageLine(), kUsageStatus};
}

} // namespace

CommandLine takeArguments(std::span<const std::string_view> arguments,
                          std::string_view updatePublicKey) {
    if (arguments.empty()) {
        return {};
    }
    // Options cannot be combined: even "--help --version" is refused.
    if (arguments.size() > 1) {
        return refuse("too many arguments");
    }
    const std::string_view argument = arguments.front();
    // Names must match in full, so abbreviations such as "--vers" are unknown.
    const auto* option = std::find_if(kOptions.begin(), kOptions.end(),
                                      [&](const Option& o) { return o.name == argument; });
    if (option == kOptions.end()) {
        return refuse("unknown argument '" + std::string(argument) + "'");
    }
    return {CommandLine::Action::Print, option->text(updatePublicKey), 0};
}

std::optional<int> answerCommandLine(int argc, char** argv, std::string_view updatePublicKey) {
    // With argc 0 there is no program name to skip, and the range stays empty instead of starting
    // past its end. The views point into argv.
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto line = takeArguments(arguments, updatePublicKey);
    if (line.action == CommandLine::Action::Run) {
        return std::nullopt;
    }
    std::FILE* out = line.action == CommandLine::Action::Print ? stdout : stderr;
    std::fputs(line.text.c_str(), out);
    // Buffered output may fail only when flushed, for example on a full disk; status 1 then
    // replaces the intended one.
    return std::fflush(out) == 0 ? line.status : 1;
}

} // namespace velmo::startup
