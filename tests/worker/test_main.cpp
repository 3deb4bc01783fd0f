// Console test runner: wx and its sockets are initialised once for all
// tests. SIGPIPE keeps its default action on purpose, so a worker that
// writes to a vanished client would end this process and fail the run.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/socket.h>
#include <wx/strconv.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    // File names convert as in the GTK program, which maps bytes that are
    // not UTF-8 to private-use characters and back; a console program's
    // default would not round-trip them.
    static wxMBConvUTF8 fileNames(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    wxConvFileName = &fileNames;
    if (!wxSocketBase::Initialize())
        return 1;
    const int result = RUN_ALL_TESTS();
    // Detached workers may still be on their way out of their threads; a
    // normal exit would tear wx and the PHP engine down under them. The
    // process ends here instead, without running exit handlers.
    std::fflush(nullptr);
    std::_Exit(result);
}
