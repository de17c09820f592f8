#pragma once

// Finding the web-process extension that gives pages their API. It lies at a fixed place
// relative to the program's own executable, the same in the build tree and in every install
// prefix, so a moved prefix still finds it; never at a path from the environment or a page.
// A program that started without it would tell the panel it runs in the desktop shell while
// every native call is impossible, so a missing extension, or one from another build, is a
// start-up failure instead.

#include "common/result.h"

#include <string>
#include <string_view>

namespace velmo::startup {

// The extension's file name inside its directory. The build's token follows the marker
// names::kPageApiBuildMarker inside the file.
inline constexpr std::string_view kPageApiModuleName = "velmo-page-api.so";

// The directory of the running program's executable.
Result<std::string> executableDirectory();

// The directory `relativeDir` (relative to `programDir`) when it holds an extension of the
// build `token`; otherwise the failure text, which says what is missing and where it looked.
Result<std::string> findPageApiModule(std::string_view programDir, std::string_view relativeDir,
                                      std::string_view token);

} // namespace velmo::startup
