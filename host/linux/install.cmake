# What `cmake --install` puts under the prefix on Linux, and the Debian package made
# from it (`cpack -G DEB`, run by `make package` on a release build): the client, its
# application-menu entry, its icons in the hicolor theme, its AppStream metadata, its
# manual page, and the copyright and changelog Debian asks of every package.
# Only the release executable is installed.

include(GNUInstallDirs)
set(_linux_dir "${CMAKE_CURRENT_SOURCE_DIR}/linux")
set(_linux_out "${CMAKE_BINARY_DIR}/linux")

# The release date sits beside the version in config/client.json.
string(JSON TAVIX_RELEASE_DATE GET "${_client_json}" released)
if(NOT TAVIX_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "config/client.json: released must read like 2026-01-31, not '${TAVIX_RELEASE_DATE}'")
endif()
# Like the hosted origins, names under the reserved .example domain until a
# builder gives real ones.
set(TAVIX_PROJECT_URL "https://tavix.example" CACHE STRING
  "The client's web site (https): the package's homepage; its /screenshots/settings.png is the software centre's screenshot")
set(TAVIX_PACKAGE_MAINTAINER "Tavix maintainers <maintainers@tavix.example>" CACHE STRING
  "The package's maintainer, as Name <address>")
if(NOT TAVIX_PROJECT_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
  message(FATAL_ERROR "TAVIX_PROJECT_URL must be an https address, not '${TAVIX_PROJECT_URL}'")
endif()
string(REGEX REPLACE "/$" "" TAVIX_PROJECT_URL "${TAVIX_PROJECT_URL}")
if(NOT TAVIX_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "TAVIX_PACKAGE_MAINTAINER must read like 'Name <name@example.org>', not '${TAVIX_PACKAGE_MAINTAINER}'")
endif()

install(TARGETS tavix-client RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The menu entry starts the client by its full path, so it is written when the
# prefix is final: at install time (`cmake --install --prefix` may change it).
set(_desktop_entry "${_linux_out}/org.tavix.client.desktop")
install(CODE "
  set(TAVIX_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tavix-client\")
  configure_file(\"${_linux_dir}/org.tavix.client.desktop.in\" \"${_desktop_entry}\" @ONLY)
")
install(FILES "${_desktop_entry}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

set(_hicolor "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
install(FILES icons/32x32.png DESTINATION "${_hicolor}/32x32/apps" RENAME tavix-client.png)
install(FILES icons/128x128.png DESTINATION "${_hicolor}/128x128/apps" RENAME tavix-client.png)
install(FILES icons/128x128@2x.png DESTINATION "${_hicolor}/256x256/apps" RENAME tavix-client.png)
install(FILES "${TAVIX_REPO_DIR}/scripts/icon-flat.svg" DESTINATION "${_hicolor}/scalable/apps" RENAME tavix-client.svg)

configure_file("${_linux_dir}/org.tavix.client.metainfo.xml.in" "${_linux_out}/org.tavix.client.metainfo.xml" @ONLY)
install(FILES "${_linux_out}/org.tavix.client.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Debian wants the manual page and the changelog compressed at the highest level and
# without a time stamp (gzip -9n), so that the same sources give the same package.
function(tavix_gzip source target)
  execute_process(COMMAND gzip -9nc INPUT_FILE "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed: ${_status}")
  endif()
endfunction()

configure_file("${_linux_dir}/tavix-client.1.in" "${_linux_out}/tavix-client.1" @ONLY)
tavix_gzip("${_linux_out}/tavix-client.1" "${_linux_out}/tavix-client.1.gz")
install(FILES "${_linux_out}/tavix-client.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The changelog entry's date in the form Debian wants (RFC 2822), from the release date.
execute_process(COMMAND date -u -R -d "${TAVIX_RELEASE_DATE} 12:00:00" OUTPUT_VARIABLE TAVIX_RELEASE_DATE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file("${_linux_dir}/debian/changelog.in" "${_linux_out}/changelog" @ONLY)
tavix_gzip("${_linux_out}/changelog" "${_linux_out}/changelog.gz")
set(_docdir "${CMAKE_INSTALL_DATADIR}/doc/tavix-client")
install(FILES "${_linux_dir}/debian/copyright" "${_linux_out}/changelog.gz" DESTINATION "${_docdir}")

# ---------------------------------------------------------------------------
# The Debian package: tavix-client_<version>_<arch>.deb in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavix-client)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR tavix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tavix Native Desktop and Mobile Client")
# Debian wants the description's lines under 80 characters; CPack keeps the breaks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The graphical client of a Tavix node: one window in which you watch and"
  "operate the node on this machine, or a remote node you choose, through the"
  "tools of its gateway."
  ""
  "It moves files to and from the node's object stores in chunks checked by"
  "SHA-256, stages signed native packages, starts and stops the node's local"
  "services, and keeps a list of remote nodes whose tokens stay in memory only."
  "The interface speaks Chinese and English.")
# Installed under the prefix /usr with DESTDIR, so the menu entry names
# /usr/bin/tavix-client, not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAVIX_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the executable's libraries
# Without a CJK font the Chinese interface shows boxes; a recommendation, as other
# fonts may serve.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
