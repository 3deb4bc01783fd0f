/*
 * Passes log bytes through ShownText and decodes the result as UTF-8 for the view.
 */
#include "log_text.h"

#include "worker/log/shown_text.h"

wxString LogText(const std::string& bytes)
{
    const std::string text = ShownText(bytes);
    return wxString::FromUTF8(text.data(), text.size());
}
