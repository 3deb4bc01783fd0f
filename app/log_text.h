#pragma once

#include <string>

#include <wx/string.h>

// Log bytes as text the log view shows in full (ShownText).
wxString LogText(const std::string& bytes);
