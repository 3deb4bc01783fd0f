#pragma once

#include <string>

#include <wx/string.h>

// Turns log bytes into text a GTK text view shows in full: valid UTF-8 stays
// as it is; every byte that is not part of a valid UTF-8 sequence, and every
// NUL, becomes the four characters "\xHH" so nothing is dropped or mangled.
wxString LogText(const std::string& bytes);
