/*
 * Starts the real shell inside the test process, drives its web view by spinning the default main
 * context, and takes it down again while checking that nothing leaks. startShell builds the
 * assembly and the application, and activates it; signal handlers on the view then count finished
 * loads, which the load helpers wait on. Scripts run asynchronously in the page and come back as
 * JSON text, which Json and text() turn into a stable form to compare. stopShell ends the
 * application and expects the watched GObjects to be finalized. The waiting helpers share waitFor,
 * so callbacks are delivered while a test waits.
 */
#include "shell_test.h"

#include "shell/gobject_ptr.h"
#include "velmo/build_settings.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace velmo::inprocess {

namespace {

using shell::GCharPtr;
using shell::GErrorPtr;

// Put in front of every script a test runs.
constexpr std::string_view kAttempt = R"js(
const attempt = async (cmd, args) => {
  try {
    if (!window.__VELMO_SHELL__) return {ok: false, value: 'no page API'};
    return {ok: true, value: await window.__VELMO_SHELL__.invoke(cmd, args)};
  } catch (error) {
    return {ok: false, value: error};
  }
};
)js";

const char* terminationText(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "was ended on request";
    }
    return "ended";
}

// Shared by run() and onScriptDone, so that whichever of the two finishes last frees it.
struct PendingScript {
    bool done = false;
    ScriptResult result;
};

// Takes over the heap-held shared_ptr that run() passed as user data, so the pending state stays
// valid here even when run() has timed out and returned.
void onScriptDone(GObject* source, GAsyncResult* outcome, gpointer data) {
    std::unique_ptr<std::shared_ptr<PendingScript>> pending(
        static_cast<std::shared_ptr<PendingScript>*>(data));
    GErrorPtr error;
    auto value = shell::adopt(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), outcome, out(error)));
    auto& result = (*pending)->result;
    if (!value) {
        result.error = error ? error.get()->message : "the script gave nothing";
    } else {
        result.ok = true;
        // JSON has no form for undefined, so a script that returns nothing gives the bare word
        // "undefined", which the Json constructor would report as not being JSON.
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        result.json = json ? json.get() : "undefined";
    }
    (*pending)->done = true;
}

} // namespace

// A text that does not parse fails the test without stopping it, and the root keeps its default
// value.
Json::Json(const std::string& text) {
    auto parsed = m_parser.parse(text);
    EXPECT_EQ(parsed.error(), simdjson::SUCCESS) << "not JSON: " << text;
    if (parsed.error() == simdjson::SUCCESS) {
        m_root = parsed.value();
    }
}

// Writes an element as compact text that can be compared as a string: {"b":1,"a":[2]} becomes
// {"a":[2],"b":1}. Arrays keep their order. Strings keep their quotes, so an expected value needs
// them too.
std::string text(simdjson::dom::element element) {
    // WebKit hands a script's objects over with their members in no fixed order, so objects are
    // written with their keys sorted.
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
        std::string out = "[";
        const simdjson::dom::array items = element.get_array().value();
        for (simdjson::dom::element item : items) {
            // The opening bracket is already in the text, so a length above 1 means an item came
            // before and a comma is due.
            out += (out.size() > 1 ? "," : "") + text(item);
        }
        return out + "]";
    }
    case simdjson::dom::element_type::OBJECT: {
        std::map<std::string, std::string> members;
        const simdjson::dom::object fields = element.get_object().value();
        for (auto field : fields) {
            members.emplace(std::string(field.key), text(field.value));
        }
        std::string out = "{";
        for (const auto& [key, value] : members) {
            out += (out.size() > 1 ? "," : "") + jsonString(key) + ":" + value;
        }
        return out + "}";
    }
    default:
        return simdjson::to_string(element);
    }
}

std::string jsonString(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The escape takes six characters and a terminator, so eight bytes are enough.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The exact text that attempt() and text() give for a refused call, with the keys in sorted order:
// "ok" before "value".
std::string notAllowed(std::string_view command) {
    return R"({"ok":false,"value":)" +
           jsonString("command " + std::string(command) + " not allowed") + "}";
}

// The speech server belongs to the environment and outlives a single test, so the number of
// messages it already holds is noted here and spoken() skips that many.
ShellTest::ShellTest() : m_spokenBefore(environment().speechd->spoken().size()) {}

ShellTest::~ShellTest() {
    // A test that stopped at a fatal assertion still lets go of everything.
    stopShell();
}

startup::Overrides ShellTest::localPage() {
    startup::Overrides overrides;
    overrides.address = shell::WindowAddress{shell::WindowAddress::Kind::AppRelative, "index.html"};
    return overrides;
}

// Runs the shell up to its first finished page. The order matters: the context exists once start()
// succeeds, beforeWindow may change it while no window has been made by the activation, and the
// view's handlers are connected before the main loop is run to wait for the load. Its assertions
// are fatal only to this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void ShellTest::startShell(startup::Overrides overrides,
                           const std::function<void(shell::ShellApplication&)>& beforeWindow) {
    auto assembly = startup::Assembly::make(build::program(), std::move(overrides));
    ASSERT_TRUE(assembly) << assembly.error();
    m_assembly = std::move(assembly).value();
    shell::SandboxCheck sandbox;
    m_app = std::make_unique<shell::ShellApplication>(
        m_assembly->shellConfig(), m_assembly->commandHandler(), m_assembly->setupStep());
    auto started = m_app->start(sandbox, "");
    // The result has two layers: an error if starting failed, otherwise a flag that is false when
    // the shell is not to go on.
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(*started) << "another copy of the shell holds this test's data folder";
    WebKitWebContext* context = m_app->context();
    watch(context, "the web context");
    watch(webkit_web_context_get_website_data_manager(context), "the website data manager");
    watch(m_app->gtk(), "the GTK application");
    if (beforeWindow) {
        beforeWindow(*m_app);
    }

    // What g_application_run() does before its loop: the application registers, which is where
    // GTK starts it up, and is activated, which runs the setup step.
    GErrorPtr error;
    ASSERT_TRUE(g_application_register(G_APPLICATION(m_app->gtk()), nullptr, out(error)))
        << error.get()->message;
    g_application_activate(G_APPLICATION(m_app->gtk()));
    // A setup that opens no window is no failure here; there is then no view to attach to and no
    // load to wait for.
    if (m_app->windows().empty()) {
        return;
    }
    attachToView();
    ASSERT_TRUE(waitForLoads(1)) << "the main window's first page did not finish loading";
}

// Throws instead of asserting, because a fatal assertion can only be used in a function that
// returns void.
shell::Window& ShellTest::window() {
    if (!m_app || m_app->windows().empty()) {
        // GoogleTest reports the exception as the test's failure.
        throw std::logic_error("the test asked for the main window, and none is open");
    }
    return *m_app->windows().front();
}

void ShellTest::attachToView() {
    shell::Window& main = window();
    m_watchedView = main.view();
    m_watchedContent = webkit_web_view_get_user_content_manager(m_watchedView);
    watch(m_watchedView, "the web view");
    watch(m_watchedContent, "the user content manager");
    watch(main.gtkWindow(), "the GTK window");
    m_viewHandlers = {
        g_signal_connect(m_watchedView, "load-changed", G_CALLBACK(onLoadChanged), this),
        g_signal_connect(m_watchedView, "web-process-terminated",
                         G_CALLBACK(onWebProcessTerminated), this),
    };
}

void ShellTest::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) {
        static_cast<ShellTest*>(self)->m_finishedLoads++;
    }
}

// An end that the test announced through m_endsExpected uses up one of those and passes; one
// beyond that number fails the test. Both kinds are counted in m_webProcessEnds.
void ShellTest::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
    auto* test = static_cast<ShellTest*>(self);
    test->m_webProcessEnds++;
    if (test->m_endsExpected > 0) {
        test->m_endsExpected--;
        return;
    }
    ADD_FAILURE() << "the web process " << terminationText(reason) << " unexpectedly";
}

namespace {

// Data whose destroy notification GObject runs when the object is finalized, after its dispose:
// a weak reference would already be told at dispose, which destroying a widget runs while others
// may still hold it.
constexpr char kWatchKey[] = "velmo-test-finalize-watch";

// Owned by the watched object as its attached data. It points into the fixture, so it must be gone
// before the fixture is.
struct FinalizeWatch {
    std::vector<std::pair<GObject*, std::string>>* alive;
    GObject* object;
};

void onFinalized(gpointer data) {
    std::unique_ptr<FinalizeWatch> watch(static_cast<FinalizeWatch*>(data));
    std::erase_if(*watch->alive, [&](const auto& entry) { return entry.first == watch->object; });
}

} // namespace

// Adds the object to m_alive until it is finalized, without taking a reference that would itself
// keep it alive. The data is set before the entry is added: watching the same object again first
// runs the old notification, which erases the old entry, and then one new entry is left.
void ShellTest::watch(gpointer object, const char* what) {
    ASSERT_TRUE(object) << what << " is missing";
    g_object_set_data_full(G_OBJECT(object), kWatchKey,
                           new FinalizeWatch{&m_alive, G_OBJECT(object)}, onFinalized);
    m_alive.emplace_back(G_OBJECT(object), what);
}

// May be called more than once, as TearDown and the destructor both do: each step checks or clears
// its own state, so a second call finds nothing to do. A test may also start a new shell
// afterwards.
void ShellTest::stopShell() {
    if (m_watchedView) {
        // The handlers carry a pointer to this fixture, and the web process ending during the
        // shutdown must not count as unexpected.
        for (gulong id : m_viewHandlers) {
            g_signal_handler_disconnect(m_watchedView, id);
        }
        m_viewHandlers.clear();
        m_watchedView = nullptr;
        m_watchedContent = nullptr;
    }
    // The shell lets go of its windows, views and context as the program does when it ends.
    // The application ends as the program's does: its loop is told to quit and runs out, and it
    // shuts down, which is where GTK lets go of what it started up, and unregisters. The loop
    // activates the application once more, which the shell ignores.
    if (m_app && m_app->gtk() && g_application_get_is_registered(G_APPLICATION(m_app->gtk()))) {
        struct Quit {
            GApplication* app;
            bool done = false;
        } quit{G_APPLICATION(m_app->gtk())};
        // The quit request waits as an idle source because it has to arrive once
        // g_application_run() is running its loop.
        const guint source = g_idle_add(
            [](gpointer data) {
                auto* request = static_cast<Quit*>(data);
                request->done = true;
                g_application_quit(request->app);
                return G_SOURCE_REMOVE;
            },
            &quit);
        (void)g_application_run(quit.app, 0, nullptr);
        // If the run returned without reaching the idle source, that source still points at the
        // local request and would fire in a later loop, so it is removed.
        if (!quit.done) {
            g_source_remove(source);
        }
    }
    // The application goes first, since it was built from the assembly's configuration, command
    // handler and setup step.
    m_app.reset();
    m_assembly.reset();
    if (m_alive.empty()) {
        return;
    }
    // WebKit lets go of some references from the main loop, after its processes answer.
    waitFor([&] { return m_alive.empty(); }, 10s);
    for (const auto& [object, what] : m_alive) {
        ADD_FAILURE() << what << " (" << G_OBJECT_TYPE_NAME(object)
                      << ") is still alive after the shell ended";
        // Stealing the data takes it off without running onFinalized, which would erase from
        // m_alive during this loop. It also keeps an object that is finalized later from writing
        // into a fixture that is gone.
        delete static_cast<FinalizeWatch*>(g_object_steal_data(object, kWatchKey));
    }
    m_alive.clear();
}

void ShellTest::TearDown() {
    stopShell();
}

namespace {

// Returning G_SOURCE_REMOVE destroys the timer, which is why waitFor removes it itself only when
// it has not fired.
gboolean onWaitTick(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

} // namespace

// Runs the default main context until the condition holds or the time is up. The condition is
// tested before the first iteration, so one that already holds returns without waiting.
bool ShellTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    bool timedOut = false;
    const guint timer = g_timeout_add(static_cast<guint>(timeout.count()), onWaitTick, &timedOut);
    while (!done() && !timedOut) {
        // Blocks until some source is ready; the timer makes sure that one will be, even if
        // nothing else happens.
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!timedOut) {
        g_source_remove(timer);
    }
    // Asked once more, so a condition met in the same iteration as the timeout still counts as
    // met.
    return done();
}

// Counts from the moment of the call: with 2 loads finished and more = 1, it waits for the third.
// A load that finished earlier does not count.
bool ShellTest::waitForLoads(unsigned more, std::chrono::milliseconds timeout) {
    const unsigned target = m_finishedLoads + more;
    return waitFor([&] { return m_finishedLoads >= target; }, timeout);
}

void ShellTest::loadHtml(std::string_view html, std::string_view baseUri) {
    // Taken before the load is requested, so its finish cannot be missed.
    const unsigned target = m_finishedLoads + 1;
    webkit_web_view_load_html(view(), std::string(html).c_str(), std::string(baseUri).c_str());
    ASSERT_TRUE(waitFor([&] { return m_finishedLoads >= target; }))
        << "the document of " << baseUri << " did not finish loading";
}

void ShellTest::loadPage(std::string_view file, std::string_view baseUri) {
    const std::string path = environment().pages + "/" + std::string(file);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no test page " << path;
    std::stringstream text;
    text << in.rdbuf();
    loadHtml(text.str(), baseUri);
}

// Runs the text as the body of an async function, so it may use await and return, with attempt()
// defined in front of it. A script error is handed back in the result and does not fail the test,
// unlike in eval().
ScriptResult ShellTest::run(std::string_view body, std::chrono::milliseconds timeout) {
    auto pending = std::make_shared<PendingScript>();
    const std::string source = std::string(kAttempt) + std::string(body);
    auto cancel = shell::adopt(g_cancellable_new());
    // The callback gets a shared_ptr of its own on the heap, which onScriptDone deletes.
    webkit_web_view_call_async_javascript_function(
        view(), source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr, nullptr,
        cancel.get(), onScriptDone, new std::shared_ptr<PendingScript>(pending));
    if (!waitFor([&] { return pending->done; }, timeout)) {
        // The callback still comes after the cancellation, in a later turn of the main loop, and
        // writes to the shared state, not to the result returned here.
        g_cancellable_cancel(cancel.get());
        ScriptResult late;
        late.error = "the script did not finish in time";
        return late;
    }
    return pending->result;
}

std::string ShellTest::eval(std::string_view body, std::chrono::milliseconds timeout) {
    ScriptResult result = run(body, timeout);
    EXPECT_TRUE(result.ok) << result.error << "\nin the script:\n" << body;
    return result.json;
}

// A missing file fails the test but does not stop it: an empty body is then run, and the text
// returned is "undefined".
std::string ShellTest::evalFile(std::string_view file, std::chrono::milliseconds timeout) {
    const std::string path = environment().pages + "/" + std::string(file);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "no test script " << path;
    std::stringstream text;
    text << in.rdbuf();
    return eval(text.str(), timeout);
}

unsigned ShellTest::shownWindows() {
    // GTK keeps toplevels of its own (for drag icons, tooltips and the like); only a shown
    // window of the normal kind is one the user would see.
    unsigned shown = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_visible(GTK_WIDGET(window))) {
            ++shown;
        }
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(toplevels);
    return shown;
}

// The messages that came since this test began: with 3 noted at construction and 5 now, the last
// 2. The minimum keeps the erased range inside the list should it ever be shorter than the noted
// number.
std::vector<speech::testing::Spoken> ShellTest::spoken() const {
    auto messages = environment().speechd->spoken();
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                            m_spokenBefore, messages.size())));
    return messages;
}

bool ShellTest::waitForSpoken(
    const std::function<bool(const std::vector<speech::testing::Spoken>&)>& check) const {
    // The list the server passes covers earlier tests as well, so it is ignored and the check gets
    // this test's own messages.
    return environment().speechd->waitForSpoken([&](const auto&) { return check(spoken()); });
}

} // namespace velmo::inprocess
