#include "request_handler.h"

// TEMPORARY until the gateway dispatch lands: scripts are answered as
// static files.
wxThread::ExitCode CRequestHandler::SendPhp()
{
    return SendFile();
}
