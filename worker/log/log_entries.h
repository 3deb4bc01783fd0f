#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The texts of the request log, as raw bytes. Each function returns the whole
// text of one entry at the given logging level ("" when the level logs
// nothing of it); the worker posts each group as one piece.

// "[" + the local date and time as strftime "%c" gives it + "] "
std::string TimestampPrefix(std::time_t when);

// The text of logged content: its bytes up to the first NUL, or all of them.
std::string_view TextUpToNul(std::string_view bytes);

// Logged bodies (request or response) show at most this much of their text:
// laying out megabytes of it would hold up the window for seconds, and even
// one long line costs the text view milliseconds per few KiB.
constexpr std::size_t kMaxLoggedBody = 16 * 1024;
// ... and at most this many lines, which cost the view more than their bytes.
constexpr std::size_t kMaxLoggedBodyLines = 500;

// `text`, or beyond `maxBytes` bytes or `maxLines` lines, its start cut
// there (never inside a UTF-8 sequence) and followed by a line end and
// "[… N bytes not shown …]".
std::string CutText(std::string_view text, std::size_t maxBytes, std::size_t maxLines);

// The same for a text of `length` bytes of which only the start is at hand:
// `start` holds all of it, or at least its first maxBytes + 1 bytes.
std::string CutText(std::string_view start, std::uint64_t length, std::size_t maxBytes,
                    std::size_t maxLines);

// The text of a logged body: its text up to the first NUL; beyond
// kMaxLoggedBody bytes or kMaxLoggedBodyLines lines, cut there (never inside
// a UTF-8 sequence) and followed by a line end and
// "[… N bytes not shown …]".
std::string LoggedBodyText(std::string_view bytes);

// A count with its thousands grouped by commas, e.g. "12,345".
std::string GroupedCount(std::uint64_t count);

// The line that stands for `count` things not shown, e.g.
// "[… 12,345 entries not shown …]\n" with `one` "entry" and `many`
// "entries".
std::string NotShownNote(std::uint64_t count, std::string_view one, std::string_view many);

// The line that stands for entries dropped between those shown, e.g.
// "[… 12,345 entries not shown …]\n".
std::string SkippedEntriesNote(std::uint64_t skipped);

// Request entry, with the header lines at LogFull and above.
std::string RequestEntry(int level, std::string_view stamp, std::string_view method,
                         std::string_view target, std::string_view protocol,
                         std::string_view headerBlock);

// Body entry (LogFull and above): the body as text (LoggedBodyText) and a
// line end.
std::string BodyEntry(int level, std::string_view body);

// The text test that decides whether content is logged: true when the
// content type, or a head that carries it, names a "text/" type.
bool PassesTextTest(std::string_view typeOrHead);

// Response entry of an answer with content: the head's first line at
// LogBasic; the head as sent at LogFull and above, followed at LogFullContent
// by the content when `contentLoggable` (it passed the text test and is held
// in memory; shown as LoggedBodyText), otherwise by "Content not logged...\n".
std::string ResponseEntry(int level, std::string_view stamp, std::string_view head,
                          std::string_view content, bool contentLoggable);

// Whether the content of an answer whose head is `head` is shown in the log
// at `level`: text, at LogFullContent.
bool ContentLogged(int level, std::string_view head);

// Response entry of a streamed answer when its head is sent: as
// ResponseEntry, but the head alone when its content is logged
// (`contentLogged`): the content follows once it has passed
// (StreamedContentEntry).
std::string StreamedHeadEntry(int level, std::string_view stamp, std::string_view head,
                              bool contentLogged);

// The content of a streamed answer once it has passed: the stamp, then its
// text as LoggedBodyText shows it, of which `textStart` holds the start (at
// least kMaxLoggedBody + 1 bytes when there are more) and `textLength` is
// the length up to the first NUL.
std::string StreamedContentEntry(std::string_view stamp, std::string_view textStart,
                                 std::uint64_t textLength);

// Response entry of an answer that carries no file or script content (a
// status answer, a 304, a 416): its first line at LogBasic, the whole answer
// as sent at LogFull and above.
std::string AnswerEntry(int level, std::string_view stamp, std::string_view answer);
