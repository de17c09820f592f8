// The program as the benchmarks run it: its own start-up routine and commands, with a few
// bench-only commands beside the real ones and a script chosen by the runner. The runner
// (bench/table.py) picks the address and the script through the environment:
//
//   VELMO_BENCH_URL     the main window's address; without it, the local page
//   VELMO_BENCH_SCRIPT  a file whose text runs in every top-level document after the bridge
//
// The bench-only commands are permitted to the same callers as the native ones:
//
//   bench_echo    answers with the size of what it received and nothing else: the floor that
//                 any command pays for the channel
//   bench_memory  answers with the UI process's resident and peak resident memory in KiB
//   bench_zombies answers with the number of defunct children of the UI process
//   bench_direct  runs velmo_bench_direct_spawn beside this program for {count, text} and
//                 answers with the seconds it measured itself
//   bench_report  prints the page's figures as one JSON line and ends the run
//
// Beside them, the window's web view gets WebKit's own script-message handler with a reply,
// `benchEcho` (window.webkit.messageHandlers.benchEcho.postMessage(value) gives a promise), which
// answers at once with a number: what a program built on WebKit alone pays for a call and its
// answer, against which the page API's trivial call is measured.

#include "shell/window.h"
#include "velmo/build_settings.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <simdjson.h>
#include <span>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace velmo;

// A field of /proc/self/status in KiB, or -1.
long statusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

std::string memoryJson() {
    return "{\"rssKiB\":" + std::to_string(statusKiB("VmRSS:")) +
           ",\"peakRssKiB\":" + std::to_string(statusKiB("VmHWM:")) + "}";
}

// Defunct processes whose parent is this process, read from /proc as an outside observer would.
int defunctChildren() {
    const pid_t self = getpid();
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return -1;
    }
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name in parentheses may hold blanks; the fields after it are fixed.
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (parent == self && state == 'Z') {
            ++count;
        }
    }
    closedir(proc);
    return count;
}

std::size_t bodySize(const PageCall& call) {
    return std::visit(
        [](const auto& body) -> std::size_t {
            if constexpr (requires { body.text; }) {
                return body.text.size();
            } else {
                return body.bytes.size();
            }
        },
        call.body);
}

Answer echo(const PageCall& call) {
    return resolveWith(std::to_string(bodySize(call)));
}

Answer memory(const PageCall&) {
    return resolveWith(memoryJson());
}

Answer zombies(const PageCall&) {
    return resolveWith(std::to_string(defunctChildren()));
}

std::string programDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    std::string self(path, static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/'));
}

// Runs the direct-spawn program to the end and returns what it printed: the seconds that its
// own clock measured around the starts, so that its own start-up is not counted.
Answer direct(const PageCall& call) {
    const auto* json = std::get_if<JsonBody>(&call.body);
    if (!json) {
        return rejectWith("bench_direct takes {count, text}");
    }
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    std::int64_t count = 0;
    std::string_view text;
    if (parser.parse(json->text.data(), json->text.size()).get(root) != simdjson::SUCCESS ||
        root["count"].get_int64().get(count) != simdjson::SUCCESS ||
        root["text"].get_string().get(text) != simdjson::SUCCESS) {
        return rejectWith("bench_direct takes {count, text}");
    }
    const std::string program = programDirectory() + "/velmo_bench_direct_spawn";
    const std::string countText = std::to_string(count);
    const std::string textCopy(text);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(countText.c_str()),
                    const_cast<char*>(textCopy.c_str()), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return rejectWith("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string printed;
    if (rc == 0) {
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
            printed.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    if (rc != 0 || printed.empty()) {
        return rejectWith("velmo_bench_direct_spawn did not run");
    }
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == ' ')) {
        printed.pop_back();
    }
    return resolveWith(printed);
}

Answer report(const PageCall& call) {
    const auto* json = std::get_if<JsonBody>(&call.body);
    std::cout << "{\"page\":" << (json ? json->text : "null") << ",\"memory\":" << memoryJson()
              << "}" << std::endl;
    call.app->requestExit(0, std::chrono::milliseconds(0));
    return resolveWith("null");
}

// WebKit's own round trip: the message's value arrives in this process and a number goes back.
gboolean webKitEcho(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    shell::GRef<JSCValue> answer =
        shell::adopt(jsc_value_new_number(jsc_value_get_context(value), 0));
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
}

void addWebKitEcho(shell::Window& window) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view());
    g_signal_connect(content, "script-message-with-reply-received::benchEcho",
                     G_CALLBACK(webKitEcho), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho",
                                                                           nullptr);
}

} // namespace

int main() {
    startup::Overrides overrides;
    if (const char* url = std::getenv("VELMO_BENCH_URL")) {
        overrides.address = shell::WindowAddress{shell::WindowAddress::Kind::External, url};
    } else {
        overrides.address =
            shell::WindowAddress{shell::WindowAddress::Kind::AppRelative, "index.html"};
    }
    if (const char* file = std::getenv("VELMO_BENCH_SCRIPT")) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        overrides.extraScripts.push_back(text.str());
    }
    overrides.extraCommands = {{"bench_echo", echo},
                               {"bench_memory", memory},
                               {"bench_zombies", zombies},
                               {"bench_direct", direct},
                               {"bench_report", report}};
    overrides.windowMade = addWebKitEcho;
    return startup::launch(build::program(), overrides);
}
