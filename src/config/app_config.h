#pragma once

// The configuration record: the fixed description of the application that start-up hands to the
// shell. Everything in it is fixed when the program is built; the only values that arrive at run
// time are the build settings, which start-up compiles in from one generated header and passes
// here so that tests can build records with their own hosts.

#include "common/result.h"
#include "config/identity.h"
#include "config/permissions.h"
#include "config/semver.h"

#include <optional>
#include <string_view>

namespace velmo::config {

struct BuildSettings {
    std::string_view panelUrl;
    std::string_view serviceDomain;
    std::string_view panelHost;
};

// The program's identity (kIdentifier, kProductName, kVersionText, kPackageName, kAuthors,
// kDescription) comes from config/identity.h, which the build configures from the same source
// as the packaging files.
struct Identity {
    std::string_view identifier = kIdentifier;
    std::string_view productName = kProductName;
    std::string_view versionText = kVersionText;
    Version version; // kVersionText, parsed when the record is built.
    std::string_view packageName = kPackageName;
    std::string_view authors = kAuthors;
    std::string_view description = kDescription;
};

// The shell-wide switches that the shell reads. The record declares no window: the main window
// comes from start-up's setup step.
struct ShellSwitches {
    bool globalPageApi = true;
    bool trayIcon = false;
    // The GTK application takes the identifier as its id (and the windows their class), so that
    // the desktop groups the window under the program's entry; uniqueness is the shell's own.
    bool applicationIdFromIdentifier = true;
};

// The security settings that the shell reads. No content-security policy is added to any page, so
// the shell has nothing to rewrite and no hashes to compute.
struct SecuritySettings {
    std::optional<std::string_view> contentSecurityPolicy;
    std::optional<std::string_view> developmentContentSecurityPolicy;
    bool freezePrototype = false;
    // The shell's scheme for serving local files to pages is not offered.
    bool fileServingScheme = false;
};

struct AppConfig {
    Identity identity;
    ShellSwitches switches;
    SecuritySettings security;
    PermissionLists permissions;
};

// Builds the record: parses the version and compiles the permission lists' remote patterns for
// the given hosts. Fails only when a build setting makes a pattern that cannot be compiled.
Result<AppConfig> makeAppConfig(const BuildSettings& settings);

} // namespace velmo::config
