// Console test runner. SIGPIPE keeps its default action on purpose, so a
// worker that writes to a vanished client would end this process and fail
// the run.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Detached workers may still be on their way out of their threads; a
    // normal exit would tear down what they use under them. The process
    // ends here instead, without running exit handlers.
    std::fflush(nullptr);
    std::_Exit(result);
}
