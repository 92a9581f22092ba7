# libsamplerate, the resampler of -f, as the target wavlift_samplerate.
# - Linux and other systems with pkg-config: the system's library, module
#   samplerate (Debian and Ubuntu: libsamplerate0-dev).
# - A cross build for Windows (Debian's MinGW-w64): Debian's source package
#   of the version Debian 12's libsamplerate0-dev has, fetched with apt-get
#   source (cmake/fetch-samplerate.sh) and built static with the same
#   toolchain, once per build folder, into BUILD/libsamplerate.
# - Other Windows builds (Visual Studio): libsamplerate's CMake package
#   (vcpkg's libsamplerate), else pkg-config.
add_library(wavlift_samplerate INTERFACE)

# The library through pkg-config's module samplerate; when there is none,
# stops with the arguments, joined, as the message.
function(wavlift_samplerate_from_pkg_config)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SAMPLERATE QUIET IMPORTED_TARGET samplerate)
  endif()
  if(NOT SAMPLERATE_FOUND)
    set(missing "")
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE ${last})
      string(APPEND missing "${ARGV${i}}")
    endforeach()
    message(FATAL_ERROR "${missing}")
  endif()
  target_link_libraries(wavlift_samplerate INTERFACE PkgConfig::SAMPLERATE)
endfunction()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(WAVLIFT_SAMPLERATE_VERSION 0.2.2-3 CACHE STRING
      "Version of Debian's libsamplerate source package that the cross build fetches and builds")
  set(version ${WAVLIFT_SAMPLERATE_VERSION})
  string(REGEX REPLACE "-[^-]*$" "" upstream "${version}")
  set(dir ${CMAKE_BINARY_DIR}/libsamplerate)
  set(source ${dir}/libsamplerate-${upstream})
  set(library ${dir}/build/src/libsamplerate.a)
  set(log ${dir}/build.log)
  set(stamp ${dir}/built-${version})

  if(NOT EXISTS ${stamp})
    find_program(WAVLIFT_APT_GET apt-get)
    find_program(WAVLIFT_DPKG_SOURCE dpkg-source)
    if(NOT WAVLIFT_APT_GET OR NOT WAVLIFT_DPKG_SOURCE)
      message(FATAL_ERROR
        "The Windows cross build fetches libsamplerate's source with apt-get source, which needs apt and "
        "dpkg-dev (Debian or Ubuntu; scripts/install-build-deps.sh installs dpkg-dev).")
    endif()
    message(STATUS "libsamplerate ${version}: fetching Debian's source package and building it for Windows "
                   "(once for this build folder; log in ${log})")
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    # Debian builds it with -O2: the same flags give the Linux build's samples.
    execute_process(
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fetch-samplerate.sh ${dir} ${version}
      RESULT_VARIABLE failed OUTPUT_FILE ${log} ERROR_FILE ${log})
    if(NOT failed)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${source} -B ${dir}/build -G ${CMAKE_GENERATOR}
                -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
                "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
                -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=OFF
        RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
      file(APPEND ${log} "${out}")
    endif()
    if(NOT failed)
      execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}/build --target samplerate
                      RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
      file(APPEND ${log} "${out}")
    endif()
    if(failed OR NOT EXISTS ${library})
      file(READ ${log} text)
      message(FATAL_ERROR "${text}\nlibsamplerate ${version} for Windows: fetching or building it failed "
                          "(the log above is in ${log})")
    endif()
    file(TOUCH ${stamp})
  endif()
  target_include_directories(wavlift_samplerate INTERFACE ${source}/include)
  target_link_libraries(wavlift_samplerate INTERFACE ${library})
elseif(WIN32)
  find_package(SampleRate CONFIG QUIET)
  if(SampleRate_FOUND)
    target_link_libraries(wavlift_samplerate INTERFACE SampleRate::samplerate)
  else()
    wavlift_samplerate_from_pkg_config(
      "libsamplerate not found: neither its CMake package (SampleRateConfig.cmake) nor pkg-config's "
      "samplerate. With vcpkg: vcpkg install libsamplerate:x64-windows-static and "
      "-DCMAKE_TOOLCHAIN_FILE=<vcpkg>/scripts/buildsystems/vcpkg.cmake -DVCPKG_TARGET_TRIPLET=x64-windows-static; "
      "or -DSampleRate_DIR=<folder of SampleRateConfig.cmake>.")
  endif()
else()
  wavlift_samplerate_from_pkg_config(
    "libsamplerate not found through pkg-config (module samplerate): on Debian or Ubuntu "
    "scripts/install-build-deps.sh installs it (libsamplerate0-dev) and pkg-config.")
endif()
