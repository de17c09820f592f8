/*
 * Builds the refusal text for a command, quoting its name at bounded length.
 */
#include "common/page_call.h"

#include "common/names.h"

namespace velmo {

std::string quotedCommand(std::string_view command) {
    if (command.size() <= names::kQuotedNameLimit)
        return std::string(command);
    std::size_t end = names::kQuotedNameLimit;
    // With a three-byte character at bytes 63 to 65, end steps from 64 to 63 and drops it whole.
    while (end > 0 && (static_cast<unsigned char>(command[end]) & 0xC0) == 0x80)
        --end;
    return std::string(command.substr(0, end)) + "\xE2\x80\xA6";
}

std::string notPermittedText(std::string_view command) {
    return "command " + quotedCommand(command) + " not allowed";
}

} // namespace velmo
