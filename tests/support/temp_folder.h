#pragma once

#include <ctime>
#include <optional>
#include <string>

// Sets the modification and access times of the file at `path`.
void SetModificationTime(const std::string& path, std::time_t seconds, long nanoseconds = 0);

// A folder made for one test and removed, with all it holds, with the
// object. Readable by every user: a test may run a script as an
// unprivileged one.
class TempFolder
{
public:
    TempFolder();
    // Every file Write writes gets `fileTime` as its modification time, so
    // that what depends on it (validators, dates) is known bytes.
    explicit TempFolder(std::time_t fileTime);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Writes `content` to the file at `relative` (a byte path), making the
    // folders on the way; returns its full path.
    std::string Write(const std::string& relative, const std::string& content) const;
    // Sets the modification time of the file at `relative`.
    void Touch(const std::string& relative, std::time_t seconds, long nanoseconds = 0) const;
    void MakeFolder(const std::string& relative) const;
    void Link(const std::string& relative, const std::string& target) const;

private:
    std::string m_path;
    std::optional<std::time_t> m_fileTime;
};
