#pragma once
#include <string>

// Settings that belong to the deployment, compiled in from CMake cache variables.
// The optional configuration keys "support_email" and "update_api_url" override
// the last two (read from a fresh load of config.json at each call).
std::string default_proxy_url();
std::string support_email();
std::string update_api_url();
// "owner/name" of the repository whose latest release is checked for updates.
std::string update_repo();
