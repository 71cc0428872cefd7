# Shared build helpers: warnings, sanitizers, Qt targets, precompiled headers and add_unit_test().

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

# The Qt headers every Qt target of ours includes, compiled once per target that uses them.
set(VELMARA_QT_PCH <QApplication> <QString> <QWidget> <QTimer> <QLabel> <QPushButton>)
set(VELMARA_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <functional>)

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
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  # The Qt libraries have too few sources each for precompiled headers to pay for themselves (a
  # Qt header set takes longer to precompile than it saves over one to nine files); the tests,
  # which share theirs, do use them.
  if(ARG_QT)
    velmara_qt_target(${name})
  endif()
  velmara_warnings(${name})
endfunction()

# add_unit_test(NAME SOURCES... [LIBS ...] [QT] [WEBENGINE] [QT_LIBS] [TIMEOUT s]):
# one GoogleTest executable, its tests discovered by CTest when the tests run.
# QT gives the test a QApplication (offscreen) and the recording message-box seam;
# WEBENGINE adds the settings Qt WebEngine needs to start under root and offline; QT_LIBS is for a
# test that links Qt but makes its own application object (a program's main() under test).
function(add_unit_test name)
  if(NOT VELMARA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT;WEBENGINE;QT_LIBS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if((ARG_QT OR ARG_WEBENGINE OR ARG_QT_LIBS) AND NOT VELMARA_WITH_QT)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  velmara_warnings(${name})
  # GoogleTest's headers (and Qt's) are the bulk of every test's compile: every test reuses the
  # headers tests/support precompiled once.
  if(ARG_QT OR ARG_WEBENGINE OR ARG_QT_LIBS)
    velmara_qt_target(${name})
    target_precompile_headers(${name} REUSE_FROM velmara_qt_test_pch)
    # A test's own moc output is included by its source file; what AUTOMOC compiles on its own is
    # empty and needs no precompiled headers.
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp"
                                TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  else()
    target_precompile_headers(${name} REUSE_FROM velmara_test_pch)
  endif()
  set(env "")
  if(ARG_QT OR ARG_WEBENGINE)
    target_link_libraries(${name} PRIVATE velmara_test_qt_main)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  if(ARG_WEBENGINE)
    target_link_libraries(${name} PRIVATE velmara_test_web)
    list(APPEND env "QTWEBENGINE_DISABLE_SANDBOX=1"
         "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --no-proxy-server")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # CTest names start with the test file's name: "city_database_test.CityDatabaseTest.FindsCity".
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
