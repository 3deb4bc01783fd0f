// Module starts run after the engine has made the PHP_SAPI constant from the
// interface's own name and read the INI files (php-NAME.ini is looked for
// under that name too), and before the cache's start: so scripts and INI
// files only ever see the own name.
#include "borrowed_name.h"

#include "php.h"
#include "SAPI.h"

namespace {

// A name nothing else in the engine or its bundled extensions compares
// against (others are: "cli" for FFI and PCRE, "cgi-fcgi" and "litespeed"
// for libxml, "cli-server" and the FPM names for the cache's huge pages).
const char* const kNameTheCacheAccepts = "fastcgi";

// The interface's own name while the other is lent; null otherwise.
char* ownName = nullptr;

// The post-start step that was set before the lending.
zend_result (*enginePostStartup)() = nullptr;

zend_result takeBackNameAfterStartup()
{
    takeBackOwnName();
    return enginePostStartup != nullptr ? enginePostStartup() : SUCCESS;
}

} // namespace

void lendCacheAName()
{
    ownName = sapi_module.name;
    sapi_module.name = const_cast<char*>(kNameTheCacheAccepts);
    enginePostStartup = zend_post_startup_cb;
    zend_post_startup_cb = takeBackNameAfterStartup;
}

void takeBackOwnName()
{
    if (ownName != nullptr) {
        sapi_module.name = ownName;
        ownName = nullptr;
    }
}
