# Install rules and packaging. On Linux: the tool in bin, its manual page in
# man1, its bash completion and the copyright file (wavlift's licence and
# libsamplerate's); on Windows: wavlift.exe, README.md, LICENSE and
# LICENSE.libsamplerate (the notice of the library built into the .exe) side
# by side, zipped by cpack.
#   cmake --install BUILD [--prefix DIR]
#   (cd BUILD && cpack)          # a .deb on Linux, a .zip on Windows
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS wavlift RUNTIME DESTINATION .)
  install(FILES README.md LICENSE LICENSE.libsamplerate DESTINATION .)
else()
  install(TARGETS wavlift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian ships manual pages compressed with gzip -9n (no name or time stamp,
  # so the package is the same on every build); elsewhere the page goes as it is.
  find_program(WAVLIFT_GZIP gzip)
  if(WAVLIFT_GZIP)
    set(man_page ${CMAKE_CURRENT_BINARY_DIR}/man/wavlift.1)
    add_custom_command(
      OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/man/wavlift.1 ${man_page}
      COMMAND ${WAVLIFT_GZIP} -9nf ${man_page}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/wavlift.1
      COMMENT "Compressing the manual page"
      VERBATIM)
    add_custom_target(wavlift_man ALL DEPENDS ${man_page}.gz)
    install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES man/wavlift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  # bash-completion loads share/bash-completion/completions/<command> when
  # the command is first completed, under /usr, /usr/local and ~/.local.
  install(FILES completion/wavlift DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

  # LICENSE in the machine-readable form Debian reads in
  # /usr/share/doc/<package>/copyright: the licence text indented by one
  # space, its empty lines written as " ."; then the notice of libsamplerate,
  # which the program links, in the same form.
  function(debian_text text out)
    string(STRIP "${text}" text)
    string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n" "\n " text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE LICENSE.libsamplerate)
  if(NOT license_text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
  endif()
  set(copyright_holder "${CMAKE_MATCH_1}")
  debian_text("${CMAKE_MATCH_2}" license_body)
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE.libsamplerate samplerate_notice)
  debian_text("${samplerate_notice}" samplerate_notice)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: wavlift\n"
       "Comment: wavlift links libsamplerate (package libsamplerate0), whose\n"
       " notice stands under License: BSD-2-clause below.\n\n"
       "Files: *\n"
       "Copyright: ${copyright_holder}\n"
       "License: Expat\n"
       " ${license_body}\n\n"
       "License: BSD-2-clause\n"
       " ${samplerate_notice}\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The project itself maintains the package; a distributor who builds it sets
# "Name <address>" here.
set(WAVLIFT_PACKAGE_MAINTAINER "the wavlift authors" CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME wavlift)
set(CPACK_PACKAGE_VENDOR wavlift)
set(CPACK_PACKAGE_CONTACT "${WAVLIFT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send a WAV sample to an Akai S900/S950 sampler over MIDI")
set(CPACK_PACKAGE_DESCRIPTION
    "wavlift reads 16-bit mono WAV files (with -x any PCM or float WAV file,\n"
    "made 16-bit mono) and sends each through a MIDI output port to an Akai\n"
    "S900 or S950 sampler as a sample dump, followed by the Akai sample header\n"
    "that gives it its name, number, replay mode, loop, loudness, pitch,\n"
    "reverse and crossfade settings. With -w the same bytes go into a file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WAVLIFT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (dpkg-dev) reads the libraries the binary links: libasound2,
# libc6, libstdc++6 and libgcc-s1, each with the least version it needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
