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
if(TARGET zumar-bulletin)
  install(TARGETS zumar-bulletin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/zumar-bulletin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # What it runs besides the package's own programs: GMT (the map and the graphs; the
  # coasts of the low resolution it draws come with gmt-common) and Ghostscript (GMT's
  # rasters).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gmt, ghostscript")
endif()

# The copyright file and the changelog that a Debian package carries (a native package's
# changelog is changelog.gz).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zumar)
# Manual pages and the changelog compressed once installed, as Debian's tools do (gzip -9n:
# no name, no time): deferred to the end of the project, so that the pages every install
# rule puts there are compressed.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL install CODE "
  file(GLOB zumar_pages \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/*.1\")
  foreach(zumar_file IN LISTS zumar_pages ITEMS
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/zumar/changelog\")
    execute_process(COMMAND gzip -9nf \${zumar_file} RESULT_VARIABLE zumar_status)
    if(NOT zumar_status EQUAL 0)
      message(FATAL_ERROR \"gzip could not compress \${zumar_file}\")
    endif()
  endforeach()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zumar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zumar maintainers")
set(CPACK_PACKAGE_CONTACT "zumar maintainers <zumar@zumar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "operative seismological catalog listing from a source catalog")
set(CPACK_PACKAGE_DESCRIPTION
    "zumar turns a seismological source catalog into a fixed-column catalog\n\
listing of the earthquakes inside a window of dates, in code page 866, ready\n\
to be printed. zumar-check tells the operator beforehand where zumar would end\n\
a selection early, lose events or list asterisks. zumar-convert exports the\n\
listed events as QuakeML, GeoJSON, FDSN event text or a GMT table, and imports\n\
such events into a source catalog. zumar-print typesets a listing into a PDF,\n\
page by page, with figures as pages. zumar-bulletin makes a month's\n\
deliverables in one folder: the listing, its PDF with a map and the recurrence\n\
graph, the exports and the statistics of the recurrence law.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The control files with the modes that Debian's tools give them (lintian checks them).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zumar maintainers <zumar@zumar.example>")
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
    # Its PDF figures: poppler, and the GLib it is used through.
    list(APPEND ZUMAR_DEBIAN_DEPENDS libpoppler-glib8 libglib2.0-0)
  endif()
  if(TARGET zumar-serve)
    list(APPEND ZUMAR_DEBIAN_DEPENDS libmicrohttpd12)
  endif()
  list(JOIN ZUMAR_DEBIAN_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

include(CPack)
