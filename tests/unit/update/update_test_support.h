#pragma once

// Shared pieces of the update tests: a private temporary directory set as TMPDIR, a recording
// application handle, a reaper that the test itself waits on, and file helpers.

#include "common/app_handle.h"
#include "common/child_reaper.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace velmo::update::testing {

namespace fs = std::filesystem;

class RecordingApp : public AppHandle {
public:
    struct ExitRequest {
        int code;
        std::chrono::milliseconds delay;
    };

    bool emit(std::string_view event, std::string payloadJson) override {
        m_events.emplace_back(std::string(event), std::move(payloadJson));
        return m_emitSucceeds;
    }

    void requestExit(int code, std::chrono::milliseconds delay) override {
        m_exits.push_back({code, delay});
    }

    void setEmitSucceeds(bool succeeds) { m_emitSucceeds = succeeds; }
    const std::vector<std::pair<std::string, std::string>>& events() const { return m_events; }
    const std::vector<ExitRequest>& exits() const { return m_exits; }
    std::size_t exitCount() const { return m_exits.size(); }

private:
    bool m_emitSucceeds = true;
    std::vector<std::pair<std::string, std::string>> m_events;
    std::vector<ExitRequest> m_exits;
};

// Keeps the adopted children for the test to wait on.
class CollectingReaper : public ChildReaper {
public:
    void adopt(pid_t pid) override { m_pids.push_back(pid); }
    const std::vector<pid_t>& pids() const { return m_pids; }

    // Waits for every adopted child; their exit statuses.
    std::vector<int> waitAll() {
        std::vector<int> statuses;
        for (pid_t pid : m_pids) {
            int status = 0;
            if (::waitpid(pid, &status, 0) == pid)
                statuses.push_back(status);
        }
        m_pids.clear();
        return statuses;
    }

private:
    std::vector<pid_t> m_pids;
};

// A fresh directory for each test, set as TMPDIR; the previous TMPDIR comes back afterwards.
class PrivateTmpdir : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR"))
            m_oldTmpdir = old;
        std::string pattern = (fs::temp_directory_path() / "velmo-update-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        ::setenv("TMPDIR", m_root.c_str(), 1);
        m_oldMask = ::umask(022);
    }

    void TearDown() override {
        ::umask(m_oldMask);
        if (m_oldTmpdir)
            ::setenv("TMPDIR", m_oldTmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path root() const { return m_root; }
    fs::path updateDir() const { return m_root / "velmo-update"; }

private:
    fs::path m_root;
    std::optional<std::string> m_oldTmpdir;
    mode_t m_oldMask = 022;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const fs::path& path, std::string_view content, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(path.c_str(), mode);
}

inline mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

inline std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        text += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                 kAlphabet[v & 63]};
    }
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        text += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return text;
}

} // namespace velmo::update::testing
