#pragma once

// How start-up connects the configuration record and the command router to the shell. Shared
// by every build of the program, so that all of them check and route calls the same way.

#include "config/app_config.h"
#include "main/router.h"
#include "shell/shell.h"

#include <span>
#include <string>

namespace velmo::assets {
// The placeholder page, Brotli-compressed, and the 32 x 32 RGBA window icon.
extern const std::span<const unsigned char> kIndexHtmlBrotli;
extern const std::span<const unsigned char> kWindowIconRgba;
} // namespace velmo::assets

namespace velmo::startup {

// The shell's view of the record. `record` must outlive the shell.
shell::ShellConfig shellConfig(const config::AppConfig& record, std::string webExtensionDir);

// The shell's handler of page calls, answering through `router`, which must outlive it.
shell::CommandHandler routerHandler(const router::Router& router);

} // namespace velmo::startup
