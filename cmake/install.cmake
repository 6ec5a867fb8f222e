# What `make install` puts on the system and `make package` puts in a Debian
# package: the program, its manual page, its bash completion, and a desktop
# entry with the icon so the window is in the system's menu.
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
          ${PROJECT_SOURCE_DIR}/src/app/usage.h ${KDV_VERSION} ${KDV_MANUAL} ${KDV_COMPLETION}
  COMMAND gzip -9nkf ${KDV_MANUAL}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/usage_docs.py ${PROJECT_SOURCE_DIR}/src/app/usage.h
  COMMENT "Manual page and bash completion from the usage texts"
  VERBATIM)
add_custom_target(kdv_usage_docs ALL DEPENDS ${KDV_MANUAL} ${KDV_MANUAL}.gz ${KDV_COMPLETION})
# Where the tests find them.
set_target_properties(kdv_usage_docs PROPERTIES KDV_MANUAL ${KDV_MANUAL} KDV_COMPLETION ${KDV_COMPLETION})

install(TARGETS ${KDV_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${KDV_WINDOW_PROGRAM} RUNTIME DESTINATION ${KDV_WINDOW_DIR})
install(FILES ${KDV_MANUAL}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KDV_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ${KDV_PROGRAM})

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
  file(REMOVE_RECURSE \"${KDV_DOC_DIR}/desktop-\${staged}\")")
if(EXISTS ${KDV_ICON})
  install(FILES ${KDV_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${KDV_NAME}.svg)
endif()

# `make package`: a Debian package installing below /usr, its library
# dependencies found by dpkg-shlibdeps.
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
set(CPACK_PACKAGE_CONTACT "Kestrel Dude Vazadevori developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "judges the quality of a CW skimmer node's spots on the Kestrel network")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "From the network's public data: which spots other skimmers confirmed, which\n"
  "look like junk and why, frequency skew, timing, and how nearby nodes and a\n"
  "reference node compare. It also records the network's telnet feed, so that\n"
  "the same day's hours can be checked in full.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The network's services are HTTPS.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
