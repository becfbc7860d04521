# The tests of the Windows programs, cross-built with them and run under Wine (Debian's
# wine64), one test program a ctest test: each start of Wine costs a good part of a
# second. The unit tests run whole; the end-to-end tests run but for those that need what
# Windows has not (strace, a limit on a file's size, POSIX modes, file names of raw bytes
# or with control characters); windows_test adds what is Windows' own.

# GoogleTest from the sources Debian's libgtest-dev ships, built for Windows.
set(SONGTOOLS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for the Windows tests")
if(NOT EXISTS ${SONGTOOLS_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${SONGTOOLS_GTEST_SOURCE}: apt-get install googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SONGTOOLS_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gtest_main)
  # Its warnings are not ours to mend.
  target_compile_options(${target} PRIVATE -w)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endforeach()

# Wine takes a program's ANSI code page from LC_ALL, and a program started from a Windows
# one keeps its parent's. The test programs run with a locale whose ANSI code page is
# UTF-8 (one Windows has in Unicode only), so that the C run-time's calls take the tests'
# UTF-8 file names as they are, and with a console (wine-console.sh): a program run in
# "ja_JP.SJIS" shares it, at code page 932, and any other runs detached from it, in the
# ANSI code page (tests/scratch_win32.cc). The locale must exist on Linux, with UTF-8 as
# its character set, in which Wine writes file names to disk; .ci/run makes it.
set(SONGTOOLS_WINE_UTF8_LOCALE hi_IN.UTF-8 CACHE STRING
    "LC_ALL for Wine's ANSI code page 65001 in the Windows tests")
find_program(SONGTOOLS_WINE NAMES wine64 wine PATHS /usr/lib/wine DOC "Wine, which runs the Windows tests")
find_program(ENV_PROGRAM env REQUIRED)
find_program(SCRIPT_PROGRAM script DOC "script(1), which gives the Windows tests a terminal")
if(NOT SONGTOOLS_WINE OR NOT SCRIPT_PROGRAM)
  message(STATUS "No Wine or no script(1): the Windows tests are built, but cannot run here")
endif()
execute_process(COMMAND locale -a OUTPUT_VARIABLE installed_locales ERROR_QUIET)
string(TOLOWER "${installed_locales}" installed_locales)
string(TOLOWER ${SONGTOOLS_WINE_UTF8_LOCALE} wanted)
string(REPLACE "utf-8" "utf8" wanted ${wanted})
if(NOT installed_locales MATCHES "(^|\n)${wanted}(\n|$)")
  string(REGEX REPLACE "[.].*" "" source ${SONGTOOLS_WINE_UTF8_LOCALE})
  message(WARNING "Locale ${SONGTOOLS_WINE_UTF8_LOCALE} is missing, and with it the Windows "
                  "tests' Japanese file names: localedef -f UTF-8 -i ${source} "
                  "${SONGTOOLS_WINE_UTF8_LOCALE}")
endif()
# The tests make a Wine prefix of their own in the build tree, first of all.
set(wine_prefix ${CMAKE_BINARY_DIR}/wine)
set(wine ${ENV_PROGRAM} WINEPREFIX=${wine_prefix} WINEDEBUG=-all
    LC_ALL=${SONGTOOLS_WINE_UTF8_LOCALE} ${SONGTOOLS_WINE})
set(CMAKE_CROSSCOMPILING_EMULATOR ${ENV_PROGRAM} WINEPREFIX=${wine_prefix} WINEDEBUG=-all
    LC_ALL=${SONGTOOLS_WINE_UTF8_LOCALE} sh ${CMAKE_CURRENT_SOURCE_DIR}/wine-console.sh
    ${SONGTOOLS_WINE})

# The few POSIX calls the shared tests make, over the C run-time; its calls take 32-bit
# counts and offsets where POSIX has size_t and off_t, which the tests pass.
add_library(posix_shim win32/posix.cc)
target_include_directories(posix_shim PUBLIC win32)
target_compile_options(posix_shim INTERFACE -include ${CMAKE_CURRENT_SOURCE_DIR}/win32/posix.h
                                            -Wno-conversion -Wno-sign-conversion)

add_library(testsupport scratch.cc scratch_win32.cc)
target_link_libraries(testsupport PUBLIC songbuilder GTest::gtest)

# The programs as a user names them, without ".exe": Windows finds them so, and they
# show that name as the one they were called by.
set(programs
  MARVOLN_PATH="$<TARGET_FILE_DIR:marvoln>/$<TARGET_FILE_BASE_NAME:marvoln>"
  QUILDEX_PATH="$<TARGET_FILE_DIR:quildex>/$<TARGET_FILE_BASE_NAME:quildex>"
  SONGINFO_PATH="$<TARGET_FILE_DIR:songinfo>/$<TARGET_FILE_BASE_NAME:songinfo>"
  PROJECT_VERSION_TEXT="${PROJECT_VERSION}")

add_executable(unit_test layout_test.cc names_test.cc codec_test.cc walk_test.cc rewrite_test.cc
                         examine_test.cc blockio_test.cc replace_test.cc)
target_link_libraries(unit_test PRIVATE saverlib loaderlib songinfolib songbuilder posix_shim
                                        GTest::gtest_main)

foreach(name saver_test loader_test songinfo_test)
  add_executable(${name} ${name}.cc)
  target_link_libraries(${name} PRIVATE testsupport posix_shim GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${programs})
  add_dependencies(${name} marvoln quildex songinfo)
endforeach()

add_executable(windows_test windows_test.cc)
target_link_libraries(windows_test PRIVATE testsupport posix_shim GTest::gtest_main)
target_compile_definitions(windows_test PRIVATE ${programs})
add_dependencies(windows_test marvoln quildex songinfo)

# What needs Linux, by test program.
set(unit_test_linux_only
  NamesTest.TodaysNamesComeFirstAndTheOldRuleLast  # the eight bytes of UTF-8 (windows_test: CP932)
)
set(saver_test_linux_only
  SaverTest.FailedWriteKeepsThePreviousTrackFile  # a file size limit (windows_test: a file in use)
  SaverTest.ReplacedTrackFileKeepsItsModeAndNewOneFollowsUmask  # POSIX modes
  SaverTest.TodaysNamesFindTheirSongs  # a name of Shift_JIS bytes (windows_test: Unicode names)
  SaverTest.FileNamesReachNoTerminalAsControls  # control characters in file names
)
set(loader_test_linux_only
  LoaderTest.SongElsewhereKeepsItsModeAndItsTemporaryBesideIt  # POSIX modes
  LoaderTest.FailedWriteLeavesSongAndBackupAsTheyWere  # a file size limit (windows_test)
  LoaderTest.WithoutHardLinksTheBackupIsACopy  # strace
)
set(songinfo_test_linux_only
  SonginfoTest.TsvRowsParseBackToTheBlocks  # a tab in a file name
  SonginfoTest.OutputThatCannotBeWrittenIsAFailure  # /dev/full
  SonginfoTest.ReadsOnlyTheHeaders  # strace
)
set(windows_test_linux_only)

if(SONGTOOLS_WINE AND SCRIPT_PROGRAM)
  add_test(NAME wine_prefix COMMAND ${wine} wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
  foreach(name unit_test saver_test loader_test songinfo_test windows_test)
    list(JOIN ${name}_linux_only ":" excluded)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=*-${excluded})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endforeach()
  # FAT, without hard links, where Linux lets it be mounted through FUSE.
  add_test(NAME windows_fat
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows-fat.sh ${CMAKE_CURRENT_BINARY_DIR}/fat
            $<TARGET_FILE:mksong> $<TARGET_FILE:quildex> $<TARGET_FILE:marvoln> ${wine})
  set_tests_properties(windows_fat PROPERTIES FIXTURES_REQUIRED wine_prefix SKIP_RETURN_CODE 77)
  # Wine's console cannot send a control event, but turns a terminal's SIGINT into one.
  add_test(NAME windows_ctrl_c
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows-ctrl-c.sh ${CMAKE_CURRENT_BINARY_DIR}/ctrl-c
            $<TARGET_FILE:mksong> $<TARGET_FILE:quildex> $<TARGET_FILE:marvoln> ${wine})
  set_tests_properties(windows_ctrl_c PROPERTIES FIXTURES_REQUIRED wine_prefix)
endif()
