# What `cmake --install` puts where, the Debian package made from it, and the tests
# that check the installed pieces. Package from an optimised build:
#   cmake --workflow --preset release && (cd build/release && cpack -G DEB)
include(GNUInstallDirs)

install(TARGETS zantrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES zantrix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/zantrix.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zantrix)

# The examples are shipped as they are in the source tree; the .OUT files that the
# README's first run writes beside them are not.
file(GLOB ZANTRIX_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/examples/*)
list(FILTER ZANTRIX_EXAMPLES EXCLUDE REGEX "\\.[Oo][Uu][Tt]$")
install(FILES README.md ${ZANTRIX_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME zantrix)
set(CPACK_PACKAGE_VENDOR "Quorvane Systems Limited")
set(CPACK_PACKAGE_CONTACT "Quorvane Systems Limited <zantrix@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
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

  add_test(NAME zantrix_staged_install
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DSTAGE_DIR=${CMAKE_BINARY_DIR}/staged-install
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/StagedInstallTest.cmake)

  find_program(ZANTRIX_BASH bash)
  if(ZANTRIX_BASH)
    add_test(NAME zantrix_bash_completion
             COMMAND ${ZANTRIX_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/completion/completion_test.sh
                     ${CMAKE_CURRENT_SOURCE_DIR}/completion/zantrix.bash
                     ${CMAKE_CURRENT_SOURCE_DIR}/examples/CWI2.CFG)
  endif()
endif()
