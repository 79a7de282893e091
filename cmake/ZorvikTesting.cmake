# add_project_test(NAME name SOURCES ... LIBS ... LABELS unit|integration|gui [ENV k=v ...])
#
# Every test links the shared test support (zorvik_testsupport, tests/support). Tests labelled gui get a main()
# that creates a QApplication (tests/support/GuiTestMain.cpp) and the helpers that wait for windows (GuiWait.h).
# Builds one GoogleTest executable and registers it with CTest. Every test runs with the offscreen Qt
# platform, the time zone Europe/Sofia (east of UTC and with summer time, so that a missing conversion between UTC
# and local time shows on any machine), its own temporary folder (ZORVIK_TEST_TMP), a Firebird lock folder of its own and the source tree
# (ZORVIK_SOURCE_DIR: the published code-list samples of tests/data/code-lists and the simulator are read from
# it, so a clone needs nothing outside itself).

function(add_project_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    if("gui" IN_LIST T_LABELS)
        add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/GuiTestMain.cpp)
        target_link_libraries(${T_NAME} PRIVATE zorvik_options zorvik_testsupport zorvik_testsupport_gui ${T_LIBS}
            Qt6::Widgets GTest::gtest GTest::gmock)
    else()
        add_executable(${T_NAME} ${T_SOURCES})
        target_link_libraries(${T_NAME} PRIVATE zorvik_options zorvik_testsupport ${T_LIBS}
            GTest::gtest GTest::gtest_main GTest::gmock)
    endif()
    # Test sources are tables of literal texts; the ban on implicit conversions from 8-bit text guards the
    # program's own code. (-U comes after the target's -D definitions on the compiler's command line.)
    target_compile_options(${T_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-UQT_NO_CAST_FROM_ASCII>)
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(tmp ${CMAKE_BINARY_DIR}/test-tmp/${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Europe/Sofia;ZORVIK_TEST_TMP=${tmp};FIREBIRD_LOCK=${tmp}/fblock;ZORVIK_BUILD_APP=${ZORVIK_APP_OUTPUT};ZORVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
endfunction()
