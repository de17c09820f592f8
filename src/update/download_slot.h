#pragma once

// The one update download of the process: which file receives it, the size the page announced
// and the bytes appended so far, guarded by its own lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmo::update {

class DownloadSlot {
public:
    struct Fields {
        // Absent while no download has begun. Raw bytes of the path, as the file system sees
        // them.
        std::optional<std::string> installerPath;
        std::uint64_t total = 0;
        std::uint64_t received = 0;
    };

    // A copy of the fields, taken under the lock.
    Fields snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_fields;
    }

    // Runs `work` on the fields with the lock held, the only way to read and change them
    // together.
    template <typename Work> decltype(auto) withLock(Work&& work) {
        std::lock_guard lock(m_mutex);
        return std::forward<Work>(work)(m_fields);
    }

private:
    mutable std::mutex m_mutex;
    Fields m_fields;
};

} // namespace velmo::update
