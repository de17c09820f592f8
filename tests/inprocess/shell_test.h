#pragma once

// The in-process fixture: the shell's own application and main window, made in the test process
// from the program's own start-up pieces (the configuration record, the router, the setup step),
// on the private display that main() starts. A test drives the window's web view on the main
// loop: it loads documents, runs scripts and waits for what it asserts, each wait bounded. The
// documents are WebKit's load_html() with the address whose origin a test needs, or the shell's
// own local page, so that no test needs a network of its own.
//
// Every test fails when a web process ends without the test saying it expects that, and when one
// of the objects the shell made for it (the web view, its user content manager, the web context
// and its data manager, the GTK application and window) is not finalized once the shell is gone.

#include "main/launch.h"
#include "shell/application.h"
#include "shell/window.h"
#include "speech/speechd_fixture.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::inprocess {

using namespace std::chrono_literals;

// What main() made for this process: a private home and temporary folder, the folder that the
// stand-in speech client records into, and where the test pages lie.
struct Environment {
    std::string root;
    std::string tmp;
    std::string logs;
    std::string pages;
    // The test process's private Speech Dispatcher, which every shell of the process speaks to.
    speech::testing::PrivateSpeechd* speechd = nullptr;
};
const Environment& environment();

// A finished script: its value as JSON text, or the exception's message.
struct ScriptResult {
    bool ok = false;
    std::string json;
    std::string error;
};

// A script's value, parsed. Elements compare as JSON text through text(), which writes objects
// with their keys sorted.
class Json {
public:
    explicit Json(const std::string& text);
    simdjson::dom::element operator[](std::string_view key) const { return m_root[key].value(); }
    simdjson::dom::element root() const { return m_root; }

private:
    simdjson::dom::parser m_parser;
    simdjson::dom::element m_root;
};
std::string text(simdjson::dom::element element);

// `value` as a JSON string, escaped as JSON.stringify escapes it.
std::string jsonString(std::string_view value);
// The shell's refusal of a call of `command`, as attempt() describes it.
std::string notAllowed(std::string_view command);

class ShellTest : public ::testing::Test {
protected:
    ShellTest();
    ~ShellTest() override;
    void TearDown() override;

    // Starts the shell as the program does, with a test's overrides (by default the local page
    // instead of the panel address), and waits until the main window has finished its first
    // load. `beforeWindow` runs once the web context exists and before the window is made.
    void startShell(startup::Overrides overrides = localPage(),
                    const std::function<void(shell::ShellApplication&)>& beforeWindow = {});
    static startup::Overrides localPage();

    shell::ShellApplication& app() { return *m_app; }
    shell::Window& window();
    WebKitWebView* view() { return window().view(); }

    // Loads `html` as a document of `baseUri` and waits until it has finished loading.
    void loadHtml(std::string_view html, std::string_view baseUri);
    // A page of the in-process pages folder, shown as a document of `baseUri`.
    void loadPage(std::string_view file, std::string_view baseUri);
    // Runs `body` as the body of an async function in the page's own world and waits for its
    // promise. `attempt(cmd, args)` is there for it: a call as {ok, value} that never throws.
    ScriptResult run(std::string_view body, std::chrono::milliseconds timeout = 20s);
    // The same, failing the test on an exception; the value as JSON text.
    std::string eval(std::string_view body, std::chrono::milliseconds timeout = 20s);

    // Spins the main loop until `done` holds or `timeout` passes; whether it holds.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
    // Waits until the main frame has finished as many loads as counted so far plus `more`.
    bool waitForLoads(unsigned more = 1, std::chrono::milliseconds timeout = 20s);

    // Runs the script in the in-process pages folder `file` as run() does.
    std::string evalFile(std::string_view file, std::chrono::milliseconds timeout = 30s);

    // What the private speech server's output module was given during this test.
    std::vector<speech::testing::Spoken> spoken() const;
    // Waits until `check` holds for what was spoken during this test; false after 20 s.
    bool waitForSpoken(
        const std::function<bool(const std::vector<speech::testing::Spoken>&)>& check) const;

    // How many windows the process shows on the display, whoever made them.
    static unsigned shownWindows();

    // The next web process end is one the test causes.
    void expectWebProcessEnd() { m_endsExpected++; }
    // How many times the view's web process has ended, expected or not.
    unsigned webProcessEnds() const { return m_webProcessEnds; }

private:
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self);
    void watch(gpointer object, const char* what);
    void attachToView();
    void stopShell();

    std::unique_ptr<startup::Assembly> m_assembly;
    std::unique_ptr<shell::ShellApplication> m_app;
    WebKitWebView* m_watchedView = nullptr;
    WebKitUserContentManager* m_watchedContent = nullptr;
    std::vector<gulong> m_viewHandlers;
    // How many starts of the speech client the log held when the test began.
    std::size_t m_spokenBefore = 0;
    unsigned m_finishedLoads = 0;
    unsigned m_endsExpected = 0;
    unsigned m_webProcessEnds = 0;
    // What the fixture watches for finalization: the object and what it is, until it goes.
    std::vector<std::pair<GObject*, std::string>> m_alive;
};

} // namespace velmo::inprocess
