#include "engine_messages.h"

#include <cstring>
#include <mutex>
#include <new>

#include "php.h"
#include "php_globals.h"
#include "SAPI.h"

namespace {

// The engine's word for each error type, as in its log lines.
struct ErrorWord {
    int types;
    const char* word;
};

const ErrorWord kErrorWords[] = {
    {E_ERROR | E_CORE_ERROR | E_COMPILE_ERROR | E_USER_ERROR, "Fatal error"},
    {E_RECOVERABLE_ERROR, "Recoverable fatal error"},
    {E_WARNING | E_CORE_WARNING | E_COMPILE_WARNING | E_USER_WARNING, "Warning"},
    {E_PARSE, "Parse error"},
    {E_NOTICE | E_USER_NOTICE, "Notice"},
    {E_STRICT, "Strict Standards"},
    {E_DEPRECATED | E_USER_DEPRECATED, "Deprecated"},
};

const char* errorWord(int type)
{
    for (const ErrorWord& entry : kErrorWords) {
        if ((entry.types & type) != 0) {
            return entry.word;
        }
    }
    return "Unknown error";
}

// Types after which the engine ends the script.
constexpr int kFatalTypes = E_ERROR | E_CORE_ERROR | E_COMPILE_ERROR | E_USER_ERROR | E_RECOVERABLE_ERROR | E_PARSE;

// Types the engine turns into an exception instead in its throwing mode.
constexpr int kWarningTypes = E_WARNING | E_CORE_WARNING | E_COMPILE_WARNING | E_USER_WARNING;

// The line the engine logs for an error.
std::string engineLogLine(int type, zend_string* file, uint32_t line, zend_string* message)
{
    std::string text = "PHP ";
    text += errorWord(type);
    text += ":  ";
    text.append(ZSTR_VAL(message), ZSTR_LEN(message));
    text += " in ";
    if (file != nullptr) {
        text.append(ZSTR_VAL(file), ZSTR_LEN(file));
    } else {
        text += "Unknown";
    }
    text += " on line ";
    text += std::to_string(line);
    return text;
}

// Whether the engine's error callback will log this error during a request:
// its own tests, in its order.
bool engineLogs(int type, zend_string* file, uint32_t line, zend_string* message)
{
    if (PG(ignore_repeated_errors) && PG(last_error_message) != nullptr
        && zend_string_equals(PG(last_error_message), message)
        && (PG(ignore_repeated_source)
            || (PG(last_error_lineno) == static_cast<int>(line) && file != nullptr
                && zend_string_equals(PG(last_error_file), file)))) {
        return false; // a repeat
    }
    if (EG(error_handling) == EH_THROW && (type & kWarningTypes) != 0) {
        return false; // thrown as an exception instead
    }
    return ((EG(error_reporting) & type) != 0 || (type & E_CORE) != 0) && PG(log_errors);
}

bool errorLogSet()
{
    return PG(error_log) != nullptr && PG(error_log)[0] != '\0';
}

void keepMessage(std::string& messages, std::uint32_t& notKept, const char* message)
{
    const std::size_t length = std::strlen(message);
    if (length + 1 > kMaxKeptMessageBytes - messages.size()) {
        ++notKept;
        return;
    }
    messages.append(message, length + 1);
}

// Messages logged while no request ran.
struct OutsideRequests {
    std::mutex lock; // guards the two below
    std::string messages;
    std::uint32_t notKept = 0;
};

// Made on first use: the engine starts from the library's constructor,
// which may run before this file's static objects are made. Never
// destroyed, as the engine may log at its end.
OutsideRequests& outsideRequests()
{
    static OutsideRequests* const outside = new OutsideRequests;
    return *outside;
}

// The engine's own error callback, which the library's is put in front of.
void (*engineErrorCallback)(int, zend_string*, uint32_t, zend_string*) = nullptr;

// Ends before the engine's callback runs, which may jump out of it.
void noteError(RequestState& request, int type, zend_string* file, uint32_t line, zend_string* message)
{
    request.keptAheadOfEngine.clear();
    const bool fatal = (type & kFatalTypes) != 0;
    const bool keptHere = errorLogSet() && engineLogs(type, file, line, message);
    if (!fatal && !keptHere) {
        return;
    }
    try {
        std::string text = engineLogLine(type, file, line, message);
        if (keptHere) {
            keepMessage(request.messages, request.messagesNotKept, text.c_str());
            request.keptAheadOfEngine = text;
        }
        if (fatal) {
            request.lastFatalError = std::move(text);
        }
    } catch (const std::bad_alloc&) {
        ++request.messagesNotKept;
    }
}

void watchError(int type, zend_string* file, const uint32_t line, zend_string* message)
{
    auto* request = static_cast<RequestState*>(SG(server_context));
    if (request != nullptr) {
        noteError(*request, type & E_ALL, file, line, message);
    }
    engineErrorCallback(type, file, line, message);
}

} // namespace

void keepLoggedMessage(RequestState* request, const char* message)
{
    try {
        if (request == nullptr) {
            OutsideRequests& outside = outsideRequests();
            std::lock_guard<std::mutex> hold(outside.lock);
            keepMessage(outside.messages, outside.notKept, message);
            return;
        }
        if (!request->keptAheadOfEngine.empty() && request->keptAheadOfEngine == message) {
            request->keptAheadOfEngine.clear();
            return;
        }
        keepMessage(request->messages, request->messagesNotKept, message);
    } catch (const std::bad_alloc&) {
        // Standard error still has it.
    }
}

void watchEngineErrors()
{
    if (engineErrorCallback == nullptr) {
        engineErrorCallback = zend_error_cb;
        zend_error_cb = watchError;
    }
}

void takeMessagesOutsideRequests(std::string& messages, std::uint32_t& notKept)
{
    OutsideRequests& outside = outsideRequests();
    std::lock_guard<std::mutex> hold(outside.lock);
    messages.swap(outside.messages);
    outside.messages.clear();
    notKept = outside.notKept;
    outside.notKept = 0;
}
