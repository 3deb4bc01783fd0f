// A temporary folder of test files, removed with the object.
#ifndef QUORVEL_TESTS_TEMP_FOLDER_H
#define QUORVEL_TESTS_TEMP_FOLDER_H

#include <string>

class TempFolder {
public:
    // Readable by every user: a test may run a script as an unprivileged one.
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes `contents` to the file `name` in the folder and returns its
    // full path.
    std::string writeAs(const std::string& name, const std::string& contents) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#endif // QUORVEL_TESTS_TEMP_FOLDER_H
