// Control notes: one SOCK_SEQPACKET datagram each (kind, pid, wait status,
// notKept, pause, text), the channel descriptor beside it as SCM_RIGHTS.
#include "pool_channel.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace pool {

namespace {

// The head is one kind byte, then pid, wait status, notKept and pause as native 32-bit numbers: 17
// bytes in all.
constexpr std::size_t kNoteHeadSize = 1 + 4 * sizeof(std::int32_t);

void putNumber(char*& at, std::int32_t value)
{
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
}

// Copies through memcpy, as a number in the datagram need not be aligned, and moves `at` past it.
int takeNumber(const char*& at)
{
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

// The descriptor a datagram carried, or -1.
int passedDescriptor(msghdr& message)
{
    int passed = -1;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // One SCM_RIGHTS part may carry several descriptors. Only the first one found is kept, and
        // every other is closed here so that none stays open with no owner.
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
            if (passed < 0) {
                passed = fd;
            } else {
                close(fd);
            }
        }
    }
    return passed;
}

} // namespace

bool SendNote(int fd, const ControlNote& note)
{
    // A longer text is refused rather than cut, since a cut could split a message; callers trim
    // with KeepWholeMessages first.
    if (note.text.size() > kMaxNoteText) {
        return false;
    }
    char head[kNoteHeadSize];
    head[0] = static_cast<char>(note.kind);
    char* at = head + 1;
    putNumber(at, note.pid);
    putNumber(at, note.waitStatus);
    putNumber(at, note.notKept);
    putNumber(at, note.pause);
    iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(note.text.data()), note.text.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // Control data is attached only when a channel is passed; otherwise msg_control stays null and
    // the datagram carries no descriptor.
    if (note.channel >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* part = CMSG_FIRSTHDR(&message);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(part), &note.channel, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent >= 0) {
            // True only when the head and the whole text were counted as sent.
            return static_cast<std::size_t>(sent) == sizeof head + note.text.size();
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool ReceiveNote(int fd, ControlNote& note)
{
    // Room for the largest note SendNote accepts; a longer datagram sets MSG_TRUNC and is refused
    // below.
    std::vector<char> bytes(kNoteHeadSize + kMaxNoteText);
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        // MSG_CMSG_CLOEXEC makes a received channel close-on-exec from the moment it arrives.
        received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    // Zero is end of file: the other end closed the socket.
    if (received <= 0) {
        return false;
    }
    const int passed = passedDescriptor(message);
    // A descriptor the receiver had no room for (MSG_CTRUNC) is closed on the
    // way: the note still counts, without its channel.
    if ((message.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(received) < kNoteHeadSize) {
        if (passed >= 0) {
            close(passed);
        }
        return false;
    }
    const char* at = bytes.data();
    note.kind = static_cast<Note>(*at++);
    note.pid = takeNumber(at);
    note.waitStatus = takeNumber(at);
    note.notKept = takeNumber(at);
    note.pause = takeNumber(at);
    // The text is everything after the head up to the received length, possibly empty.
    note.text.assign(at, static_cast<std::size_t>(bytes.data() + received - at));
    note.channel = passed;
    return true;
}

void KeepWholeMessages(std::string& messages, int& notKept, std::size_t limit)
{
    if (messages.size() <= limit) {
        return;
    }
    // Example: "ab\0cd\0" with limit 4 finds the NUL at 2 and keeps "ab\0"; the NUL in "cd\0" adds
    // one to notKept.
    const std::size_t lastKeptEnd = messages.rfind('\0', limit - 1);
    // With limit 0, limit - 1 would wrap around, so nothing is kept.
    const std::size_t keep = lastKeptEnd == std::string::npos || limit == 0 ? 0 : lastKeptEnd + 1;
    for (std::size_t at = keep; at < messages.size(); ++at) {
        if (messages[at] == '\0') {
            ++notKept;
        }
    }
    messages.resize(keep);
}

} // namespace pool
