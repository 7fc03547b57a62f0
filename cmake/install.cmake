# Install rules for the programs and their manual pages, and the Debian package
# (cpack --preset deb, or the build's "package" target).
include(GNUInstallDirs)

install(TARGETS zumar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zumar-check)
  install(TARGETS zumar-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET zumar-convert)
  install(TARGETS zumar-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/zumar-convert.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET zumar-print)
  install(TARGETS zumar-print RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/zumar-print.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET zumar-serve)
  install(TARGETS zumar-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/zumar-serve.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The unit where Debian keeps a package's units, its settings as a conffile.
  install(FILES ${PROJECT_SOURCE_DIR}/serve/zumar-serve.service DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/serve/zumar-serve.default DESTINATION /etc/default
          RENAME zumar-serve)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/serve/conffiles
       ${PROJECT_SOURCE_DIR}/serve/postinst ${PROJECT_SOURCE_DIR}/serve/prerm
       ${PROJECT_SOURCE_DIR}/serve/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/man/zumar.1 ${PROJECT_SOURCE_DIR}/man/zumar-check.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zumar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zumar maintainers")
set(CPACK_PACKAGE_CONTACT "zumar maintainers <zumar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "operative seismological catalog listing from a source catalog")
set(CPACK_PACKAGE_DESCRIPTION
    "zumar turns a seismological source catalog into a fixed-column catalog listing of\n\
the earthquakes inside a window of dates, in code page 866, ready to be printed.\n\
zumar-check tells the operator beforehand where zumar would end a selection early,\n\
lose events or list asterisks. zumar-convert exports the listed events as QuakeML,\n\
GeoJSON, FDSN event text or a GMT table, and imports such events into a source catalog.\n\
zumar-print typesets a listing into a PDF, page by page, with figures as pages.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zumar maintainers <zumar@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' own packages and versions read from the binaries by dpkg-shlibdeps (and
# file, which CPack runs to find them) when both are there (dpkg-dev, file), else by name:
# the C and C++ run time and the library of each companion built.
option(ZUMAR_SHLIBDEPS "Derive the package's Depends with dpkg-shlibdeps where it is there" ON)
find_program(ZUMAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZUMAR_FILE file)
# zumar-print's font is no library that dpkg-shlibdeps can find: it is named beside the
# libraries.
if(ZUMAR_SHLIBDEPS AND ZUMAR_DPKG_SHLIBDEPS AND ZUMAR_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET zumar-print)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
  endif()
else()
  set(ZUMAR_DEBIAN_DEPENDS libc6 libgcc-s1 libstdc++6)
  if(TARGET zumar-convert)
    list(APPEND ZUMAR_DEBIAN_DEPENDS libexpat1)
  endif()
  if(TARGET zumar-print)
    list(APPEND ZUMAR_DEBIAN_DEPENDS libcairo2 libfontconfig1 libfreetype6 fonts-dejavu-core)
  endif()
  if(TARGET zumar-serve)
    list(APPEND ZUMAR_DEBIAN_DEPENDS libmicrohttpd12)
  endif()
  list(JOIN ZUMAR_DEBIAN_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

include(CPack)
