#pragma once

// The program's version, kept here and nowhere else.
inline constexpr const char* APP_VERSION = "1.10.3";
