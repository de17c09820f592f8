// The one-copy lock and the hand-over between real processes: POSIX record locks belong to
// processes, so the other side of each case is a child process.

#include "common/instance_lock.h"
#include "common/running_copy.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using Answer = std::variant<InstanceLock::Held, InstanceLock::HeldElsewhere>;

void say(int report, const std::string& line) {
    const std::string text = line + "\n";
    (void)::write(report, text.data(), text.size());
}

// A child process that runs `body`, which may tell the parent lines through `say`, sends the
// parent what it returns, and stays until the parent lets it go.
class Child {
public:
    explicit Child(const std::function<std::string()>& body)
        : Child([body](int) { return body(); }) {}
    explicit Child(const std::function<std::string(int report)>& body) {
        int report[2], hold[2];
        EXPECT_EQ(::pipe(report), 0);
        EXPECT_EQ(::pipe(hold), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            say(report[1], body(report[1]));
            char ignored;
            (void)::read(hold[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        m_report = report[0];
        m_release = hold[1];
    }
    ~Child() {
        release();
        if (m_report >= 0)
            ::close(m_report);
    }

    pid_t pid() const { return m_pid; }
    // The next line the child sends.
    std::string said() {
        std::string line;
        char c;
        while (::read(m_report, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    bool alive() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Lets the child end and waits for it.
    void release() {
        if (m_release < 0)
            return;
        ::close(m_release);
        m_release = -1;
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
    int m_report = -1;
    int m_release = -1;
};

std::string describe(const Result<Answer>& lock) {
    if (!lock)
        return "failed: " + lock.error();
    if (const auto* other = std::get_if<InstanceLock::HeldElsewhere>(&*lock))
        return "elsewhere " + std::to_string(other->holder) + " " + other->path;
    return "held";
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class InstanceLockTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_data);
        fs::create_directory(m_runtime);
        ::chmod(m_runtime.c_str(), 0700);
    }

    InstancePlaces places(bool withRuntime = true) const {
        const FileDescriptor folder(::open(m_data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return instancePlaces(m_data.string(), folder.get(),
                              withRuntime ? std::optional<std::string>(m_runtime.string())
                                          : std::nullopt);
    }
    fs::path lockPath() const { return m_data / "instance.lock"; }

    // A child that takes the locks and holds them; "held" when it did.
    Child holder(bool withRuntime = true) {
        const InstancePlaces where = places(withRuntime);
        return Child([where] {
            static std::optional<Result<Answer>> kept;
            kept.emplace(InstanceLock::acquire(where));
            return describe(*kept);
        });
    }

    // The folder goes at the end with whatever a test left unwritable in it.
    const test_support::TempDir m_temp{"velmo-lock-"};
    const fs::path m_dir = m_temp.path();
    const fs::path m_data = m_dir / "data";
    fs::path m_runtime = m_dir / "runtime";
};

TEST_F(InstanceLockTest, ASecondCopyLearnsWhoHoldsItUntilTheHolderEnds) {
    Child first = holder();
    ASSERT_EQ(first.said(), "held");

    // The runtime lock is asked first; without a runtime folder, the data folder's tells too.
    EXPECT_EQ(describe(InstanceLock::acquire(places())),
              "elsewhere " + std::to_string(first.pid()) + " " + *places().runtimeLock);
    EXPECT_EQ(describe(InstanceLock::acquire(places(false))),
              "elsewhere " + std::to_string(first.pid()) + " " + lockPath().string());
    EXPECT_EQ(modeOf(lockPath()), S_IFREG | 0600);
    EXPECT_EQ(modeOf(*places().runtimeLock), S_IFREG | 0600);

    // The system releases the lock when its holder ends, however it ends.
    first.release();
    EXPECT_EQ(describe(InstanceLock::acquire(places())), "held");
}

// Whatever stands at the lock file's place, the program ends up with a regular file of its own
// there, holds it, and a second copy is told who holds it. Nothing a link points to is touched.
TEST_F(InstanceLockTest, WhatStandsInTheLockFilesPlaceIsMadeAgain) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& outside)> make;
    };
    const Case cases[] = {
        {"a dangling link", [](auto& lock, auto& outside) { fs::create_symlink(outside, lock); }},
        {"a link to a file elsewhere",
         [](auto& lock, auto& outside) {
             std::ofstream(outside) << "keep";
             ::chmod(outside.c_str(), 0644);
             fs::create_symlink(outside, lock);
         }},
        {"an empty folder", [](auto& lock, auto&) { fs::create_directory(lock); }},
        {"a file nobody may read or write",
         [](auto& lock, auto&) {
             std::ofstream(lock) << "";
             ::chmod(lock.c_str(), 0);
         }},
        {"a named pipe", [](auto& lock, auto&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a file others may write",
         [](auto& lock, auto&) {
             std::ofstream(lock) << "";
             ::chmod(lock.c_str(), 0666);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path outside = m_dir / "outside";
        c.make(lockPath(), outside);
        {
            Child first = holder();
            ASSERT_EQ(first.said(), "held");
            EXPECT_EQ(modeOf(lockPath()), S_IFREG | 0600);
            EXPECT_EQ(describe(InstanceLock::acquire(places(false))),
                      "elsewhere " + std::to_string(first.pid()) + " " + lockPath().string());
        }
        if (fs::exists(fs::symlink_status(outside))) {
            std::ifstream kept(outside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
            EXPECT_EQ(modeOf(outside), S_IFREG | 0644);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        }
        fs::remove_all(lockPath());
        fs::remove_all(outside);
    }
}

// A folder with something in it is nobody's lock file, and nothing in it is deleted: the lock in
// the runtime folder stands in for the data folder's.
TEST_F(InstanceLockTest, AFolderThatCannotBeRemovedFallsBackToTheRuntimeLock) {
    fs::create_directory(lockPath());
    std::ofstream(lockPath() / "something") << "kept";
    const InstancePlaces where = places();
    ASSERT_TRUE(where.runtimeLock);

    Child first = holder();
    ASSERT_EQ(first.said(), "held");
    EXPECT_EQ(describe(InstanceLock::acquire(where)),
              "elsewhere " + std::to_string(first.pid()) + " " + *where.runtimeLock);
    EXPECT_TRUE(fs::exists(lockPath() / "something"));

    // Without a runtime folder this start cannot tell whether another copy runs, and says why.
    first.release();
    auto refused = InstanceLock::acquire(places(false));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "cannot tell whether another copy of the program runs: " + lockPath().string() +
                  ": Directory not empty (os error 39); and there is no runtime folder to hold a "
                  "lock instead");
}

// A data folder the user may not write: a lock file there that may be written still works; one
// that may only be read is held for reading, so that every later start sees this one, and the
// runtime lock excludes; without a lock file, the runtime lock alone does.
TEST_F(InstanceLockTest, AReadOnlyDataFolderStillAllowsOneCopyOnly) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write into any folder";
    struct Case {
        std::optional<mode_t> lockFile;
        bool needsRuntime;
    };
    for (const Case c : {Case{std::nullopt, true}, Case{0400, true}, Case{0600, false}}) {
        SCOPED_TRACE(c.lockFile.value_or(0));
        if (c.lockFile) {
            std::ofstream(lockPath()) << "";
            ::chmod(lockPath().c_str(), *c.lockFile);
        }
        ::chmod(m_data.c_str(), 0500);
        {
            Child first = holder();
            ASSERT_EQ(first.said(), "held");
            EXPECT_EQ(describe(InstanceLock::acquire(places())),
                      "elsewhere " + std::to_string(first.pid()) + " " + *places().runtimeLock);
            // A lock file the holder could take, for reading or writing, tells without the
            // runtime folder's.
            if (c.lockFile) {
                EXPECT_EQ(describe(InstanceLock::acquire(places(false))),
                          "elsewhere " + std::to_string(first.pid()) + " " + lockPath().string());
            }
        }
        auto alone = InstanceLock::acquire(places(false));
        if (c.needsRuntime) {
            ASSERT_FALSE(alone.ok());
            EXPECT_NE(alone.error().find(lockPath().string() + ": Permission denied (os error 13)"),
                      std::string::npos)
                << alone.error();
        } else {
            EXPECT_EQ(describe(alone), "held");
        }
        ::chmod(m_data.c_str(), 0700);
        fs::remove(lockPath());
    }
}

// The runtime folder's names come from the data folder itself, so two spellings of its path
// share one lock, and two data folders have two.
TEST_F(InstanceLockTest, RuntimeNamesFollowTheDataFolderNotItsSpelling) {
    fs::create_directory_symlink(m_data, m_dir / "spelt-otherwise");
    fs::create_directory(m_dir / "other");
    auto placesOf = [&](const fs::path& path) {
        const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return instancePlaces(path.string(), folder.get(), m_runtime.string());
    };
    EXPECT_EQ(placesOf(m_data).runtimeLock, placesOf(m_dir / "spelt-otherwise").runtimeLock);
    EXPECT_NE(placesOf(m_data).runtimeLock, placesOf(m_dir / "other").runtimeLock);
    EXPECT_EQ(fs::path(*placesOf(m_data).socket).parent_path(), m_runtime);
}

TEST(PresentRequest, LinesAndTokens) {
    struct Case {
        std::vector<std::string> pieces;
        PresentRequestReader::State state;
        std::string token;
    };
    using S = PresentRequestReader::State;
    const std::string longest(kMaxActivationToken, 'x');
    const Case cases[] = {
        {{"present\n"}, S::Complete, ""},
        {{"present abc_TIME123\n"}, S::Complete, "abc_TIME123"},
        {{"pre", "sent to", "ken\nanything after"}, S::Complete, "token"},
        {{"present " + longest + "\n"}, S::Complete, longest},
        {{"present " + longest + "y\n"}, S::Refused, ""},
        {{"present " + longest, "y"}, S::Refused, ""},
        {{"present \x01\n"}, S::Refused, ""},
        {{"present \n"}, S::Refused, ""},
        {{"presentx\n"}, S::Refused, ""},
        {{"raise\n"}, S::Refused, ""},
        {{"present"}, S::Incomplete, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces.front());
        PresentRequestReader reader;
        for (const auto& piece : c.pieces)
            reader.add(piece);
        EXPECT_EQ(reader.state(), c.state);
        EXPECT_EQ(reader.token(), c.token);
    }
    EXPECT_EQ(presentRequest("tok"), "present tok\n");
    EXPECT_EQ(presentRequest(""), "present\n");
    EXPECT_EQ(presentRequest("bad\ntoken"), "present\n");
    EXPECT_EQ(presentRequest(longest + "y"), "present\n");
}

// Second starts against a holder in another process.
class HandOverTest : public InstanceLockTest {
protected:
    // A child that becomes the running copy and answers `answers` requests, reporting each
    // token it receives as "token:<token>". With a `delay` it answers only that long after it
    // listens, as a copy still starting up does.
    Child runningCopy(int answers, std::chrono::milliseconds delay = {}) {
        const InstancePlaces where = places();
        return Child([where, answers, delay](int report) -> std::string {
            auto copy = becomeTheRunningCopy(where, "");
            if (!copy || !std::holds_alternative<RunningCopy>(*copy))
                return "not the running copy";
            static RunningCopy kept;
            kept = std::move(std::get<RunningCopy>(*copy));
            say(report, "listening");
            std::this_thread::sleep_for(delay);
            std::string tokens = "answered";
            for (int i = 0; i < answers; ++i) {
                pollfd entry{kept.listener.get(), POLLIN, 0};
                ::poll(&entry, 1, -1);
                FileDescriptor start(::accept4(kept.listener.get(), nullptr, nullptr, 0));
                PresentRequestReader reader;
                char buffer[256];
                while (reader.state() == PresentRequestReader::State::Incomplete) {
                    const ssize_t got = ::recv(start.get(), buffer, sizeof buffer, 0);
                    if (got <= 0)
                        break;
                    reader.add(std::string_view(buffer, static_cast<size_t>(got)));
                }
                ::send(start.get(), kPresentAnswer.data(), kPresentAnswer.size(), MSG_NOSIGNAL);
                tokens += " token:" + reader.token();
            }
            return tokens;
        });
    }
};

TEST_F(HandOverTest, TheRunningCopyTakesTheRequestWithTheToken) {
    Child first = runningCopy(2);
    ASSERT_EQ(first.said(), "listening");
    auto second = becomeTheRunningCopy(places(), "launcher-token_TIME42");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    auto third = becomeTheRunningCopy(places(), "");
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*third));
    EXPECT_EQ(first.said(), "answered token:launcher-token_TIME42 token:");
}

// Two starts at the same moment: the one that took the lock may need longer than the usual limit
// before its main loop first runs and answers. It is the lock's holder listening on the program's
// socket, so the other start waits for it instead of failing.
TEST_F(HandOverTest, ACopyStillStartingIsWaitedForPastTheUsualLimit) {
    Child first = runningCopy(1, kRunningCopyAnswerLimit + std::chrono::milliseconds(500));
    ASSERT_EQ(first.said(), "listening");
    auto second = becomeTheRunningCopy(places(), "late");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(first.said(), "answered token:late");
}

// A process that holds the lock but is no running copy (another program of the user's, or a copy
// that hangs) gets no signal and no request: the start fails with what holds the lock.
TEST_F(HandOverTest, AHolderThatDoesNotAnswerIsNamedAndLeftAlone) {
    Child first = holder();
    ASSERT_EQ(first.said(), "held");
    auto refused = becomeTheRunningCopy(places(), "token", std::chrono::milliseconds(300));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with(*places().runtimeLock + " is held by process " +
                                            std::to_string(first.pid())))
        << refused.error();
    EXPECT_NE(refused.error().find("which does not answer as a running copy of the program"),
              std::string::npos);
    EXPECT_TRUE(first.alive());
}

// What listens on the socket must be the lock's holder: another process of the same user that
// answers there is not taken for the running copy.
TEST_F(HandOverTest, AnAnswerFromAProcessThatDoesNotHoldTheLockIsNotTaken) {
    Child first = holder();
    ASSERT_EQ(first.said(), "held");
    const std::string socketPath = *places().socket;
    Child stranger([socketPath]() -> std::string {
        static auto listener = listenForStarts(socketPath);
        if (!listener)
            return "no socket";
        const int fd = listener->get();
        (void)::fcntl(fd, F_SETFL, 0);
        std::thread([fd] {
            for (;;) {
                FileDescriptor start(::accept4(fd, nullptr, nullptr, 0));
                ::send(start.get(), kPresentAnswer.data(), kPresentAnswer.size(), MSG_NOSIGNAL);
            }
        }).detach();
        return "listening";
    });
    ASSERT_EQ(stranger.said(), "listening");
    auto refused = becomeTheRunningCopy(places(), "", std::chrono::milliseconds(300));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with(*places().runtimeLock + " is held by process " +
                                            std::to_string(first.pid())));
}

// A socket file left by a copy that ended does not stand in the way of the next.
TEST_F(HandOverTest, ASocketLeftByAnEndedCopyIsReplaced) {
    const std::string socketPath = *places().socket;
    {
        auto left = listenForStarts(socketPath);
        ASSERT_TRUE(left.ok());
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(socketPath)));
    Child first = runningCopy(1);
    ASSERT_EQ(first.said(), "listening");
    auto second = becomeTheRunningCopy(places(), "t");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(first.said(), "answered token:t");
    EXPECT_EQ(modeOf(socketPath), S_IFSOCK | 0600);
}

// A runtime folder so deep that the socket's path does not fit into a socket address (a home
// folder far down, and no runtime folder of the system's) still carries the request.
TEST_F(HandOverTest, ASocketPathTooLongForAnAddressStillWorks) {
    m_runtime = m_dir / std::string(60, 'r') / std::string(60, 'u');
    fs::create_directories(m_runtime);
    ASSERT_GT(places().socket->size(), sizeof(sockaddr_un::sun_path));
    Child first = runningCopy(1);
    ASSERT_EQ(first.said(), "listening");
    auto second = becomeTheRunningCopy(places(), "deep");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(first.said(), "answered token:deep");
    EXPECT_EQ(modeOf(*places().socket), S_IFSOCK | 0600);
}

// The launcher's question, asked without taking a lock: a running copy takes it as it takes a
// full start's, and nothing else is taken for an answer.
TEST_F(HandOverTest, TheQuickQuestionReachesTheRunningCopyAndChangesNothingElse) {
    const auto asked = [&](std::chrono::milliseconds limit = kRunningCopyAnswerLimit) {
        return askTheRunningCopy(places(), "quick_TIME7", limit);
    };
    // Nobody holds the lock: the start goes on, and no lock file was made on the way.
    auto free = asked();
    ASSERT_TRUE(free.ok()) << free.error();
    EXPECT_TRUE(std::holds_alternative<NoRunningCopyAnswered>(*free));
    EXPECT_TRUE(fs::is_empty(m_data));
    EXPECT_TRUE(fs::is_empty(m_runtime));
    {
        // A holder that does not listen is not waited for: the full start decides.
        Child mute = holder();
        ASSERT_EQ(mute.said(), "held");
        const auto before = std::chrono::steady_clock::now();
        auto unheard = asked();
        ASSERT_TRUE(unheard.ok()) << unheard.error();
        EXPECT_TRUE(std::holds_alternative<NoRunningCopyAnswered>(*unheard));
        EXPECT_LT(std::chrono::steady_clock::now() - before, kRunningCopyAnswerLimit);
    }
    Child first = runningCopy(1);
    ASSERT_EQ(first.said(), "listening");
    auto quick = asked();
    ASSERT_TRUE(quick.ok()) << quick.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*quick));
    EXPECT_EQ(first.said(), "answered token:quick_TIME7");
}

// The quick question goes only to the lock's holder, and a holder that drops it unanswered (a
// copy that is ending) leaves the decision to the full start.
TEST_F(HandOverTest, TheQuickQuestionTakesNoAnswerButTheHoldersAndNoDroppedOne) {
    Child first = holder();
    ASSERT_EQ(first.said(), "held");
    const std::string socketPath = *places().socket;
    // answer: whether the listener answers each start or closes on it.
    const auto listener = [socketPath](bool answer) {
        return Child([socketPath, answer]() -> std::string {
            static auto listening = listenForStarts(socketPath);
            if (!listening)
                return "no socket";
            const int fd = listening->get();
            (void)::fcntl(fd, F_SETFL, 0);
            std::thread([fd, answer] {
                for (;;) {
                    FileDescriptor start(::accept4(fd, nullptr, nullptr, 0));
                    if (answer)
                        ::send(start.get(), kPresentAnswer.data(), kPresentAnswer.size(),
                               MSG_NOSIGNAL);
                }
            }).detach();
            return "listening";
        });
    };
    {
        Child stranger = listener(true);
        ASSERT_EQ(stranger.said(), "listening");
        auto asked = askTheRunningCopy(places(), "");
        ASSERT_TRUE(asked.ok()) << asked.error();
        EXPECT_TRUE(std::holds_alternative<NoRunningCopyAnswered>(*asked));
    }
    first.release();
    const std::string dataPlace = m_data.string(), runtimePlace = m_runtime.string();
    Child ending([dataPlace, runtimePlace, socketPath]() -> std::string {
        static std::optional<Result<Answer>> kept;
        const FileDescriptor folder(::open(dataPlace.c_str(), O_RDONLY | O_DIRECTORY));
        kept.emplace(InstanceLock::acquire(instancePlaces(dataPlace, folder.get(), runtimePlace)));
        static auto listening = listenForStarts(socketPath);
        const int fd = listening->get();
        (void)::fcntl(fd, F_SETFL, 0);
        std::thread([fd] {
            for (;;)
                FileDescriptor dropped(::accept4(fd, nullptr, nullptr, 0));
        }).detach();
        return describe(*kept);
    });
    ASSERT_EQ(ending.said(), "held");
    auto dropped = askTheRunningCopy(places(), "");
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    EXPECT_TRUE(std::holds_alternative<NoRunningCopyAnswered>(*dropped));
}

// The launcher finds the places a running copy made, by the same names, without making any.
TEST_F(InstanceLockTest, ExistingPlacesAreFoundWithoutMakingAny) {
    const FolderBases bases{m_dir.string(), m_dir.string(), m_runtime.string(), {}};
    EXPECT_FALSE(existingInstancePlaces(bases, "absent"));
    EXPECT_FALSE(fs::exists(m_dir / "absent"));

    const auto found = existingInstancePlaces(bases, "data");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->runtimeLock) << "the program's runtime folder is not there yet";
    fs::create_directory(m_runtime / "data");
    ::chmod((m_runtime / "data").c_str(), 0700);
    const FileDescriptor folder(::open(m_data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const InstancePlaces made =
        instancePlaces(m_data.string(), folder.get(), (m_runtime / "data").string());
    const auto again = existingInstancePlaces(bases, "data");
    ASSERT_TRUE(again);
    EXPECT_EQ(std::tie(again->dataLock, again->runtimeLock, again->socket),
              std::tie(made.dataLock, made.runtimeLock, made.socket));
    // A runtime folder others may write to is not the program's own: no socket there is asked.
    ::chmod((m_runtime / "data").c_str(), 0777);
    const auto shared = existingInstancePlaces(bases, "data");
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->socket);
}

} // namespace
} // namespace velmo
