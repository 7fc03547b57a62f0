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
# The libraries' own versions when dpkg-shlibdeps (and file, which CPack runs to find the
# binaries) are there to read them, else the three by name.
find_program(ZUMAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZUMAR_FILE file)
# zumar-print's font is no library that dpkg-shlibdeps can find: it is named, and the
# libraries found are added to it.
if(TARGET zumar-print)
  set(ZUMAR_PRINT_DEPENDS "fonts-dejavu-core")
endif()
if(ZUMAR_DPKG_SHLIBDEPS AND ZUMAR_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET zumar-print)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZUMAR_PRINT_DEPENDS}")
  endif()
elseif(TARGET zumar-print)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libgcc-s1, libstdc++6, libcairo2, libfontconfig1, libfreetype6, ${ZUMAR_PRINT_DEPENDS}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
