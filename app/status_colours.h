#pragma once

#include <wx/colour.h>

// Text colours of the service status label.
inline const wxColour kRunningColour(0, 108, 54);
inline const wxColour kStoppedColour(255, 0, 0);
