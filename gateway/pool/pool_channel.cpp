// Channel frames: a head (kind, fields length, trailing length), the fields
// (numbers, and texts each with its length before it and a NUL after it),
// then the trailing bytes.
#include "pool_channel.h"

#include <cstring>
#include <limits>
#include <new>

#include "channel_io.h"

namespace pool {

namespace {

constexpr std::size_t kHeadSize = 1 + 2 * sizeof(std::uint64_t);
// Fields are the small part of a frame (values, header lines, messages): a
// longer claim is a broken frame, not an allocation to try.
constexpr std::uint64_t kMaxFieldsLength = 256 * 1024 * 1024;

struct FrameHead {
    Frame kind;
    std::uint64_t fieldsLength;
    std::uint64_t trailingLength;
};

class FieldWriter {
public:
    // `fieldsLength` is what the fields will take, as far as known, so that
    // the frame's room is made once.
    explicit FieldWriter(Frame kind, std::size_t fieldsLength = 0)
    {
        bytes_.reserve(kHeadSize + fieldsLength);
        bytes_.assign(kHeadSize, '\0');
        bytes_[0] = static_cast<char>(kind);
    }

    void number(std::uint64_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void signedNumber(std::int64_t value) { number(static_cast<std::uint64_t>(value)); }
    void text(std::string_view value)
    {
        number(value.size());
        bytes_.append(value.data(), value.size());
        bytes_ += '\0';
    }

    // Completes the head for the fields and `length` trailing bytes, then
    // sends all of it without copying the trailing bytes.
    bool send(int fd, const char* trailing, std::size_t length)
    {
        const std::uint64_t fieldsLength = bytes_.size() - kHeadSize;
        const std::uint64_t trailingLength = length;
        std::memcpy(&bytes_[1], &fieldsLength, sizeof fieldsLength);
        std::memcpy(&bytes_[1 + sizeof fieldsLength], &trailingLength, sizeof trailingLength);
        iovec parts[2] = {{bytes_.data(), bytes_.size()}, {const_cast<char*>(trailing), length}};
        return SendAll(fd, parts, 2);
    }

private:
    std::string bytes_;
};

// Reads fields in the order they were written; any shortfall marks the
// frame broken.
class FieldReader {
public:
    explicit FieldReader(std::string_view fields) : rest_(fields) {}

    std::uint64_t number()
    {
        std::uint64_t value = 0;
        if (rest_.size() < sizeof value) {
            broken_ = true;
            return 0;
        }
        std::memcpy(&value, rest_.data(), sizeof value);
        rest_.remove_prefix(sizeof value);
        return value;
    }
    std::int64_t signedNumber() { return static_cast<std::int64_t>(number()); }
    // A text where it lies in the fields, its NUL right after it.
    std::string_view textInPlace()
    {
        const std::uint64_t length = number();
        if (broken_ || length >= rest_.size() || rest_[length] != '\0') {
            broken_ = true;
            return {};
        }
        const std::string_view value = rest_.substr(0, length);
        rest_.remove_prefix(length + 1);
        return value;
    }
    std::string text() { return std::string(textInPlace()); }
    bool broken() const { return broken_; }
    // Every field read and nothing left over.
    bool whole() const { return !broken_ && rest_.empty(); }

private:
    std::string_view rest_;
    bool broken_ = false;
};

// False at end of file, also one inside the head.
bool receiveHead(ChannelReader& reader, FrameHead& head)
{
    unsigned char bytes[kHeadSize];
    if (!reader.Read(bytes, kHeadSize)) {
        return false;
    }
    head.kind = static_cast<Frame>(bytes[0]);
    std::memcpy(&head.fieldsLength, bytes + 1, sizeof head.fieldsLength);
    std::memcpy(&head.trailingLength, bytes + 1 + sizeof head.fieldsLength, sizeof head.trailingLength);
    return head.fieldsLength <= kMaxFieldsLength;
}

// What a text takes in the fields.
std::size_t fieldSize(std::string_view text)
{
    return sizeof(std::uint64_t) + text.size() + 1;
}

} // namespace

bool operator==(const Variable& a, const Variable& b)
{
    return a.name == b.name && a.value == b.value;
}

bool SendJob(int fd, const Job& job)
{
    std::size_t fieldsLength = 3 * sizeof(std::uint64_t) + fieldSize(job.headerLines);
    for (const auto& [name, value] : job.variables) {
        fieldsLength += fieldSize(name) + fieldSize(value);
    }
    FieldWriter frame(Frame::Job, fieldsLength);
    frame.number(job.variables.size());
    for (const auto& [name, value] : job.variables) {
        frame.text(name);
        frame.text(value);
    }
    frame.text(job.headerLines);
    frame.number(job.hasBody ? 1 : 0);
    return frame.send(fd, job.body.data(), job.body.size());
}

bool ReceiveJob(ChannelReader& reader, Job& job, std::string& storage)
{
    FrameHead head;
    if (!receiveHead(reader, head) || head.kind != Frame::Job ||
        head.trailingLength > std::numeric_limits<std::uint64_t>::max() - head.fieldsLength ||
        !reader.ReadString(head.fieldsLength + head.trailingLength, storage)) {
        return false;
    }
    const std::string_view frame = storage;
    FieldReader fieldReader(frame.substr(0, head.fieldsLength));
    job.variables.clear();
    for (std::uint64_t count = fieldReader.number(); count > 0 && !fieldReader.broken(); --count) {
        const std::string_view name = fieldReader.textInPlace();
        const std::string_view value = fieldReader.textInPlace();
        job.variables.push_back({name, value});
    }
    job.headerLines = fieldReader.textInPlace();
    job.hasBody = fieldReader.number() != 0;
    job.body = frame.substr(head.fieldsLength);
    return fieldReader.whole();
}

bool SendOutput(int fd, const char* bytes, std::size_t length)
{
    return FieldWriter(Frame::Output).send(fd, bytes, length);
}

bool SendEnd(int fd, const Outcome& outcome)
{
    FieldWriter frame(Frame::End);
    frame.signedNumber(outcome.status);
    frame.signedNumber(outcome.notKept);
    frame.number(outcome.failed ? 1 : 0);
    frame.text(outcome.messages);
    frame.text(outcome.failure);
    return frame.send(fd, outcome.output.data(), outcome.output.size());
}

Arrival ReceiveAnswer(ChannelReader& reader, std::string& piece, Outcome& outcome)
{
    FrameHead head;
    if (!receiveHead(reader, head)) {
        return Arrival::Closed;
    }
    if (head.kind == Frame::Output) {
        return head.fieldsLength == 0 && reader.ReadString(head.trailingLength, piece) ? Arrival::Output
                                                                                     : Arrival::Closed;
    }
    std::string fields;
    if (head.kind != Frame::End || !reader.ReadString(head.fieldsLength, fields)) {
        return Arrival::Closed;
    }
    FieldReader fieldReader(fields);
    outcome.status = static_cast<int>(fieldReader.signedNumber());
    outcome.notKept = static_cast<int>(fieldReader.signedNumber());
    outcome.failed = fieldReader.number() != 0;
    outcome.messages = fieldReader.text();
    outcome.failure = fieldReader.text();
    if (!fieldReader.whole() || !reader.ReadString(head.trailingLength, outcome.output)) {
        return Arrival::Closed;
    }
    return Arrival::End;
}

} // namespace pool
