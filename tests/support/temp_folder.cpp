/*
 * Makes a folder for one test with mkdtemp and removes it, with everything in it, when the object
 * is destroyed. Write, Touch, MakeFolder and Link each join their relative path to that folder
 * with a plain "/". A folder built with a file time stamps each file Write writes once the file is
 * closed.
 */
#include "temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

void SetModificationTime(const std::string& path, std::time_t seconds, long nanoseconds)
{
    // The first entry sets the access time and the second the modification time. Flags 0 follows a
    // symbolic link to its target.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

TempFolder::TempFolder()
{
    // mkdtemp overwrites the XXXXXX in the string in place, which works because
    // std::string::data() is writable since C++17.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    // mkdtemp creates the folder with mode 0700, and this chmod widens it to 0755.
    if (chmod(pattern.c_str(), 0755) != 0)
        throw std::runtime_error("cannot open " + pattern + " to every user");
    m_path = pattern;
}

TempFolder::TempFolder(std::time_t fileTime) : TempFolder()
{
    m_fileTime = fileTime;
}

TempFolder::~TempFolder()
{
    // Uses the error_code overload, so a failed removal never throws out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::Write(const std::string& relative, const std::string& content) const
{
    const std::filesystem::path path = m_path + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing before the check lets a failed flush show up as an error too.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    // Stamped after the close so that no later write moves the time.
    if (m_fileTime)
        Touch(relative, *m_fileTime);
    return path.string();
}

void TempFolder::Touch(const std::string& relative, std::time_t seconds, long nanoseconds) const
{
    SetModificationTime(m_path + "/" + relative, seconds, nanoseconds);
}

void TempFolder::MakeFolder(const std::string& relative) const
{
    std::filesystem::create_directories(m_path + "/" + relative);
}

void TempFolder::Link(const std::string& relative, const std::string& target) const
{
    // The target is stored exactly as given, so it may be relative or point to nothing.
    // create_symlink throws if the link path already exists.
    std::filesystem::create_symlink(target, m_path + "/" + relative);
}
