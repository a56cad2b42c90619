# Installs the build into a scratch prefix and runs the installed binary on the
# installed CWI-2 table and sample text.
#   cmake -DBUILD_DIR=<build> -DSTAGE_DIR=<scratch prefix> -DPROGRAM=<bin/zantrix>
#         -DDOC_DIR=<share/doc/zantrix> [-DWINDOWS=ON] [-DEMULATOR=<wine|words>]
#         -P StagedInstallTest.cmake
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE "${STAGE_DIR}")
# A DESTDIR from the caller's environment would put the files somewhere else.
unset(ENV{DESTDIR})
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE_DIR}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(doc ${DOC_DIR})
if(WINDOWS)
  set(files ${PROGRAM} README.md README-Windows.txt LICENSE.txt)
else()
  set(files ${PROGRAM} share/man/man1/zantrix.1.gz share/bash-completion/completions/zantrix
            ${doc}/README.md ${doc}/copyright ${doc}/changelog.Debian.gz)
endif()
foreach(file ${files} ${doc}/CWI2.CFG ${doc}/HIMNUSZ.TXT)
  if(NOT EXISTS "${STAGE_DIR}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

if(WINDOWS)
  # What a Windows user opens in Notepad has CR LF line ends, and only those.
  foreach(file README-Windows.txt LICENSE.txt)
    file(READ "${STAGE_DIR}/${file}" text HEX)
    string(REGEX MATCHALL "0a" line_feeds "${text}")
    string(REGEX MATCHALL "0d0a" line_ends "${text}")
    list(LENGTH line_feeds feed_count)
    list(LENGTH line_ends end_count)
    if(feed_count EQUAL 0 OR NOT feed_count EQUAL end_count)
      message(FATAL_ERROR "${file} has ${feed_count} line feeds, ${end_count} of them after a CR")
    endif()
  endforeach()
else()
  # Debian's form: the licence as a machine-readable copyright file, the manual page
  # and changelog gzipped without a name or time stamp.
  file(STRINGS "${STAGE_DIR}/${doc}/copyright" copyright)
  list(GET copyright 0 format)
  if(NOT format MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$"
     OR NOT copyright MATCHES "License: Expat;.*Permission is hereby granted")
    message(FATAL_ERROR "copyright is not in the machine-readable format:\n${copyright}")
  endif()
  foreach(file share/man/man1/zantrix.1.gz ${doc}/changelog.Debian.gz)
    file(READ "${STAGE_DIR}/${file}" head LIMIT 10 HEX)
    # Magic 1f8b, method 08, no flags (no name), no time stamp, best compression
    # (02), made on Unix (03).
    if(NOT head STREQUAL "1f8b0800000000000203")
      message(FATAL_ERROR "${file} is not gzipped with -9n: header ${head}")
    endif()
  endforeach()
endif()

# Relative names, since a file name on the command line holds at most 79 characters.
set(work "${STAGE_DIR}/work")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND ${EMULATOR} "${STAGE_DIR}/${PROGRAM}" /b CWI2UTF8 ../${doc}/HIMNUSZ.TXT
                        HIMNUSZ.UTF ../${doc}/CWI2.CFG
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed zantrix ended with ${status}:\n${out}${err}")
endif()
string(TOUPPER "../${doc}" shown)
string(FIND "${out}" "* Using ${shown}/CWI2.CFG" using)
string(FIND "${out}" "* Processing: ${shown}/HIMNUSZ.TXT ==> HIMNUSZ.UTF" processing)
if(using LESS 0 OR processing LESS 0)
  message(FATAL_ERROR "unexpected messages:\n${out}")
endif()

# Compared as hex: a plain read of the file would drop the CRs.
file(READ "${work}/HIMNUSZ.UTF" text HEX)
foreach(line "Kölcsey Ferenc: Himnusz (1823)\r\n" "Isten, áldd meg a magyart\r\n"
             "ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP\r\n")
  string(HEX "${line}" line_hex)
  string(FIND "${text}" "${line_hex}" found)
  if(found LESS 0)
    message(FATAL_ERROR "the converted text lacks the line \"${line}\"")
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE_DIR}")
