// A test build of the program that lets a test steer what the program itself fixes: the main
// window's address comes from VELMO_PROBE_URL as it is, or from VELMO_PROBE_PANEL_URL in place of
// the build's panel address (and so through start-up's own address rule), its label from
// VELMO_PROBE_LABEL, the script in VELMO_PROBE_SCRIPT runs in every top-level document after the
// desktop bridge script (so tests can act from pages that have no script of their own, such as
// the local page), and with VELMO_PROBE_NO_SETUP the shell runs without its setup step.
// Everything else is the program's own start-up.

#include "velmo/build_settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

int main() {
    velmo::startup::Program program = velmo::build::program();
    velmo::startup::Overrides overrides;
    if (const char* label = std::getenv("VELMO_PROBE_LABEL")) {
        overrides.label = label;
    }
    if (const char* url = std::getenv("VELMO_PROBE_URL")) {
        overrides.address =
            velmo::shell::WindowAddress{velmo::shell::WindowAddress::Kind::External, url};
    } else if (const char* panelUrl = std::getenv("VELMO_PROBE_PANEL_URL")) {
        program.panelUrl = panelUrl;
    } else {
        overrides.address = velmo::shell::WindowAddress{
            velmo::shell::WindowAddress::Kind::AppRelative, "index.html"};
    }
    if (const char* file = std::getenv("VELMO_PROBE_SCRIPT")) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        overrides.extraScripts.push_back(text.str());
    }
    overrides.skipSetup = std::getenv("VELMO_PROBE_NO_SETUP") != nullptr;
    return velmo::startup::launch(program, overrides);
}
