// The floor for one speak: the three processes that a speak starts, started directly with
// posix_spawnp and nothing else. For each round it starts `which spd-say` with its output on the
// null device and waits for it, starts `spd-say -C` with this program's streams and waits for
// it, then starts `spd-say -r 0 -- TEXT` with its output on the null device without waiting.
// It prints the seconds that the rounds took on its own clock, so that its own start-up is not
// counted, and collects the speaking clients only after the clock has stopped.
//
// usage: velmo_bench_direct_spawn COUNT TEXT

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Starts `argv` through the search path; `quiet` sends its standard output and error to the
// null device. Returns the child's id, or -1.
pid_t start(char* const* argv, bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void waitFor(pid_t pid) {
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COUNT TEXT\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    char which[] = "which", client[] = "spd-say", cancel[] = "-C", rate[] = "-r", zero[] = "0",
         end[] = "--";
    char* const probeArgs[] = {which, client, nullptr};
    char* const cancelArgs[] = {client, cancel, nullptr};
    char* const speakArgs[] = {client, rate, zero, end, argv[2], nullptr};

    std::vector<pid_t> speaking;
    speaking.reserve(static_cast<std::size_t>(count));
    const auto begin = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        waitFor(start(probeArgs, true));
        waitFor(start(cancelArgs, false));
        speaking.push_back(start(speakArgs, true));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    for (pid_t pid : speaking) {
        waitFor(pid);
    }
    std::printf("%.9f\n", took.count());
    return 0;
}
