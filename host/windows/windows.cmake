# The Windows build, cross-compiled with mingw-w64 (toolchain: windows/mingw-w64-x86_64.cmake;
# `make build-windows`): the portable core with the Windows side of its seams, its unit
# tests and the URL conformance runner, and tavix-client.exe with its resources. No GTK,
# no WebKit, no ICU, no child processes. Included from CMakeLists.txt, which stops after it.
#
# What the build cannot make for the target it takes from elsewhere:
#   TAVIX_NATIVE_BUILD_DIR   a configured Linux build of host/ whose tavix_catalog target is
#                            built: its generated IDNA tables and asset catalogue (the
#                            catalogue generator is a program of the building machine);
#   TAVIX_BROTLI_SOURCE_DIR  Debian's brotli source package, unpacked
#                            (scripts/debian-source.sh brotli DIR);
#   GoogleTest               from Debian's googletest source package (/usr/src/googletest).

enable_language(C)
enable_language(RC)

set(TAVIX_NATIVE_BUILD_DIR "" CACHE PATH "A Linux build of host/ with tavix_catalog built")
set(TAVIX_BROTLI_SOURCE_DIR "" CACHE PATH "Debian's brotli source, unpacked")
set(TAVIX_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "Debian's googletest source")

set(_native_generated "${TAVIX_NATIVE_BUILD_DIR}/generated")
foreach(_generated IN ITEMS idna_data.cpp asset_catalog_data.cpp)
  if(NOT EXISTS "${_native_generated}/${_generated}")
    message(FATAL_ERROR "${_native_generated}/${_generated} is missing: set TAVIX_NATIVE_BUILD_DIR "
      "to a Linux build of host/ and build its tavix_catalog target first (make build-windows does)")
  endif()
endforeach()
if(NOT EXISTS "${TAVIX_BROTLI_SOURCE_DIR}/c/dec/decode.c")
  message(FATAL_ERROR "TAVIX_BROTLI_SOURCE_DIR='${TAVIX_BROTLI_SOURCE_DIR}' holds no brotli source: "
    "run scripts/debian-source.sh brotli DIR first (make build-windows does)")
endif()

# Windows 10 API level; Unicode API names; windows.h without its min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN)
# One self-contained executable each: no mingw runtime DLLs to ship or to find under wine.
add_link_options(-static)

# ---------------------------------------------------------------------------
# Header-only libraries from Debian, seen through a folder of their own: putting
# /usr/include itself on the path would mix the build machine's C library into the
# target's.
set(_header_only "${CMAKE_BINARY_DIR}/header-only")
file(MAKE_DIRECTORY "${_header_only}")
foreach(_entry IN ITEMS asio asio.hpp nlohmann)
  if(NOT EXISTS "/usr/include/${_entry}")
    message(FATAL_ERROR "/usr/include/${_entry} is missing: install libasio-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK "/usr/include/${_entry}" "${_header_only}/${_entry}" SYMBOLIC)
endforeach()
add_library(tavix_header_only INTERFACE)
target_include_directories(tavix_header_only SYSTEM INTERFACE "${_header_only}")

# Brotli's decoder for the client; its encoder only for the tests' catalogue fixture.
file(GLOB _brotli_common "${TAVIX_BROTLI_SOURCE_DIR}/c/common/*.c")
file(GLOB _brotli_dec "${TAVIX_BROTLI_SOURCE_DIR}/c/dec/*.c")
file(GLOB _brotli_enc "${TAVIX_BROTLI_SOURCE_DIR}/c/enc/*.c")
add_library(brotli_decoder STATIC ${_brotli_common} ${_brotli_dec})
add_library(brotli_encoder STATIC EXCLUDE_FROM_ALL ${_brotli_enc})
target_link_libraries(brotli_encoder PUBLIC brotli_decoder)
foreach(_brotli IN ITEMS brotli_decoder brotli_encoder)
  target_include_directories(${_brotli} SYSTEM PUBLIC "${TAVIX_BROTLI_SOURCE_DIR}/c/include")
  target_compile_options(${_brotli} PRIVATE -w)  # not our code
endforeach()

# ---------------------------------------------------------------------------
# Portable logic, as on Linux but for child processes and the systemd code, which this
# build never runs; platform/windows/ holds the Windows side of the seams.
add_library(tavix_core STATIC
  src/content_policy.cpp
  src/asset_catalog.cpp
  src/startup.cpp
  src/utf8.cpp
  src/idna.cpp
  "${_native_generated}/idna_data.cpp"
  src/url.cpp
  src/task_pool.cpp
  src/lookup_threads.cpp
  src/tcp_probe.cpp
  src/service_control.cpp
  src/system_info.cpp
  src/command_dispatcher.cpp
  src/navigation_policy.cpp
  src/download_destination.cpp
  src/platform/windows/wake_signal.cpp
  src/platform/windows/unicode_nfc.cpp
)
target_include_directories(tavix_core PUBLIC src "${CMAKE_BINARY_DIR}/generated")
target_compile_definitions(tavix_core PUBLIC ASIO_NO_DEPRECATED)
# GCC 12 at -O3 sees an overlapping copy inside std::string that cannot happen (GCC bug
# 105651); the Linux build, at -O2, does not.
set_source_files_properties(src/url.cpp PROPERTIES COMPILE_OPTIONS -Wno-restrict)
target_link_libraries(tavix_core PUBLIC brotli_decoder tavix_header_only ws2_32 mswsock)

add_library(tavix_catalog STATIC "${_native_generated}/asset_catalog_data.cpp" src/app_context.cpp)
target_link_libraries(tavix_catalog PUBLIC tavix_core)

# ---------------------------------------------------------------------------
# tavix-client.exe: a windowed program with the version record, icon group and manifest of
# windows/tavix-client.rc.in. Until a webview backend exists its window layer says so in a
# message box and exits with a failure status.
set(TAVIX_ICON_FILE "${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico")
set(TAVIX_MANIFEST_FILE "${CMAKE_CURRENT_SOURCE_DIR}/windows/tavix-client.manifest")
set(TAVIX_VERSION_COMMAS
  "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file(windows/tavix-client.rc.in "${CMAKE_BINARY_DIR}/generated/tavix-client.rc" @ONLY)
set_source_files_properties("${CMAKE_BINARY_DIR}/generated/tavix-client.rc" PROPERTIES
  OBJECT_DEPENDS "${TAVIX_ICON_FILE};${TAVIX_MANIFEST_FILE}")

add_executable(tavix-client WIN32 src/main.cpp src/platform/windows/windows_host.cpp
  "${CMAKE_BINARY_DIR}/generated/tavix-client.rc")
target_link_libraries(tavix-client PRIVATE tavix_catalog user32)

# ---------------------------------------------------------------------------
# Tests, run under wine by `make test-windows`. Each executable is one ctest test: every
# start of a Windows program under wine costs a second or so.
add_executable(url_conformance ${TAVIX_TEST_ONLY} tools/url_conformance.cpp)
target_link_libraries(url_conformance PRIVATE tavix_core)

if(TAVIX_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory("${TAVIX_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

  enable_testing()
  add_executable(tavix_unit_tests
    tests/asset_catalog.test.cpp
    tests/command_dispatcher.test.cpp
    tests/tcp_probe.test.cpp
    tests/url.test.cpp
    tests/idna.test.cpp
    tests/navigation_policy.test.cpp
    tests/crash_recovery.test.cpp
    tests/windows_commands.test.cpp
    tests/windows_platform.test.cpp
  )
  target_link_libraries(tavix_unit_tests PRIVATE tavix_catalog brotli_encoder gtest_main)
  target_compile_definitions(tavix_unit_tests PRIVATE
    TAVIX_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  add_test(NAME windows.unit_tests COMMAND tavix_unit_tests --gtest_brief=1)

  set(_url_data "${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  add_test(NAME windows.url_conformance.urltestdata
    COMMAND url_conformance "${_url_data}/urltestdata.json")
  add_test(NAME windows.url_conformance.toascii_format
    COMMAND url_conformance "${_url_data}/toascii_sample.json")
  # A wrong expectation must fail the runner: its exit status comes through wine.
  add_test(NAME windows.url_conformance.reports_failure
    COMMAND sh -c "\"$0\" \"$1\" \"$2\"; test $? -eq 1" "${CMAKE_CROSSCOMPILING_EMULATOR}"
            $<TARGET_FILE:url_conformance> "${_url_data}/url_wrong_expectation.json")
  set_tests_properties(windows.unit_tests windows.url_conformance.urltestdata
    windows.url_conformance.toascii_format windows.url_conformance.reports_failure
    PROPERTIES LABELS windows)

  # Starts tavix-client.exe, reads its message box, answers it and checks the exit status.
  # Needs a display (make test-windows runs ctest under xvfb-run).
  add_executable(message_box_probe tests/message_box_probe.cpp)
  target_link_libraries(message_box_probe PRIVATE user32)
  target_link_options(message_box_probe PRIVATE -municode)  # wmain: the path as UTF-16
  add_test(NAME windows.message_box COMMAND message_box_probe $<TARGET_FILE:tavix-client>)
  set_tests_properties(windows.message_box PROPERTIES LABELS windows TIMEOUT 120)
endif()
