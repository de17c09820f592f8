#include "config/app_config.h"

#include <string>

namespace velmo::config {

Result<AppConfig> makeAppConfig(const BuildSettings& settings) {
    auto version = parseVersion(kVersionText);
    if (!version)
        return fail(std::string("invalid version ") + std::string(kVersionText) + ": " +
                    std::string(describe(version.error())));
    auto permissions = PermissionLists::build(settings.panelHost, settings.serviceDomain);
    if (!permissions)
        return fail(std::move(permissions).takeError());
    Identity identity;
    identity.version = std::move(version).value();
    return AppConfig{std::move(identity), ShellSwitches{}, SecuritySettings{},
                     std::move(permissions).value()};
}

} // namespace velmo::config
