#include "main/page_api_module.h"

#include "common/names.h"
#include "common/os_error.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace velmo::startup {

Result<std::string> executableDirectory() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return fail("cannot find the program's own executable: " + osErrorText(errno));
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

Result<std::string> findPageApiModule(std::string_view programDir, std::string_view relativeDir,
                                      std::string_view token) {
    std::string dir(programDir);
    dir += '/';
    dir += relativeDir;
    const std::string file = dir + "/" + std::string(kPageApiModuleName);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return fail("the page API extension is missing: " + file + ": " + osErrorText(errno));
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    constexpr std::string_view marker = names::kPageApiBuildMarker;
    const std::string expected = std::string(marker) + std::string(token);
    const std::size_t at = bytes.find(marker);
    if (at == std::string::npos) {
        return fail("the page API extension " + file + " is not one of this program's");
    }
    // The token is followed by the string's terminating NUL in the extension's data.
    if (bytes.compare(at, expected.size() + 1, expected.c_str(), expected.size() + 1) != 0) {
        return fail("the page API extension " + file + " is from another build of the program");
    }
    return dir;
}

} // namespace velmo::startup
