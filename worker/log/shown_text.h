#pragma once

#include <string>
#include <string_view>

// Turns log bytes into text that a GTK text view or a terminal shows in
// full: valid UTF-8 stays as it is; every byte that is not part of a valid
// UTF-8 sequence, and every NUL, becomes the four characters "\xHH", so
// nothing is dropped or mangled.
std::string ShownText(std::string_view bytes);
