#pragma once

// A fresh folder of the test's own under the system's temporary directory (TMPDIR when set), so
// that runs of the tests side by side, or by different users, never meet in a shared name. The
// folder goes with everything in it when the object goes.

#include <filesystem>
#include <string_view>

namespace velmo::test_support {

class TempDir {
public:
    // The folder's name starts with `prefix`; it fails with std::system_error when the folder
    // cannot be made, which ends the test that asked for it.
    explicit TempDir(std::string_view prefix = "velmo-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return m_path / relative;
    }

private:
    std::filesystem::path m_path;
};

} // namespace velmo::test_support
