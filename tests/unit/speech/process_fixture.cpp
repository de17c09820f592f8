/*
 * Gives speech tests a private bin folder as their whole PATH, fills it with small shell scripts,
 * and reads back what those scripts logged. SetUp must run before any install call, since it makes
 * the folder and finds the real `which` while the old PATH still holds. The client script appends
 * one record per run to a log that invocations() parses, so a test has to let the client finish
 * before it reads. Separate helpers scan /proc for children of the test process that have not been
 * collected yet.
 */
#include "process_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmo::speech::testing {

namespace {

// Each marker fills a line of its own in the client log, between records of one argument per line.
// Test arguments must therefore hold no newline and equal neither marker.
constexpr const char* kCallMarker = "@@call@@";
constexpr const char* kEndMarker = "@@end@@";

// Returns the first executable match with its links resolved, or an empty path if there is none.
fs::path findOnPath(const std::string& path, const std::string& name) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry would mean the current folder to a shell; it is skipped here.
        if (dir.empty())
            continue;
        fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return fs::canonical(candidate);
    }
    return {};
}

// Reads "pid (comm) S ppid ..." from /proc/<pid>/stat; comm may itself hold spaces or parentheses,
// so the fields are taken after the last ')'.
bool readStat(const fs::path& statFile, char& state, pid_t& ppid) {
    std::ifstream in(statFile);
    std::string line;
    if (!std::getline(in, line))
        return false;
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(line.substr(close + 1));
    return static_cast<bool>(rest >> state >> ppid);
}

// Finds direct children only. With anyState set, wanted is ignored. Ended children still count, in
// state 'Z', until they are waited for.
std::vector<pid_t> scanChildren(bool anyState, char wanted) {
    std::vector<pid_t> found;
    const pid_t self = getpid();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char state = 0;
        pid_t ppid = 0;
        // A process may end between the listing and this read, so a failed read just passes over
        // it.
        if (!readStat(entry.path() / "stat", state, ppid))
            continue;
        if (ppid == self && (anyState || state == wanted))
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

} // namespace

std::vector<pid_t> childrenInState(char state) {
    return scanChildren(false, state);
}
std::vector<pid_t> allChildren() {
    return scanChildren(true, 0);
}

void SpeechProcessTest::SetUp() {
    const char* path = std::getenv("PATH");
    // This must come before PATH is replaced below, after which only the private folder would be
    // searched.
    m_realWhich = findOnPath(path ? path : "/usr/bin:/bin", "which");
    ASSERT_FALSE(m_realWhich.empty()) << "the real which is needed for these tests";
    fs::create_directory(m_bin);
    // Only the private folder is searched, so an installed speech client never leaks in.
    m_path.set(m_bin.string());
}

// Adopted clients are waited for here, while the folder they log to still exists.
void SpeechProcessTest::TearDown() {
    m_reaper.waitAll();
}

void SpeechProcessTest::writeScript(const std::string& name, const std::string& text) {
    const fs::path file = m_bin / name;
    const fs::path staged = m_dir / (name + ".new");
    {
        // The inner scope closes the file before the rename: Linux refuses to run a file that is
        // still open for writing.
        std::ofstream out(staged, std::ios::binary);
        out << text;
    }
    // Permissions are set before the rename, so the script is never visible under its final name
    // without being executable.
    fs::permissions(staged, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Renamed into place, so no child ever sees a half-written script.
    fs::rename(staged, file);
}

// Fails if a `which` is already in the folder, whereas the script versions replace one. Replacing
// this link leaves the real program untouched.
void SpeechProcessTest::installRealWhich() {
    fs::create_symlink(m_realWhich, m_bin / "which");
}

// The real `which` is started by its full path, as a search would find this script again. Through
// exec its output and exit status become the script's own.
void SpeechProcessTest::installCountingWhich() {
    writeScript("which", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_whichLog.string() +
                             "'\nexec '" + m_realWhich.string() + "' \"$@\"\n");
}

void SpeechProcessTest::installFakeWhich(const std::string& body) {
    writeScript("which", "#!/bin/sh\n" + body + "\n");
}

void SpeechProcessTest::installClient() {
    // The stream checks come first, before the log redirection replaces standard output.
    writeScript("spd-say", std::string("#!/bin/sh\n") +
                               "out=other; [ /proc/self/fd/1 -ef /dev/null ] && out=null\n"
                               "err=other; [ /proc/self/fd/2 -ef /dev/null ] && err=null\n"
                               "{\n"
                               "  printf '%s\\n' '" +
                               kCallMarker +
                               "' \"out=$out\" \"err=$err\"\n"
                               "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                               "  printf '%s\\n' '" +
                               kEndMarker + "'\n} >> '" + m_clientLog.string() + "'\n");
}

// The recorder is moved aside first, because writing the new script would replace it. Only a first
// argument of -C hangs, and exec makes the sleep take over the client's pid, so ending that pid
// ends the sleep.
void SpeechProcessTest::installClientWithStuckCancel() {
    installClient();
    const fs::path recorder = m_bin / "spd-say-recorder";
    fs::rename(m_bin / "spd-say", recorder);
    writeScript("spd-say", "#!/bin/sh\n'" + recorder.string() +
                               "' \"$@\"\n"
                               "if [ \"$1\" = -C ]; then exec /bin/sleep 600; fi\n");
}

void SpeechProcessTest::installClientFile(const std::string& content) {
    writeScript("spd-say", content);
}

void SpeechProcessTest::removeClient() {
    fs::remove(m_bin / "spd-say");
}

std::vector<Invocation> SpeechProcessTest::invocations() const {
    std::vector<Invocation> calls;
    std::ifstream in(m_clientLog);
    std::string line;
    Invocation* current = nullptr;
    int header = 0;
    while (std::getline(in, line)) {
        if (line == kCallMarker) {
            calls.emplace_back();
            current = &calls.back();
            // Two stream lines follow the call marker: the count is 2 at "out=" and 1 at "err=",
            // and at 0 the arguments begin.
            header = 2;
        } else if (current && header > 0) {
            (header == 2 ? current->stdoutIsNull : current->stderrIsNull) = line.ends_with("=null");
            --header;
        } else if (line == kEndMarker) {
            current = nullptr;
        } else if (current) {
            current->args.push_back(line);
        }
    }
    return calls;
}

int SpeechProcessTest::whichRuns() const {
    std::ifstream in(m_whichLog);
    std::string line;
    int runs = 0;
    while (std::getline(in, line))
        ++runs;
    return runs;
}

// Compares device and inode, the same identity that -ef checks in the client script, so both sides
// judge a stream alike.
bool SpeechProcessTest::ownStreamIsNull(int fd) {
    struct stat own {
    }, null{};
    if (fstat(fd, &own) != 0 || stat("/dev/null", &null) != 0)
        return false;
    return own.st_dev == null.st_dev && own.st_ino == null.st_ino;
}

} // namespace velmo::speech::testing
