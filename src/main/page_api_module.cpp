/*
 * Locates the page API extension from the running executable's own path and confirms that it
 * belongs to this build. The directory from the first function is the starting point for the
 * second, which maps the extension file and searches its bytes for the build marker and token.
 * Success gives back the extension's directory, not the file.
 */
#include "main/page_api_module.h"

#include "common/file_descriptor.h"
#include "common/names.h"
#include "common/os_error.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::startup {

Result<std::string> executableDirectory() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no NUL and cuts a long path silently, so a completely filled buffer counts as
    // failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return fail("cannot find the program's own executable: " + osErrorText(errno));
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    // "/opt/x/bin/app" gives "/opt/x/bin"; a program directly under the root gives an empty
    // string, which still works once the caller appends "/".
    return path.substr(0, path.rfind('/'));
}

Result<std::string> findPageApiModule(std::string_view programDir, std::string_view relativeDir,
                                      std::string_view token) {
    std::string dir(programDir);
    dir += '/';
    dir += relativeDir;
    const std::string file = dir + "/" + std::string(kPageApiModuleName);
    // The file is mapped rather than read, and searched where it lies: it is several megabytes,
    // and this check is on the way to the first window.
    const FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in.valid() || ::fstat(in.get(), &info) != 0) {
        return fail("the page API extension is missing: " + file + ": " + osErrorText(errno));
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file is not mapped and is later reported as not
    // this program's.
    void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in.get(), 0) : nullptr;
    if (mapped == MAP_FAILED) {
        return fail("the page API extension is missing: " + file + ": " + osErrorText(errno));
    }
    const std::string_view bytes(static_cast<const char*>(mapped), mapped ? size : 0);
    constexpr std::string_view marker = names::kPageApiBuildMarker;
    // The token is followed by the string's terminating NUL in the extension's data.
    std::string expected = std::string(marker) + std::string(token);
    // Without the NUL, a build token "ab1" would also match a file that carries "ab12".
    expected += '\0';
    const std::size_t at = bytes.find(marker);
    const bool ours = at != std::string_view::npos;
    // Only the first marker in the file is compared. substr stops at the end of the data, so a
    // file cut short gives a mismatch, not an overrun.
    const bool thisBuild = ours && bytes.substr(at, expected.size()) == expected;
    if (mapped) {
        ::munmap(mapped, size);
    }
    if (!ours) {
        return fail("the page API extension " + file + " is not one of this program's");
    }
    if (!thisBuild) {
        return fail("the page API extension " + file + " is from another build of the program");
    }
    return dir;
}

} // namespace velmo::startup
