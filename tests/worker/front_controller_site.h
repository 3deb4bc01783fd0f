#pragma once

#include <string>

#include "temp_folder.h"

// The folders front-controller lookups and routes are tried on. Site() is
// a document root with a default document in its root and another in
// blog/; the index.php above it, in the outer folder, must never be found.
// Bare() is a root with no default document at all.
//
//   index.php                 outside the root
//   site/index.php            site/style.css     site/run.php
//   site/blog/index.php       site/blog/2026/12/ (folders only)
//   site/empty-dir/           a folder without a default document
//   site/named/index.php/     a folder named like a script
//   site/linked -> blog       site/pipe (a named pipe, no regular file)
//   bare/docs/readme.txt
class FrontControllerSite
{
public:
    FrontControllerSite();

    std::string Site() const { return m_outer.Path() + "/site"; }
    std::string Bare() const { return m_outer.Path() + "/bare"; }

private:
    TempFolder m_outer;
};
