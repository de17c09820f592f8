#include "common/os_error.h"

#include <cstring>

namespace velmo {

std::string osErrorText(int errnum) {
    // strerror_r's GNU form may return a static string instead of filling the buffer.
    char buffer[256];
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

} // namespace velmo
