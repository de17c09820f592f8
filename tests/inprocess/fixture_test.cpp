// The fixture's own promises: a web process that ends unannounced, and an object of the shell's
// that outlives it, each fail the test that meets them.

#include "shell_test.h"

#include <algorithm>
#include <gtest/gtest-spi.h>

namespace velmo::inprocess {
namespace {

using ::testing::ScopedFakeTestPartResultReporter;
using ::testing::TestPartResultArray;

TEST_F(ShellTest, AWebProcessThatEndsUnannouncedFailsTheTest) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    EXPECT_NONFATAL_FAILURE(
        {
            webkit_web_view_terminate_web_process(view());
            waitFor([&] { return webProcessEnds() == 1; });
        },
        "the web process was ended on request unexpectedly");
    // Announced, the same end is no failure.
    ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html>", "https://panel.velmo.test/again"));
    expectWebProcessEnd();
    webkit_web_view_terminate_web_process(view());
    EXPECT_TRUE(waitFor([&] { return webProcessEnds() == 2; }));
}

TEST_F(ShellTest, AViewThatOutlivesTheShellFailsTheTest) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    auto* kept = WEBKIT_WEB_VIEW(g_object_ref(view()));
    TestPartResultArray failures;
    {
        ScopedFakeTestPartResultReporter reporter(
            ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        TearDown();
    }
    g_object_unref(kept);
    std::vector<std::string> messages;
    for (int i = 0; i < failures.size(); ++i) {
        messages.emplace_back(failures.GetTestPartResult(i).message());
    }
    // The view, and what it holds on to: its user content manager and the web context.
    for (const char* alive :
         {"the web view (WebKitWebView)", "the user content manager", "the web context"}) {
        EXPECT_TRUE(
            std::any_of(messages.begin(), messages.end(),
                        [&](const std::string& m) { return m.find(alive) != std::string::npos; }))
            << alive << " was not reported";
    }
    // The window itself went, as the shell destroyed it.
    for (const auto& message : messages) {
        EXPECT_EQ(message.find("the GTK window"), std::string::npos) << message;
    }
}

} // namespace
} // namespace velmo::inprocess
