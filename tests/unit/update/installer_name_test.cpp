/*
 * Checks, from two tables of cases, how a raw file name is reduced to a plain one or refused, and
 * how a name is sorted into an installer kind. The tests share no state: each walks its own table
 * and adds the current case to the failure output. An expected value of none means refusal in the
 * first table and no recognised kind in the second.
 */
#include "update/installer_name.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace velmo::update {
namespace {

struct NameCase {
    std::string filename;
    std::optional<std::string> name; // none: "bad installer name"
};

TEST(InstallerName, Sanitises) {
    // Only the part after the last slash or backslash counts, and dots at both ends go. The limit
    // is 128 characters: 124 letters plus ".exe" just pass, 125 make 129 and are refused.
    const NameCase cases[] = {
        {"../downloads/Panel Setup (2).AppImage", "PanelSetup2.AppImage"},
        {"C:\\Users\\me\\Setup.EXE", "Setup.EXE"},
        {"a/b\\c/velmo_1.2-3.deb", "velmo_1.2-3.deb"},
        {"folder/", std::nullopt},
        {"folder\\", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"()[] ", std::nullopt},
        {"...deb", "deb"},
        {"..x.exe..", "x.exe"},
        {"\xd8\xa8\xd9\x87.deb", "deb"}, // letters outside ASCII are dropped
        {"set\tup\n.msi", "setup.msi"},
        {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
        {std::string(125, 'a') + ".exe", std::nullopt},
        // Dropped characters and end dots do not count towards the limit.
        {"." + std::string(124, 'a') + "  .exe.", std::string(124, 'a') + ".exe"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.filename);
        auto name = sanitiseInstallerName(c.filename);
        if (c.name) {
            ASSERT_TRUE(name.ok()) << name.error();
            EXPECT_EQ(*name, *c.name);
        } else {
            ASSERT_FALSE(name.ok());
            EXPECT_EQ(name.error(), "bad installer name");
        }
    }
}

struct KindCase {
    std::string name;
    // None when the ending is not recognised; `handOff` has no such state and falls back to
    // Package.
    std::optional<InstallerKind> download;
    InstallerKind handOff;
};

TEST(InstallerName, Kinds) {
    // Only the ending after the last dot counts, so "setup.exe.zip" is no program.
    const KindCase cases[] = {
        {"Setup.EXE", InstallerKind::Program, InstallerKind::Program},
        {"x.msi", InstallerKind::Program, InstallerKind::Program},
        {"PanelSetup2.AppImage", InstallerKind::AppImage, InstallerKind::AppImage},
        {"p.APPIMAGE", InstallerKind::AppImage, InstallerKind::AppImage},
        {"velmo.deb", InstallerKind::Package, InstallerKind::Package},
        {"velmo.DEB", InstallerKind::Package, InstallerKind::Package},
        {"deb", std::nullopt, InstallerKind::Package},
        {"exe", std::nullopt, InstallerKind::Package},
        {"update.tar.gz", std::nullopt, InstallerKind::Package},
        {"setup.exe.zip", std::nullopt, InstallerKind::Package},
        {".exe", InstallerKind::Program, InstallerKind::Program},
        {"appimage", std::nullopt, InstallerKind::Package},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(installerKind(c.name), c.download);
        EXPECT_EQ(handOffKind(c.name), c.handOff);
    }
}

} // namespace
} // namespace velmo::update
