// The shell's own notices in place of pages that cannot be reached: which one, in which
// languages, where its button leads, and that it may call nothing.

#include "shell_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmo::inprocess {
namespace {

using ProxySettings =
    shell::GUnique<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>;

constexpr char kLocal[] = "velmo-app://localhost/index.html";
constexpr char kPanel[] = "https://panel.velmo.test/recovery/panel.html";

// Every address on the web is unreachable: the web context's proxy is a port on the loopback
// address that is bound, so that nothing else takes it, but never listens, so that every
// connection to it is refused at once.
class Unreachable : public ShellTest {
protected:
    ~Unreachable() override {
        if (m_refusing >= 0) {
            close(m_refusing);
        }
    }

    void startUnreachable(startup::Overrides overrides) {
        if (m_refusing >= 0) {
            close(m_refusing);
        }
        m_refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_refusing, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(m_refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ASSERT_EQ(getsockname(m_refusing, reinterpret_cast<sockaddr*>(&address), &size), 0);
        const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        ASSERT_NO_FATAL_FAILURE(startShell(std::move(overrides), [&](shell::ShellApplication& app) {
            ProxySettings settings(webkit_network_proxy_settings_new(proxy.c_str(), nullptr));
            webkit_website_data_manager_set_network_proxy_settings(
                webkit_web_context_get_website_data_manager(app.context()),
                WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
        }));
    }

    // The kind of notice the window shows, once it shows one ("null" until then), as JSON text.
    std::string waitForNotice() {
        for (int loads = 0; loads < 6; ++loads) {
            ScriptResult shown = run(R"js(
                const meta = document.querySelector('meta[name="velmo-notice"]');
                return meta ? meta.content : null;)js");
            if (shown.ok && shown.json != "null") {
                return shown.json;
            }
            if (!waitForLoads(1)) {
                break;
            }
        }
        return "null";
    }

private:
    int m_refusing = -1;
};

struct Case {
    const char* name;
    // Where the window starts, and where it is sent afterwards, if anywhere.
    const char* start;
    const char* then;
    const char* notice;
    const char* button;
};

constexpr Case kCases[] = {
    // The panel itself: the window says the service cannot be reached and tries again.
    {"panel", kPanel, nullptr, R"("unreachable")", kPanel},
    // Another page of the service: the same notice, its button leading to that page.
    {"service page", kLocal, "https://other.velmo.test/page", R"("unreachable")",
     "https://other.velmo.test/page"},
    // An outside page: a notice of its own, whose button leads back to the panel.
    {"outside page", kLocal, "https://outside.test/sign-in", R"("outside-unreachable")", kLocal},
};

TEST_F(Unreachable, TheNoticeNamesWhatFailedAndMayCallNothing) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        startup::Overrides overrides;
        overrides.address = shell::WindowAddress{
            std::string_view(c.start).starts_with("https:")
                ? shell::WindowAddress::Kind::External
                : shell::WindowAddress::Kind::AppRelative,
            std::string_view(c.start).starts_with("https:") ? c.start : "index.html"};
        ASSERT_NO_FATAL_FAILURE(startUnreachable(std::move(overrides)));
        if (c.then) {
            webkit_web_view_load_uri(view(), c.then);
        }
        ASSERT_EQ(waitForNotice(), c.notice);
        Json r(eval(R"js(return {
            sections: [...document.querySelectorAll('section')].map(
                (s) => ({lang: s.lang, persian: /[\u0600-\u06ff]/.test(s.innerText)})),
            hrefs: [...document.querySelectorAll('a.retry')].map((a) => a.getAttribute('href')),
            origin: location.origin,
            call: await attempt('tts_available'),
        };)js"));
        // Persian first, then English, each with a button that leads to the address.
        EXPECT_EQ(text(r["sections"]),
                  R"([{"lang":"fa","persian":true},{"lang":"en","persian":false}])");
        EXPECT_EQ(text(r["hrefs"]), "[" + jsonString(c.button) + "," + jsonString(c.button) + "]");
        // A document of no origin: it may call nothing.
        EXPECT_EQ(text(r["origin"]), R"("null")");
        EXPECT_EQ(text(r["call"]), notAllowed("tts_available"));
        TearDown();
    }
}

} // namespace
} // namespace velmo::inprocess
