// Whether the page answers, as the voter sees it: the window's notice over a page that stopped
// answering comes on its own while the page is silent and goes once it answers again.

#include "shell_test.h"

namespace velmo::inprocess {
namespace {

// Whether the hang notice is on the screen: shown and drawn in the mapped window.
bool noticeOnScreen(shell::Window& window) {
    GtkWidget* notice = window.hangNoticeWidget();
    return notice && gtk_widget_get_mapped(notice);
}

// A page that runs nothing but its own loop for a while, starting just after its load: it
// answers no question meanwhile, and every one again after.
constexpr char kFreezesForAWhile[] = R"html(<!doctype html><title>busy</title>
<p>busy</p>
<script>
setTimeout(() => { const end = Date.now() + 10000; while (Date.now() < end) {} }, 300);
</script>)html";

TEST_F(ShellTest, APageSilentForSecondsGetsTheNoticeWhichGoesWhenItAnswersAgain) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    ASSERT_NO_FATAL_FAILURE(loadHtml(kFreezesForAWhile, "https://panel.velmo.test/busy"));
    // Nobody touches the window: the questions of its first seconds find the page silent, and
    // the notice follows the grace.
    ASSERT_TRUE(waitFor([&] { return noticeOnScreen(window()); }, 20s))
        << "no hang notice over a page that answered nothing for seconds";
    // The page comes back by itself and answers; the notice goes without a word from the voter.
    EXPECT_TRUE(waitFor([&] { return !noticeOnScreen(window()); }, 20s))
        << "the hang notice stayed over a page that answers again";
    EXPECT_EQ(webProcessEnds(), 0u);
    EXPECT_EQ(eval("return document.title;"), "\"busy\"");
}

} // namespace
} // namespace velmo::inprocess
