#include "case_names.h"
#include "main/arguments.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmo::startup::CommandLine;
using velmo::startup::takeArguments;
using Action = CommandLine::Action;

constexpr std::string_view kUsage = "usage: velmo-voting [--help | --version]\n";

struct ArgumentCase {
    const char* name;
    std::vector<std::string_view> arguments;
    Action action;
    int status;
    // The whole text for the version and for refusals; for the help, how it must begin.
    std::string text;
};

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, DecideBeforeAnyWindow) {
    const auto& c = GetParam();
    const CommandLine line = takeArguments(c.arguments);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.status, c.status);
    if (c.action == Action::Print && c.arguments.front() == "--help") {
        EXPECT_TRUE(line.text.starts_with(c.text)) << line.text;
        for (const char* option : {"--help", "--version"}) {
            EXPECT_NE(line.text.find(std::string("\n  ") + option + " "), std::string::npos)
                << option;
        }
    } else {
        EXPECT_EQ(line.text, c.text);
    }
    // Every text is whole lines, so a shell prompt never lands on the end of one.
    EXPECT_TRUE(line.text.empty() || line.text.ends_with('\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    testing::Values(
        ArgumentCase{"None", {}, Action::Run, 0, ""},
        ArgumentCase{"Help", {"--help"}, Action::Print, 0, std::string(kUsage)},
        ArgumentCase{"Version",
                     {"--version"},
                     Action::Print,
                     0,
                     "Velmo-voting 1.0.0\ninstallers: not checked (built without a signing key)\n"},
        // Only the whole option counts: no abbreviations, no short forms, no values.
        ArgumentCase{"Abbreviated",
                     {"--vers"},
                     Action::Refuse,
                     2,
                     "velmo-voting: unknown argument '--vers'\n" + std::string(kUsage)},
        ArgumentCase{"ShortHelp",
                     {"-h"},
                     Action::Refuse,
                     2,
                     "velmo-voting: unknown argument '-h'\n" + std::string(kUsage)},
        ArgumentCase{"WithValue",
                     {"--help=all"},
                     Action::Refuse,
                     2,
                     "velmo-voting: unknown argument '--help=all'\n" + std::string(kUsage)},
        ArgumentCase{"UpperCase",
                     {"--HELP"},
                     Action::Refuse,
                     2,
                     "velmo-voting: unknown argument '--HELP'\n" + std::string(kUsage)},
        // A desktop launcher that passes an address or a file does not open the window with it.
        ArgumentCase{"Address",
                     {"https://panel.velmo.example/"},
                     Action::Refuse,
                     2,
                     "velmo-voting: unknown argument 'https://panel.velmo.example/'\n" +
                         std::string(kUsage)},
        ArgumentCase{"Empty",
                     {""},
                     Action::Refuse,
                     2,
                     "velmo-voting: unknown argument ''\n" + std::string(kUsage)},
        ArgumentCase{"EndOfOptions",
                     {"--"},
                     Action::Refuse,
                     2,
                     "velmo-voting: unknown argument '--'\n" + std::string(kUsage)},
        ArgumentCase{"TwoKnown",
                     {"--help", "--version"},
                     Action::Refuse,
                     2,
                     "velmo-voting: too many arguments\n" + std::string(kUsage)},
        ArgumentCase{"KnownThenOther",
                     {"--version", "x"},
                     Action::Refuse,
                     2,
                     "velmo-voting: too many arguments\n" + std::string(kUsage)}),
    velmo::testing::NamedBy<&ArgumentCase::name>{});

// A public key that minisign made once, whose secret key was thrown away; minisign wrote
// "untrusted comment: minisign public key E2A9CFCD6452610F" above it.
constexpr std::string_view kPublicKey = "RWQPYVJkzc+p4qBIyhyCLo9/lXLwyLow6Fw0imIsq1aNgNc/aFLek32D";

TEST(VersionWithAKey, SaysThatInstallersAreCheckedAndByWhichKey) {
    const std::vector<std::string_view> version{"--version"};
    EXPECT_EQ(takeArguments(version, kPublicKey).text,
              "Velmo-voting 1.0.0\ninstallers: checked, minisign key E2A9CFCD6452610F\n");
    EXPECT_EQ(takeArguments(version, kPublicKey.substr(1)).text,
              "Velmo-voting 1.0.0\ninstallers: refused (the built-in signing key is not a "
              "minisign key)\n");
    // The key changes nothing else the command line decides.
    const std::vector<std::string_view> help{"--help"};
    EXPECT_EQ(takeArguments(help, kPublicKey).text, takeArguments(help).text);
}

} // namespace
