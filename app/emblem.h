#pragma once

#include <wx/string.h>

// Resource name of the program's emblem, the window icon and the about box
// picture.
constexpr const char* kEmblemName = "quorvel32.xpm";

// The emblem's XPM data: 32 by 32 pixels, 120 tints of blue.
const char* const* EmblemXpm();
