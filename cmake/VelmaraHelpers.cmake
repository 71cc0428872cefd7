# Shared build helpers: warnings, sanitizers, Qt targets, the libraries (velmara_library), the test
# programs (add_unit_tests) and their support libraries (velmara_test_library).

function(velmara_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wformat=2 -Wimplicit-fallthrough
                                           -Wconversion -Wsign-conversion -Wold-style-cast
                                           -Woverloaded-virtual)
  if(VELMARA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 at -O3 reports impossible sizes inside the standard library's own inlined code: a
  # memcmp bound of 2^63 in std::vector's operator<=>, an overlapping memcpy in std::string's
  # operator+, a memcpy bound above 2^63 or a pointer overflow in std::string's copy (false
  # positives of its range analysis, fixed in GCC 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-stringop-overread -Wno-restrict
                                             -Wno-stringop-overflow -Wno-array-bounds)
  endif()
endfunction()

if(VELMARA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# velmara_qt_target(TARGET): moc and rcc for this target only.
function(velmara_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
endfunction()

# velmara_library(NAME SOURCES... [LIBS ...] [PRIVATE_LIBS ...] [QT]): a static library of one
# folder. LIBS are part of its interface; PRIVATE_LIBS only of its implementation (a library
# whose headers none of ours include). QT: moc and rcc.
function(velmara_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" ${ARG_INCLUDES})
  # Compiled as one unit (the sources included into one file), so that the headers they share,
  # Qt's above all, are parsed once per library: a file's own helpers must not reuse a name
  # another file of the library gives its own.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${VELMARA_UNITY_BUILD}
                                           UNITY_BUILD_BATCH_SIZE 0)
  if(ARG_QT)
    velmara_qt_target(${name})
  endif()
  velmara_warnings(${name})
endfunction()

# velmara_test_compile(TARGET QT): how test code is compiled, for the test programs and their
# support libraries alike: as one unit, reusing the headers tests/support precompiled once
# (GoogleTest's, and Qt's when QT is true), which are the bulk of every test's compile. The file
# AUTOMOC compiles on its own is empty (a test includes its own moc output; no support class needs
# moc) and needs no precompiled headers. Qt code of the tests waits with Qt Test (QTest::qWaitFor).
function(velmara_test_compile target qt)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VELMARA_UNITY_BUILD}
                                             UNITY_BUILD_BATCH_SIZE 0)
  if(qt)
    velmara_qt_target(${target})
    target_link_libraries(${target} PRIVATE Qt6::Test)
    target_precompile_headers(${target} REUSE_FROM velmara_qt_test_pch)
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
                                TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  else()
    target_precompile_headers(${target} REUSE_FROM velmara_test_pch)
  endif()
  velmara_warnings(${target})
endfunction()

# add_unit_tests(PROGRAM SOURCES x_test.cpp... [LIBS ...] [QT] [WEBENGINE] [QT_LIBS] [TIMEOUT s]):
# one GoogleTest program for test files of one folder, compiled as one unit so that what every
# test file includes (GoogleTest, Qt, the fixtures) is compiled once, not once per file. The files
# share one translation unit: a file's helpers must not reuse a name another file of the program
# gives its own. CTest names each test after its file, "city_database_test.CityDatabaseTest.X",
# so `ctest -R city_database_test` runs one file's tests; a test suite belongs to one file.
# QT gives the tests a QApplication (offscreen) and the recording message-box seam; WEBENGINE adds
# the settings Qt WebEngine needs to start under root and offline; QT_LIBS is for tests that link
# Qt but make their own application object (a program's start-up under test).
function(add_unit_tests program)
  if(NOT VELMARA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT;WEBENGINE;QT_LIBS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(qt OFF)
  if(ARG_QT OR ARG_WEBENGINE OR ARG_QT_LIBS)
    set(qt ON)
  endif()
  if(qt AND NOT VELMARA_WITH_QT)
    return()
  endif()
  add_executable(${program} ${ARG_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_LIBS})
  velmara_test_compile(${program} ${qt})
  set(env "")
  if(ARG_QT OR ARG_WEBENGINE)
    target_link_libraries(${program} PRIVATE velmara_test_qt_main)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${program} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock)
  if(ARG_WEBENGINE)
    target_link_libraries(${program} PRIVATE velmara_test_web)
    list(APPEND env "QTWEBENGINE_DISABLE_SANDBOX=1"
         "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --no-proxy-server")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Each file's tests are found by its suites: "Suite.*", and "*/Suite.*" for the instances of a
  # parameterised suite.
  set(suites_seen "")
  foreach(source IN LISTS ARG_SOURCES)
    file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/${source}" lines
         REGEX "^(TEST|TEST_F|TEST_P)\\([A-Za-z0-9_]+,")
    set(patterns "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^(TEST|TEST_F|TEST_P)\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
      if(NOT "${suite}.*" IN_LIST patterns)
        if(suite IN_LIST suites_seen)
          message(FATAL_ERROR "${program}: test suite ${suite} is in more than one file")
        endif()
        list(APPEND suites_seen ${suite})
        list(APPEND patterns "${suite}.*" "*/${suite}.*")
      endif()
    endforeach()
    if(NOT patterns)
      message(FATAL_ERROR "${program}: ${source} has no tests")
    endif()
    list(JOIN patterns ":" filter)
    get_filename_component(file_name "${source}" NAME_WE)
    gtest_discover_tests(${program}
      TEST_PREFIX "${file_name}."
      TEST_FILTER "${filter}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()

# velmara_test_library(NAME SOURCES... LIBS ... [QT]): a test support library (fixtures, fake
# servers), compiled as one unit with the tests' precompiled headers (made in tests/support).
function(velmara_test_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  velmara_test_compile(${name} ${ARG_QT})
endfunction()
