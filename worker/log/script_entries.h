#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ScriptMessages;

// The log entries of what the engine said while a script ran, at every
// level but LogNone. Messages are text from scripts: they are shown as text
// and bounded, so that a script warning in a loop costs the window no more
// than an ordinary request.

// One message shows at most this much; a stack trace fits.
constexpr std::size_t kMaxLoggedMessage = 8 * 1024;
constexpr std::size_t kMaxLoggedMessageLines = 100;
// One request's messages show at most this much in all, within what the
// window lays out in one go.
constexpr std::size_t kMaxLoggedMessages = 32 * 1024;
constexpr std::size_t kMaxLoggedMessagesLines = 200;

// `text` with every control character but the line end (and every DEL)
// written as "\xHH", so none reaches the window.
std::string EscapedControls(std::string_view text);

// One entry per message: the stamp, the message as the engine formats it
// (its level word first), escaped and cut (CutText) to kMaxLoggedMessage
// bytes or kMaxLoggedMessageLines lines, a line end. Past
// kMaxLoggedMessages bytes or kMaxLoggedMessagesLines lines in all, and for
// the messages the gateway did not keep, one note:
// "[stamp] [… N more messages not shown …]\n". "" at LogNone.
std::string ScriptMessageEntries(int level, std::string_view stamp, const ScriptMessages& messages);

// Why a script run failed, after its 511 answer: "[stamp] Script failed: "
// and the reason, escaped and cut like a message. When the reason is a
// message shown just before (a fatal error with its stack trace), only its
// first line. "" when the run did not fail, or at LogNone.
std::string ScriptFailureEntry(int level, std::string_view stamp, const ScriptMessages& messages);

// The note on a request whose client left before its script started, so
// that the script did not run; "" at LogNone.
std::string ScriptNotRunEntry(int level, std::string_view stamp);

// A note on the script processes themselves (lost, started again, cannot
// be started): the stamp, `text` escaped, a line end; "" at LogNone.
std::string ScriptProcessesEntry(int level, std::string_view stamp, std::string_view text);

// The engine's messages of no request (its start): entries as above, each
// text after "(no request) ".
std::string EngineMessageEntries(int level, std::string_view stamp, const ScriptMessages& messages);
