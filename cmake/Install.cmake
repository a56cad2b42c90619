# What `cmake --install` puts where, the Debian package or Windows zip made from it,
# and the tests that check the installed pieces. Package from an optimised build:
#   cmake --workflow --preset release && (cd build/release && cpack -G DEB)
#   cmake --workflow --preset windows && (cd build/windows && cpack)   # the .zip
include(GNUInstallDirs)

# The examples are shipped as they are in the source tree; the .OUT files that the
# README's first run writes beside them are not.
file(GLOB ZANTRIX_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/examples/*)
list(FILTER ZANTRIX_EXAMPLES EXCLUDE REGEX "\\.[Oo][Uu][Tt]$")

if(WIN32)
  # One folder to unpack anywhere: the program, the READMEs, the licence, and the
  # examples with the code-page tables. The texts a Windows user opens in Notepad
  # have CR LF line ends.
  set(ZANTRIX_INSTALL_BIN .)
  set(ZANTRIX_INSTALL_DOC examples)
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ZANTRIX_LICENSE)
  string(REPLACE "\n" "\r\n" ZANTRIX_LICENSE "${ZANTRIX_LICENSE}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt "${ZANTRIX_LICENSE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  install(TARGETS zantrix RUNTIME DESTINATION ${ZANTRIX_INSTALL_BIN})
  install(FILES README.md README-Windows.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)
  install(FILES ${ZANTRIX_EXAMPLES} DESTINATION ${ZANTRIX_INSTALL_DOC})
else()
  set(ZANTRIX_INSTALL_BIN ${CMAKE_INSTALL_BINDIR})
  set(ZANTRIX_INSTALL_DOC ${CMAKE_INSTALL_DOCDIR})
  install(TARGETS zantrix RUNTIME DESTINATION ${ZANTRIX_INSTALL_BIN})
  # The compilers' version notes are of no use in an installed program; Debian's own
  # packaging drops them as well.
  if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZANTRIX_INSTALL_BIN}/zantrix\")")
  endif()
  install(FILES completion/zantrix.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zantrix)
  install(FILES README.md ${ZANTRIX_EXAMPLES} DESTINATION ${ZANTRIX_INSTALL_DOC})
endif()

set(CPACK_PACKAGE_NAME zantrix)
set(CPACK_PACKAGE_VENDOR "Quorvane Systems Limited")
set(CPACK_PACKAGE_CONTACT "Quorvane Systems Limited <zantrix@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zantrix-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary line in front of this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zantrix copies an input file to an output file and replaces strings on the way,
as a named section of a configuration file says. Text mode works on DOS lines
and can ask before each replacement, replace only at word edges or at random;
binary mode replaces byte strings in any file. Tables that convert CWI-2
(Hungarian code page 437) text to UTF-8, ISO-8859-2 and code page 852 are
included.")
# dpkg-shlibdeps (from dpkg-dev) computes the exact dependencies; without it the
# libraries every C++ program here links are named without versions.
find_program(ZANTRIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZANTRIX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

if(NOT WIN32)
  # What Debian wants of a package's documentation: the manual page and the
  # changelog gzipped with -9n (no name, no time stamp, so a rebuild gives the same
  # bytes), and the licence as a machine-readable copyright file.
  find_program(ZANTRIX_GZIP gzip REQUIRED)
  set(ZANTRIX_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package-files)
  # The date of the release the changelog's one entry names.
  set(ZANTRIX_RELEASE_DATE "Sat, 26 Dec 2026 00:00:00 +0000")
  configure_file(cmake/changelog.Debian.in ${ZANTRIX_PACKAGE_DIR}/changelog.Debian.in @ONLY)
  # The licence's text as a paragraph of the copyright file: each line indented by
  # one blank, an empty line written as " .".
  file(STRINGS LICENSE ZANTRIX_LICENSE_LINES)
  set(ZANTRIX_LICENSE_PARAGRAPH "")
  set(ZANTRIX_LICENSE_STARTED OFF)
  foreach(line IN LISTS ZANTRIX_LICENSE_LINES)
    if(line MATCHES "^Permission is hereby granted")
      set(ZANTRIX_LICENSE_STARTED ON)
    endif()
    if(ZANTRIX_LICENSE_STARTED)
      if(line STREQUAL "")
        string(APPEND ZANTRIX_LICENSE_PARAGRAPH " .\n")
      else()
        string(APPEND ZANTRIX_LICENSE_PARAGRAPH " ${line}\n")
      endif()
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" ZANTRIX_LICENSE_PARAGRAPH "${ZANTRIX_LICENSE_PARAGRAPH}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  configure_file(cmake/copyright.in ${ZANTRIX_PACKAGE_DIR}/copyright @ONLY)

  add_custom_command(
    OUTPUT ${ZANTRIX_PACKAGE_DIR}/zantrix.1.gz ${ZANTRIX_PACKAGE_DIR}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/zantrix.1
            ${ZANTRIX_PACKAGE_DIR}/zantrix.1
    COMMAND ${CMAKE_COMMAND} -E copy ${ZANTRIX_PACKAGE_DIR}/changelog.Debian.in
            ${ZANTRIX_PACKAGE_DIR}/changelog.Debian
    COMMAND ${ZANTRIX_GZIP} -9nf ${ZANTRIX_PACKAGE_DIR}/zantrix.1
            ${ZANTRIX_PACKAGE_DIR}/changelog.Debian
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/zantrix.1 ${ZANTRIX_PACKAGE_DIR}/changelog.Debian.in
    VERBATIM)
  add_custom_target(zantrix_package_files ALL
                    DEPENDS ${ZANTRIX_PACKAGE_DIR}/zantrix.1.gz
                            ${ZANTRIX_PACKAGE_DIR}/changelog.Debian.gz)
  install(FILES ${ZANTRIX_PACKAGE_DIR}/zantrix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${ZANTRIX_PACKAGE_DIR}/copyright ${ZANTRIX_PACKAGE_DIR}/changelog.Debian.gz
          DESTINATION ${ZANTRIX_INSTALL_DOC})
  # The misspellings the program keeps on purpose, so that lintian passes over them.
  install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME zantrix)
endif()

if(ZANTRIX_TESTS)
  find_program(ZANTRIX_GROFF groff)
  if(ZANTRIX_GROFF)
    # groff exits 0 even after warnings; any output at all is the failure.
    add_test(NAME zantrix_man_page
             COMMAND ${ZANTRIX_GROFF} -man -ww -z ${CMAKE_CURRENT_SOURCE_DIR}/zantrix.1)
    set_tests_properties(zantrix_man_page PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  else()
    message(STATUS "groff not found: the manual page is not checked")
  endif()

  # The emulator of a cross build (wine) runs the installed program; its words are
  # joined with | to pass as one argument.
  string(REPLACE ";" "|" ZANTRIX_STAGED_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_test(NAME zantrix_staged_install
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DSTAGE_DIR=${CMAKE_BINARY_DIR}/staged-install
                   -DPROGRAM=${ZANTRIX_INSTALL_BIN}/$<TARGET_FILE_NAME:zantrix>
                   -DDOC_DIR=${ZANTRIX_INSTALL_DOC} -DWINDOWS=${WIN32}
                   "-DEMULATOR=${ZANTRIX_STAGED_EMULATOR}"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/StagedInstallTest.cmake)
  if(ZANTRIX_NEEDS_WINE)
    set_tests_properties(zantrix_staged_install PROPERTIES ${ZANTRIX_NEEDS_WINE})
  endif()

  find_program(ZANTRIX_BASH bash)
  if(ZANTRIX_BASH AND NOT WIN32)
    add_test(NAME zantrix_bash_completion
             COMMAND ${ZANTRIX_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/completion/completion_test.sh
                     ${CMAKE_CURRENT_SOURCE_DIR}/completion/zantrix.bash
                     ${CMAKE_CURRENT_SOURCE_DIR}/examples/CWI2.CFG)
  endif()
endif()
