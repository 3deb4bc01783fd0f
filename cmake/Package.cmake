# The Debian package (scripts/package.sh): what `cmake --install` puts under
# /usr, with the dependencies dpkg-shlibdeps reads from the binaries.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvelplus)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Quorvel+ developers <devel@quorvelplus.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop web server for PHP pages")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvel+ serves a folder of web pages and PHP scripts over HTTP from a small
control window: pick the folder and the port, click Start, and point a browser
at the start page. Scripts run on the system's PHP 8.2 engine, side by side,
each in a process of its own (quorvelplus-php starts them). The window's log
view shows every request and response, in as much detail as asked for.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The gateway library ships in the package, in the program's private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUORVEL_INSTALL_PRIVATE_LIBDIR})

# The PHP engine library's soname, libphp.so, carries no version, so
# dpkg-shlibdeps cannot look it up and names no package for it: depend on the
# package that owns the library the gateway was linked with.
file(REAL_PATH "${PHP_EMBED_LIBRARY}" php_engine_file)
execute_process(
  COMMAND dpkg-query --search "${php_engine_file}"
  OUTPUT_VARIABLE php_engine_owner
  RESULT_VARIABLE php_engine_query_failed
  ERROR_QUIET
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT php_engine_query_failed AND php_engine_owner MATCHES "^([^:, ]+)(:[^:]+)?: ")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${CMAKE_MATCH_1})
else()
  message(WARNING "No Debian package owns ${php_engine_file}: "
                  "the package will not depend on the PHP engine")
endif()

# Trusting local HTTPS in browsers runs certutil; everything else works
# without it, and the report says which package to install.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libnss3-tools)

include(CPack)
