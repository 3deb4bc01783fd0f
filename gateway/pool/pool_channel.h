// What the program and the script processes of its pool say to each other.
//
// The program and the pool keeper share a control socket (SOCK_SEQPACKET,
// descriptor 3 in the keeper) that carries notes from the keeper: a process
// is ready (with the program's end of its channel), a process ended, the
// engine's start messages, a failed start. Each serving process has a
// channel of its own (SOCK_STREAM) on which the program sends a Job and
// reads Output pieces and one End.
//
// Both ends are built from the same sources for one machine: numbers go in
// native byte order.
#ifndef QUORVEL_POOL_CHANNEL_H
#define QUORVEL_POOL_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channel_reader.h"

namespace pool {

// The keeper's end of the control socket. The program hands it over with
// posix_spawn_file_actions_adddup2 from a descriptor other than this one
// (dup2 onto the same number would leave it close-on-exec), from a thread
// that lives as long as the pool: the keeper's death signal follows the
// thread that started it.
constexpr int kControlDescriptor = 3;
constexpr const char* kKeeperProgram = "quorvelplus-php";
// Output is handed on once this much is buffered (the library's own
// threshold, see quorvel_php.h).
constexpr std::size_t kStreamThreshold = 64 * 1024;

// A server variable as a Job carries it (see cgi_variables.h for the names).
struct Variable {
    std::string_view name;
    std::string_view value;
};
bool operator==(const Variable& a, const Variable& b);

// One script run, as the program hands it to a serving process. Its texts
// are views: on the program's side of what the request holds while SendJob
// runs, on the serving side of the storage ReceiveJob read the frame into,
// where each text is followed by a NUL, so that its data() is a C string.
struct Job {
    std::vector<Variable> variables; // for extExecVariables, in order
    std::string_view headerLines;    // for extSetHeaders ("" for none)
    bool hasBody = false;            // the script gets a body (postData non-null)
    std::string_view body;           // sent straight from where it lies, not copied into the frame
};

// What a run ended with (the End frame).
struct Outcome {
    int status = 0;       // extExec's result
    std::string output;   // output not yet handed on in Output frames
    std::string messages; // extGetMessages bytes (each message followed by NUL)
    int notKept = 0;
    bool failed = false;  // extGetFailure was non-null
    std::string failure;
};

// A frame's head: its kind, the length of its fields and the length of the
// bytes after them (a Job's body, an Output piece, an End's output), so that
// those bytes go straight from and into buffers of their own.
enum class Frame : std::uint8_t { Job = 'J', Output = 'O', End = 'E' };

// Program side. SendJob is false when the process is gone.
bool SendJob(int fd, const Job& job);
enum class Arrival { Output, End, Closed }; // Closed: end of file or an error before End
// Reads the next frame: Output puts its bytes in `piece`, End fills `outcome`.
Arrival ReceiveAnswer(ChannelReader& reader, std::string& piece, Outcome& outcome);

// Serving-process side. ReceiveJob is false at end of file (or on a broken
// frame); the frame is read into `storage`, which the job's texts and body
// point into.
bool ReceiveJob(ChannelReader& reader, Job& job, std::string& storage);
bool SendOutput(int fd, const char* bytes, std::size_t length);
bool SendEnd(int fd, const Outcome& outcome);

// Notes from the keeper to the program, one datagram each.
enum class Note : std::uint8_t { ProcessReady = 'R', ProcessEnded = 'X', EngineMessages = 'M', StartFailed = 'F' };
// ProcessReady: pid and the program's end of the channel (passed as a
// descriptor; the receiver owns it, close-on-exec; -1 when the receiver had
// no descriptor left for it). ProcessEnded: pid, its wait status and the
// pause before its slot's next process starts. EngineMessages: extGetEngineMessages bytes and notKept.
// StartFailed: a reason the user can read.
struct ControlNote {
    Note kind = Note::EngineMessages;
    int pid = 0;
    int waitStatus = 0;
    int channel = -1;
    std::string text;
    int notKept = 0;
    int pause = 0; // milliseconds
};
// The most text one note carries: a datagram must fit the socket's buffer.
constexpr std::size_t kMaxNoteText = 60 * 1024;
// Sending fails for a longer text (see KeepWholeMessages).
bool SendNote(int fd, const ControlNote& note);
// Blocks; false at end of file or on an error.
bool ReceiveNote(int fd, ControlNote& note);

// Cuts NUL-ended messages to the whole ones within `limit` bytes, counting
// the rest in notKept.
void KeepWholeMessages(std::string& messages, int& notKept, std::size_t limit);

} // namespace pool

#endif // QUORVEL_POOL_CHANNEL_H
