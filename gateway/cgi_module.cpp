#include "cgi_module.h"

#include <cstring>

#include "ext/standard/info.h"
#include "php_ini.h"

#include "opcache/cache_parts.h"

namespace {

// Kept per engine context.
struct CgiGlobals {
    zend_bool rfc2616Headers;
    zend_bool nph;
    zend_bool checkShebangLine;
    zend_bool impersonate;
};

#ifdef ZTS
ts_rsrc_id cgiGlobalsId;
#define CGI_G(v) ZEND_TSRMG(cgiGlobalsId, CgiGlobals*, v)
#define CGI_GLOBALS_ARG (&cgiGlobalsId)
#else
CgiGlobals cgiGlobals;
#define CGI_G(v) (cgiGlobals.v)
#define CGI_GLOBALS_ARG (&cgiGlobals)
#endif // ZTS

#define CGI_INI_SWITCH(name, modifiable, member)                                    \
    ZEND_INI_ENTRY3_EX(name, "0", modifiable, OnUpdateBool,                         \
                       reinterpret_cast<void*>(XtOffsetOf(CgiGlobals, member)),     \
                       reinterpret_cast<void*>(CGI_GLOBALS_ARG), nullptr,           \
                       zend_ini_boolean_displayer_cb)

const zend_ini_entry_def kCgiIniEntries[] = {
    CGI_INI_SWITCH("cgi.rfc2616_headers", PHP_INI_ALL, rfc2616Headers)
    CGI_INI_SWITCH("cgi.nph", PHP_INI_ALL, nph)
    CGI_INI_SWITCH("cgi.check_shebang_line", PHP_INI_SYSTEM, checkShebangLine)
    CGI_INI_SWITCH("fastcgi.impersonate", PHP_INI_SYSTEM, impersonate)
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0}};

void constructCgiGlobals(void* globals)
{
    std::memset(globals, 0, sizeof(CgiGlobals));
}

// Module start, before the opcode cache's own start.
zend_result cgiModuleStartup(int /*type*/, int moduleNumber)
{
#ifdef ZTS
    ts_allocate_id(&cgiGlobalsId, sizeof(CgiGlobals), constructCgiGlobals, nullptr);
#else
    constructCgiGlobals(&cgiGlobals);
#endif // ZTS
    if (zend_register_ini_entries(kCgiIniEntries, moduleNumber) == FAILURE) {
        return FAILURE;
    }
    if (startCacheParts(moduleNumber) == FAILURE) {
        zend_unregister_ini_entries(moduleNumber);
        return FAILURE;
    }
    return SUCCESS;
}

// Module end.
zend_result cgiModuleShutdown(int /*type*/, int moduleNumber)
{
    endCacheParts();
    zend_unregister_ini_entries(moduleNumber);
    return SUCCESS;
}

} // namespace

zend_module_entry cgiModuleEntry = {
    sizeof(zend_module_entry), // size of the record
    ZEND_MODULE_API_NO,        // the engine's own API number; a module built for
                               // an older engine (20060613) would be refused
    ZEND_DEBUG,                // debug build: as the engine
    USING_ZTS,                 // thread-safe build: as the engine
    nullptr,                   // ini_entry: registered at module start instead
    nullptr,                   // deps
    "cgi",                     // name
    nullptr,                   // functions
    cgiModuleStartup,          // module start: globals, INI switches, cache parts
    cgiModuleShutdown,         // module end: cache parts, INI switches
    nullptr,                   // request start
    nullptr,                   // request end
    display_ini_entries,       // information page: the switches
    nullptr,                   // version
    0,                         // globals_size: allocated at module start
    nullptr,                   // globals id / pointer
    nullptr,                   // globals_ctor
    nullptr,                   // globals_dtor
    nullptr,                   // post-deactivate
    0,                         // module_started
    0,                         // type
    nullptr,                   // handle
    0,                         // module_number
    ZEND_MODULE_BUILD_ID,      // build_id
};

bool rfc2616HeadersEnabled()
{
    return CGI_G(rfc2616Headers);
}

bool nphEnabled()
{
    return CGI_G(nph);
}

bool shebangLineCheckEnabled()
{
    return CGI_G(checkShebangLine);
}
