#pragma once

#include <string_view>

// Letter case in protocol text: only A to Z and a to z match each other,
// whatever the locale; other bytes match themselves.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
