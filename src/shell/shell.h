#pragma once

// The web-view shell: a GTK application whose windows hold WebKit web views, with the page API,
// the permission check in front of every page call, the local asset origin, managed state,
// events to pages and exit requests. Nothing in here knows what the commands do.

#include "common/page_call.h"
#include "common/result.h"
#include "shell/core/call_gate.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell {

using core::CommandHandler;
using core::PermissionCheck;

// What the shell takes from the application's configuration record.
struct ShellConfig {
    // Also the GTK application's id and the windows' class, so that the desktop groups the
    // window under the program's entry (X11 class and Wayland app id alike).
    std::string identifier;
    std::string productName;
    std::string version;
    // 32 x 32 pixels, RGBA, rows from the top.
    std::span<const unsigned char> windowIconRgba;
    // Local content of the local asset origin by path ("/index.html"), Brotli-compressed.
    std::map<std::string, std::span<const unsigned char>, std::less<>> localAssets;
    // Where WebKit finds our web-process extension: fixed when the program is built, never taken
    // from the environment or a page.
    std::string webExtensionDir;
    PermissionCheck mayCall;
    // The hosts the permission lists are built from. The web-process extension builds the same
    // lists from them, so that a document that may not call is refused before its arguments are
    // carried to this process; this process still decides every call for itself.
    std::string panelHost;
    std::string serviceDomain;
    // Whether the page may use the web view's own permission-gated features (geolocation).
    std::function<bool(std::string_view label, std::string_view pageUrl)> trustedPage;
};

struct WindowAddress {
    enum class Kind { External, AppRelative };
    Kind kind;
    std::string value;
};

struct InitScript {
    std::string source;
    bool topFrameOnly;
};

struct WindowSettings {
    std::string label;
    WindowAddress address;
    std::string title;
    int width = 800;
    int height = 600;
    int minWidth = 0;
    int minHeight = 0;
    bool maximized = false;
    std::vector<InitScript> initScripts;
};

class Window;
class Application;

using SetupStep = std::function<Result<Ok>(Application&)>;

class Builder {
public:
    Builder& commandHandler(CommandHandler handler);
    Builder& setup(SetupStep step);
    // Builds the application and runs its event loop until it ends. Returns the exit code, or
    // the description of why the shell could not be built or started.
    Result<int> run(ShellConfig config);

private:
    CommandHandler m_handler;
    SetupStep m_setup;
};

// The running application, handed to the setup step.
class Application {
public:
    virtual ~Application() = default;
    virtual ManagedState& state() = 0;
    // Creates a window; the shell keeps it until it is closed.
    virtual Result<Window*> createWindow(WindowSettings settings) = 0;
    virtual std::shared_ptr<AppHandle> handle() = 0;
};

} // namespace velmo::shell
