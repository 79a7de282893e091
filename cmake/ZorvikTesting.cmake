# add_project_test(NAME name SOURCES ... LIBS ... LABELS unit|integration|gui [ENV k=v ...])
#
# Every test links the shared test support (zorvik_testsupport, tests/support). Tests labelled gui get a main()
# that creates a QApplication (tests/support/GuiTestMain.cpp).
# Builds one GoogleTest executable and registers it with CTest. Every test runs with the offscreen Qt
# platform, its own temporary folder (ZORVIK_TEST_TMP), a Firebird lock folder of its own and the
# location of the shared public test data (ZORVIK_SHARED_DATA).
set(ZORVIK_SHARED_DATA "${CMAKE_SOURCE_DIR}/../shared/data" CACHE PATH "Public test data (code-list samples)")

function(add_project_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    if("gui" IN_LIST T_LABELS)
        add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/GuiTestMain.cpp)
        target_link_libraries(${T_NAME} PRIVATE zorvik_options zorvik_testsupport ${T_LIBS} Qt6::Widgets
            GTest::gtest GTest::gmock)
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
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZORVIK_TEST_TMP=${tmp};FIREBIRD_LOCK=${tmp}/fblock;ZORVIK_SHARED_DATA=${ZORVIK_SHARED_DATA};ZORVIK_BUILD_APP=${ZORVIK_APP_OUTPUT};ZORVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
endfunction()
