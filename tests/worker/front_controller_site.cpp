/*
 * Builds in a temporary folder the tree drawn in the header: scripts, a style sheet, folders with
 * and without a default document, a folder named like a script, a relative link, a named pipe and
 * a bare root.
 */
#include "front_controller_site.h"

#include <sys/stat.h>

#include <stdexcept>

FrontControllerSite::FrontControllerSite()
{
    m_outer.Write("index.php", "<?php echo 'outside';");
    m_outer.Write("site/index.php", "<?php");
    m_outer.Write("site/style.css", "p{}");
    m_outer.Write("site/run.php", "<?php");
    m_outer.Write("site/blog/index.php", "<?php");
    m_outer.MakeFolder("site/blog/2026/12");
    m_outer.MakeFolder("site/empty-dir");
    m_outer.MakeFolder("site/named/index.php");
    // The target "blog" is relative, so it resolves from site/ to site/blog.
    m_outer.Link("site/linked", "blog");
    // A failed mkfifo throws, so construction stops instead of leaving the tree without its pipe.
    if (mkfifo((m_outer.Path() + "/site/pipe").c_str(), 0644) != 0)
        throw std::runtime_error("cannot make a named pipe in " + m_outer.Path());
    m_outer.Write("bare/docs/readme.txt", "no script");
}
