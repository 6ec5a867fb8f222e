# What `make install` puts on the system and `make package` puts in two
# Debian packages: the program, its manual page, its bash completion, and
# the window with a desktop entry and the icon so it is in the system's menu.
include(GNUInstallDirs)

set(KDV_NAME kestrel-dude-vazadevori)
set(KDV_PROGRAM kestrel-duduzezo-dazu)

# The manual page and the completion are made from the usage texts the
# program prints, at build time, so neither can drift from them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KDV_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(KDV_MANUAL ${KDV_DOC_DIR}/${KDV_PROGRAM}.1)
set(KDV_COMPLETION ${KDV_DOC_DIR}/${KDV_PROGRAM}.bash)
add_custom_command(
  OUTPUT ${KDV_MANUAL} ${KDV_MANUAL}.gz ${KDV_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KDV_DOC_DIR}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/doc/usage_docs.py
          ${PROJECT_SOURCE_DIR}/src/app/usage.h ${KDV_VERSION} ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${KDV_MANUAL} ${KDV_COMPLETION}
  COMMAND gzip -9nkf ${KDV_MANUAL}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/usage_docs.py ${PROJECT_SOURCE_DIR}/src/app/usage.h
          ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Manual page and bash completion from the usage texts"
  VERBATIM)
add_custom_target(kdv_usage_docs ALL DEPENDS ${KDV_MANUAL} ${KDV_MANUAL}.gz ${KDV_COMPLETION})
# Where the tests find them.
set_target_properties(kdv_usage_docs PROPERTIES KDV_MANUAL ${KDV_MANUAL} KDV_COMPLETION ${KDV_COMPLETION})

# Two parts, packaged apart so that a headless node gets the command line
# without the window's toolkit (GTK and WebKit): "cli", the program with its
# manual page and completion; "window", the window program, its desktop
# entry and icon.
install(TARGETS ${KDV_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(TARGETS ${KDV_WINDOW_PROGRAM} RUNTIME DESTINATION ${KDV_WINDOW_DIR} COMPONENT window)
install(FILES ${KDV_MANUAL}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${KDV_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ${KDV_PROGRAM} COMPONENT cli)

# The desktop entry names the program by its installed path, which is known
# only when installing (a package installs below /usr whatever the build's
# prefix), so it is written then.
# Each install writes its own copy, so that two at once cannot mix prefixes.
set(KDV_ICON ${PROJECT_SOURCE_DIR}/frontend/dist/icon.svg)
install(CODE "
  set(exec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${KDV_PROGRAM}\")
  string(MD5 staged \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(entry \"${KDV_DOC_DIR}/desktop-\${staged}/${KDV_NAME}.desktop\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/${KDV_NAME}.desktop.in\" \"\${entry}\" @ONLY)
  file(INSTALL \"\${entry}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  file(REMOVE_RECURSE \"${KDV_DOC_DIR}/desktop-\${staged}\")" COMPONENT window)
if(EXISTS ${KDV_ICON})
  install(FILES ${KDV_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${KDV_NAME}.svg COMPONENT window)
endif()

# The Debian packages' documentation, which a package carries in
# /usr/share/doc/PACKAGE/: the copyright file, and the changelog in Debian's
# form (dated by the release's heading in the release notes), beside the
# release notes themselves.
set(KDV_PACKAGE_CLI ${KDV_NAME})
set(KDV_PACKAGE_WINDOW ${KDV_NAME}-window)
set(KDV_MAINTAINER "Kestrel Dude Vazadevori developers <developers@kestrel-dude-vazadevori.example>")
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md kdv_release_heading
     REGEX "^## v${KDV_VERSION} \\([0-9]+-[0-9]+-[0-9]+\\)" LIMIT_COUNT 1)
string(REGEX REPLACE ".*\\((.*)\\)" "\\1" kdv_release_date "${kdv_release_heading}")
if(NOT kdv_release_date)
  string(TIMESTAMP kdv_release_date "%Y-%m-%d" UTC)
endif()
set(KDV_PACKAGE_DOCS ${KDV_DOC_DIR}/package)
add_custom_command(
  OUTPUT ${KDV_PACKAGE_DOCS}/changelog.gz ${KDV_PACKAGE_DOCS}/NEWS.md.gz ${KDV_PACKAGE_DOCS}/copyright
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/doc/package_docs.py ${KDV_PACKAGE_CLI}
          ${KDV_VERSION} ${kdv_release_date} "${KDV_MAINTAINER}" ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_SOURCE_DIR}/frontend/dist/licenses/COMPONENTS.txt ${KDV_PACKAGE_DOCS}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/package_docs.py ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_SOURCE_DIR}/frontend/dist/licenses/COMPONENTS.txt
  COMMENT "The packages' copyright file and changelog"
  VERBATIM)
add_custom_target(kdv_package_docs ALL DEPENDS ${KDV_PACKAGE_DOCS}/changelog.gz)
foreach(component cli window)
  string(TOUPPER ${component} upper)
  install(FILES ${KDV_PACKAGE_DOCS}/changelog.gz ${KDV_PACKAGE_DOCS}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KDV_PACKAGE_${upper}} COMPONENT ${component})
endforeach()
install(FILES ${KDV_PACKAGE_DOCS}/NEWS.md.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KDV_PACKAGE_CLI}
        COMPONENT cli)

# `make package`: the two Debian packages, installing below /usr, their
# library dependencies found by dpkg-shlibdeps; the window's depends on the
# command line's of the same version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KDV_NAME})
set(CPACK_PACKAGE_VERSION ${KDV_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged through DESTDIR, so that the install sees its real prefix (the
# desktop entry names the program by it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${KDV_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KDV_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${KDV_PACKAGE_CLI})
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${KDV_PACKAGE_WINDOW})
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${KDV_PACKAGE_CLI} (= ${KDV_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each description's first line is its package's summary.
string(CONCAT CPACK_DEBIAN_CLI_DESCRIPTION
  "judges the quality of a CW skimmer node's spots on the Kestrel network\n"
  "From the network's public data: which spots other skimmers confirmed, which\n"
  "look like junk and why, frequency skew, timing, and how nearby nodes and a\n"
  "reference node compare. It also records the network's telnet feed, so that\n"
  "the same day's hours can be checked in full. This is the command line.")
string(CONCAT CPACK_DEBIAN_WINDOW_DESCRIPTION
  "desktop window for kestrel-dude-vazadevori's checks of a skimmer node\n"
  "The same checks as the command line in a window: runs, the history of past\n"
  "reports, a scheduled check with its chart, and the background recorder's\n"
  "status. Started by kestrel-duduzezo-dazu without arguments, or from the\n"
  "system's menu.")
# The network's services are HTTPS.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
