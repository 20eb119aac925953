# velmora_add_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <seconds>] [LABELS <labels...>])
#
# Builds one QtTest executable and registers it with CTest. Every test runs through
# tests/support/run-isolated.sh, which gives it a fresh temporary HOME and XDG_* folders,
# the offscreen platform, C.UTF-8 and UTC, and removes the folders afterwards.
set(VELMORA_TEST_RUNNER ${CMAKE_SOURCE_DIR}/tests/support/run-isolated.sh)

function(velmora_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE velmora_config velmora_test_support Qt6::Test ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${VELMORA_TEST_RUNNER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()
