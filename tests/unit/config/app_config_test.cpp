/*
 * Builds the configuration from a set of build settings and checks the record that comes back:
 * identity texts, switches, security settings and the grants derived from the host names. Two
 * tests share kSettings; the last one passes other hosts and asks the resulting permission lists
 * about two callers, so it proves that the grants follow the settings. Success is asserted before
 * a result is read.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

namespace {

using namespace velmo::config;

constexpr BuildSettings kSettings{"https://panel.velmo.example/app/voting?standalone=1",
                                  "velmo.example", "panel.velmo.example"};

TEST(AppConfig, IdentityAsTheShellAnswersIt) {
    auto config = makeAppConfig(kSettings);
    ASSERT_TRUE(config) << config.error();
    const Identity& id = config->identity;
    EXPECT_EQ(id.identifier, "io.velmo.desktop.voting");
    EXPECT_EQ(id.identifier.size(), 23u);
    EXPECT_EQ(id.productName, "Velmo-voting");
    EXPECT_EQ(id.versionText, "1.0.0");
    EXPECT_EQ(id.version, (Version{1, 0, 0, "", ""}));
    EXPECT_EQ(id.packageName, "velmo_voting");
    EXPECT_EQ(id.authors, "Velmo");
    EXPECT_EQ(id.description, "Velmo desktop standalone \u2014 voting");
    // The dash takes three bytes in UTF-8, so 33 characters make 33 + 2 = 35 bytes.
    EXPECT_EQ(id.description.size(), 35u);
    // 33 characters: count the bytes that start a UTF-8 sequence.
    std::size_t characters = 0;
    for (char c : id.description)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(characters, 33u);
    // "Velmo desktop standalone" fills bytes 0 to 23, so the blank, the three-byte dash and the
    // next blank are bytes 24 to 28.
    EXPECT_EQ(id.description.substr(24, 5), " \xE2\x80\x94 ");
}

TEST(AppConfig, SwitchesAndSecuritySettings) {
    auto config = makeAppConfig(kSettings);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->switches.globalPageApi);
    EXPECT_FALSE(config->switches.trayIcon);
    EXPECT_TRUE(config->switches.applicationIdFromIdentifier);
    EXPECT_FALSE(config->security.contentSecurityPolicy);
    EXPECT_FALSE(config->security.developmentContentSecurityPolicy);
    EXPECT_FALSE(config->security.freezePrototype);
    EXPECT_FALSE(config->security.fileServingScheme);
}

TEST(AppConfig, RecordsBuiltForOtherHostsGrantThoseHosts) {
    auto config = makeAppConfig({"", "corp.test", "vote.corp.test"});
    ASSERT_TRUE(config);
    const auto* entries = config->permissions.allowedEntries("tts_speak");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[1].pattern, "https://vote.corp.test");
    EXPECT_EQ((*entries)[2].pattern, "https://*.corp.test");
    EXPECT_EQ(config->permissions.check("tts_speak", "main",
                                        classifyCaller("https://vote.corp.test/app")),
              Verdict::Allowed);
    EXPECT_EQ(config->permissions.check("tts_speak", "main",
                                        classifyCaller("https://panel.velmo.example/app")),
              Verdict::Refused);
}

} // namespace
