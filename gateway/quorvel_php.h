// Public interface of the PHP gateway library libQuorvelPHP.so.
//
// One PHP script runs per extExec call. The caller then reads the output
// (the script's header block, a blank line, its body) with
// extGetResponseLength and extGetResponse, what the engine logged while it
// ran with extGetMessages, why it failed with extGetFailure, and releases it
// all with extDone.
// Before extExec, a caller may hand over the request's header lines with
// extSetHeaders and further server variables with extSetVariable; a caller
// that uses only the four other functions works as it always has, and its
// scripts see no header or variable of an earlier request.
// The library keeps one set of request state for the whole process: from
// extSetHeaders or extSetVariable (or extExec) to extDone no other thread
// may call any of these functions.
#ifndef QUORVEL_PHP_H
#define QUORVEL_PHP_H

#define QUORVEL_PHP_API __attribute__((visibility("default")))

// INI entries for the engine's start, one "name=value" per line, in this
// environment variable of the program that loads the library: the engine
// applies them over php.ini and the files of its scan folder, as `php -d`
// does ("zend_extension=..." loads an extension). The library reads it when
// it is loaded and takes it out of the environment. Xdebug is off
// ("xdebug.mode=off") unless these entries say otherwise.
#define QUORVEL_PHP_INI_VARIABLE "QUORVEL_PHP_INI"

#ifdef __cplusplus
extern "C" {
#endif

// The request handed to a script: 22 NUL-terminated strings, each named
// after the CGI variable it carries, in this fixed order. The caller owns
// the record and its strings; the library reads them only while extExec
// runs and never changes or frees them. Empty strings are fine.
typedef struct ExtRequest {
    const char* SPECIAL;
    const char* DOCUMENT_ROOT;
    const char* GATEWAY_INTERFACE;
    const char* REQUEST_METHOD;
    const char* REQUEST_URI;
    const char* SCRIPT_FILENAME;
    const char* SCRIPT_NAME;
    const char* QUERY_STRING;
    const char* PATH_INFO;
    const char* PATH_TRANSLATED;
    const char* SERVER_NAME;
    const char* SERVER_PORT;
    const char* SERVER_PROTOCOL;
    const char* SERVER_SOFTWARE;
    const char* REMOTE_ADDR;
    const char* REMOTE_PORT;
    const char* HTTP_CONNECTION;
    const char* HTTP_COOKIE;
    const char* HTTP_HOST;
    const char* HTTP_USER_AGENT;
    const char* CONTENT_LENGTH;
    const char* CONTENT_TYPE;
} ExtRequest;

// Runs the script named by the record. postData holds at least the number
// of bytes CONTENT_LENGTH declares (read like atoi), or is null.
// Returns 0 when the script ran with exit status 0; -1 when the request
// could not start or the script could not be opened; otherwise the
// script's exit status (255 on a fatal error). Call extDone afterwards,
// whatever the result.
QUORVEL_PHP_API int extExec(const ExtRequest* request, const char* postData);

// A server variable by name, for extExecVariables: NUL-terminated name and
// value.
typedef struct ExtVariable {
    const char* name;
    const char* value;
} ExtVariable;

// Runs a script as extExec does, with the request given as `count` named
// variables instead of a record, as a process that receives requests by name
// hands them on. The names of ExtRequest's members take their members'
// places (a member no variable names is empty, as a null member is); any
// other name reaches the script after the header variables, in the order
// given. Names are compared exactly; a name given twice counts with its
// later value; a null value counts as empty, a variable with a null or empty
// name is left out. extSetHeaders and extSetVariable work as with extExec.
// The caller owns the variables; the library reads them only while this
// runs. Returns as extExec does, and what follows of the last extExec holds
// for it too.
QUORVEL_PHP_API int extExecVariables(const ExtVariable* variables, int count, const char* postData);

// Number of output bytes of the last extExec; 0 when nothing was written.
QUORVEL_PHP_API int extGetResponseLength(void);

// The output of the last extExec (not NUL-terminated), or null when
// nothing was written. Valid until extDone.
QUORVEL_PHP_API const char* extGetResponse(void);

// Releases the output of the last extExec and the header lines given for
// it.
QUORVEL_PHP_API void extDone(void);

// Hands over the request's header lines for the next extExec: "Name: value"
// lines, each ending in CR, LF or CRLF, as they came in the request; null
// for none. The library copies them, so the text may go once this returns.
// Each header reaches the script as HTTP_<NAME> (upper case, "-" made "_"):
// lines of the same header joined with ", " (Cookie with "; "), names with
// characters other than letters, digits and "-" left out, Content-Length and
// Content-Type left to their record members. Where a header has a member of
// the record (HTTP_CONNECTION, HTTP_COOKIE, HTTP_HOST, HTTP_USER_AGENT), the
// header's value takes the member's place. An Authorization header also
// gives PHP_AUTH_USER and PHP_AUTH_PW (Basic) or PHP_AUTH_DIGEST (Digest).
// extDone forgets the lines. Returns 0, or -1 when there was no memory for
// them (the request then runs without them).
QUORVEL_PHP_API int extSetHeaders(const char* headerLines);

// Sets a server variable for the next extExec, one the record has no member
// for (SERVER_ADDR, say). The library copies name and value; a null value
// counts as empty. The script finds it in $_SERVER under `name` as given,
// and through getenv() in any letter case. It takes the place of a record
// member, a variable given to extExecVariables or a header variable of
// exactly that name, and setting a name again
// replaces the earlier value. extDone forgets it. Returns 0, or -1 when the
// name is null or empty or there was no memory for it.
QUORVEL_PHP_API int extSetVariable(const char* name, const char* value);

// The engine's log messages of the last extExec, oldest first: the errors,
// warnings, notices and deprecations that error_reporting and log_errors let
// through, and error_log() calls, each as the engine formats it for its log
// ("PHP Warning:  ... in /path/script.php on line 3"; no line end added; a
// message may hold several lines, a stack trace say). Each message is
// followed by a NUL; *length gets the number of bytes in all. They still go
// where the engine sends them too: standard error, or the file error_log
// names. The library keeps at most about 1 MiB of them for a request;
// *notKept gets the number of messages left out after that. Either pointer
// may be null. Null, with *length 0, when there were none. Valid until
// extDone.
QUORVEL_PHP_API const char* extGetMessages(int* length, int* notKept);

// Why the last extExec did not return 0: the last fatal error as the engine
// logs it (an uncaught exception comes as "PHP Fatal error:  Uncaught ...",
// its stack trace on the lines after), "exit status N", or why the request
// was refused.
// Null when it returned 0. Valid until extDone.
QUORVEL_PHP_API const char* extGetFailure(void);

// The messages the engine logged while no request ran (at engine start, a
// broken php.ini for one), since the previous call, in the form of
// extGetMessages. Each is handed out once. Valid until the next call. Unlike
// the others, it may be called while another thread runs a request, by one
// thread at a time.
QUORVEL_PHP_API const char* extGetEngineMessages(int* length, int* notKept);

// A process that forks processes to run scripts calls this before the
// forks, so that they all share what the engine made at its start (the
// opcode cache's memory among it). The engine starts when the library is
// loaded; this tells whether it did: 0, or -1 when it did not (its messages
// then come from extGetEngineMessages) or has ended.
QUORVEL_PHP_API int extStartEngine(void);

// The version of the extension the engine loaded under `name` ("xdebug",
// "Zend OPcache"), as PHP's phpversion() gives it; null when it is not
// loaded. Valid while the engine runs.
QUORVEL_PHP_API const char* extExtensionVersion(const char* name);

// The engine's value of the INI setting `name` ("extension_dir"), as
// ini_get() gives it outside a request; null when there is no such setting.
// Valid while the engine runs and no request changes it.
QUORVEL_PHP_API const char* extIniValue(const char* name);

// Receives output while a script runs: `length` bytes at `bytes`, valid only
// during the call. Returns 0, or non-zero when they can go nowhere (the
// client is gone).
typedef int (*ExtOutputSink)(void* context, const char* bytes, int length);

// While a sink is set, the output of the following extExec calls is handed
// to it as the script writes it: once about 64 KiB are waiting, and whenever
// the script calls flush(), which sends the script's header block if it has
// not gone yet. The header block is always whole in the first piece. What
// was not handed on when the script ends stays for extGetResponse as
// without a sink. A sink that returns non-zero makes the engine treat the
// connection as aborted, as it does when a client goes away: the script
// ends (unless it set ignore_user_abort) and connection_aborted() is true;
// nothing more is handed on or kept for that request. The sink is called
// on the thread of extExec. A null sink keeps everything until extDone, as
// without this call. The sink stays until it is set again.
QUORVEL_PHP_API void extSetOutputSink(ExtOutputSink sink, void* context);

// Told the script's time limit in seconds (0 for none) when a script
// starts, and again whenever the script changes it (set_time_limit, or
// max_execution_time through ini_set); either restarts the count. The limit
// counts the process's CPU time; a caller that also bounds the wall-clock
// time of a run can start its count at each call.
typedef void (*ExtTimeLimitListener)(void* context, int seconds);

// Sets the listener for the following extExec calls (null for none). It is
// called on the thread of extExec and stays until it is set again.
QUORVEL_PHP_API void extSetTimeLimitListener(ExtTimeLimitListener listener, void* context);

// A process that runs scripts and nothing else may call this with non-zero
// for the following extExec calls: the process then stays in a script's
// folder after it ends instead of going back to its own, and a script whose
// folder the process is in already starts without a move (the engine's
// moves are system calls a request). Every script still starts in its own
// folder; the work of the request's end (shutdown functions, destructors)
// runs where the script left the process rather than in the caller's
// folder. Zero, the default, keeps the engine's moves.
QUORVEL_PHP_API void extStayInScriptFolders(int stay);

#ifdef __cplusplus
}
#endif

#endif // QUORVEL_PHP_H
