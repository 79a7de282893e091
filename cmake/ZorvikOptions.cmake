# One INTERFACE target that every target of the project links: language level, warnings, Qt safety macros.
add_library(zorvik_options INTERFACE)
target_compile_features(zorvik_options INTERFACE cxx_std_20)
target_compile_options(zorvik_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wold-style-cast>)
target_compile_definitions(zorvik_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_NO_KEYWORDS)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Puts an executable or shared library of the application into its place below build/app/.
function(zorvik_place_in_app target subdir)
    set(dir ${ZORVIK_APP_OUTPUT})
    if(subdir)
        set(dir ${ZORVIK_APP_OUTPUT}/${subdir})
    endif()
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${dir}
        LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()
