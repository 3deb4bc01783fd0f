#pragma once

// Logging levels: the index of the main window's logging selector.
enum LogLevel
{
    LogNone = 0,        // "None"
    LogBasic = 1,       // "Basic"
    LogFull = 2,        // "Full (no response content)"
    LogFullContent = 3  // "Full (with response content)"
};
