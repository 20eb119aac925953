# velmora_add_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <seconds>] [LABELS <labels...>])
#
# Builds one QtTest executable and registers it with CTest. Every test runs through
# tests/support/run-isolated.sh, which gives it a fresh temporary HOME and XDG_* folders,
# the offscreen platform, C.UTF-8 and UTC, and removes the folders afterwards.
#
# With VELMORA_TEST_LIBRARY (the default) the project's static libraries named in LIBS (and
# those they link) are not linked into each test: every test links one shared library,
# velmora_shared, built from the objects of all the project's static libraries. The objects are
# compiled once either way; what is saved is a hundred static links of the same code. A test
# still compiles against what it names in LIBS: it gets the Qt modules and other outside
# libraries those targets carry, as before.
set(VELMORA_TEST_RUNNER ${CMAKE_SOURCE_DIR}/tests/support/run-isolated.sh)
option(VELMORA_TEST_LIBRARY "Link the tests against the project's code as one shared library" ON)

# A test does not relink when only velmora_shared changed: it resolves the library's symbols
# when it starts.
if(VELMORA_TEST_LIBRARY)
    set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
endif()

function(velmora_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE velmora_config velmora_test_support Qt6::Test ${ARG_LIBS})
    # The parts of the test support whose dependencies the test's libraries bring anyway.
    get_property(parts GLOBAL PROPERTY VELMORA_TEST_SUPPORT_PARTS)
    foreach(part IN LISTS parts)
        string(REPLACE "=" ";" part "${part}")
        list(GET part 0 needs)
        list(GET part 1 library)
        foreach(lib IN LISTS ARG_LIBS)
            set(reaches FALSE)
            _velmora_link_target("${lib}" lib_target)
            if(lib_target STREQUAL needs)
                set(reaches TRUE)
            elseif(lib_target)
                _velmora_reaches(${lib_target} ${needs} reaches)
            endif()
            if(reaches)
                target_link_libraries(${name} PRIVATE ${library})
                break()
            endif()
        endforeach()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VELMORA_TEST_TARGETS ${name})
    add_test(NAME ${name} COMMAND ${VELMORA_TEST_RUNNER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# What linking <entry> gives a test besides the code in velmora_shared: the outside libraries
# and interface targets reached through public links. Targets in velmora_shared met on the way
# are added to <visited>.
function(_velmora_test_links entry visited_var out)
    set(visited ${${visited_var}})
    get_property(shared GLOBAL PROPERTY VELMORA_SHARED_TARGETS)
    _velmora_link_target("${entry}" dep)
    set(result "")
    if(dep AND dep IN_LIST shared)
        if(NOT dep IN_LIST visited)
            list(APPEND visited ${dep})
            get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
            foreach(link IN LISTS links)
                # Private links of a static library are linked into velmora_shared, and so are
                # Qt's resource objects (a genex).
                if(link MATCHES "^\\$<")
                    continue()
                endif()
                _velmora_test_links("${link}" visited dep_links)
                list(APPEND result ${dep_links})
            endforeach()
        endif()
    else()
        set(result "${entry}")
    endif()
    set(${visited_var} ${visited} PARENT_SCOPE)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Called at the end of the configure step with every target of the project.
function(velmora_finish_tests targets)
    if(NOT VELMORA_TEST_LIBRARY)
        return()
    endif()
    # The project's static libraries, and the object libraries (Qt resources) they carry.
    set(libraries "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "STATIC_LIBRARY")
            list(APPEND libraries ${target})
        endif()
    endforeach()
    set(objects ${libraries})
    foreach(library IN LISTS libraries)
        get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links)
            _velmora_link_target("${link}" dep)
            if(dep)
                get_target_property(imported ${dep} IMPORTED)
                get_target_property(type ${dep} TYPE)
                if(NOT imported AND type STREQUAL "OBJECT_LIBRARY")
                    list(APPEND objects ${dep})
                endif()
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES objects)
    set_property(GLOBAL PROPERTY VELMORA_SHARED_TARGETS ${objects})

    add_library(velmora_shared SHARED)
    set_target_properties(velmora_shared PROPERTIES LINKER_LANGUAGE CXX AUTOMOC OFF
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    target_link_libraries(velmora_shared PRIVATE velmora_config)
    foreach(target IN LISTS objects)
        set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
        target_sources(velmora_shared PRIVATE $<TARGET_OBJECTS:${target}>)
        add_dependencies(velmora_shared ${target})
        # What the objects need from outside the project; the project's own libraries are in.
        get_target_property(links ${target} LINK_LIBRARIES)
        foreach(link IN LISTS links)
            _velmora_link_target("${link}" dep)
            if(dep IN_LIST objects OR (NOT dep AND link MATCHES "^\\$<"))
                continue()
            endif()
            target_link_libraries(velmora_shared PRIVATE ${link})
        endforeach()
        # What a target compiling against the library needs, besides the outside libraries.
        foreach(usage INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
            get_target_property(values ${target} INTERFACE_${usage})
            if(values)
                set_property(TARGET velmora_shared APPEND PROPERTY INTERFACE_${usage} ${values})
            endif()
        endforeach()
    endforeach()

    # Each test links velmora_shared in place of the project's static libraries it names.
    get_property(tests GLOBAL PROPERTY VELMORA_TEST_TARGETS)
    foreach(test IN LISTS tests)
        get_target_property(links ${test} LINK_LIBRARIES)
        set(visited "")
        set(new_links velmora_shared)
        foreach(link IN LISTS links)
            _velmora_test_links("${link}" visited link_result)
            list(APPEND new_links ${link_result})
        endforeach()
        list(REMOVE_DUPLICATES new_links)
        set_property(TARGET ${test} PROPERTY LINK_LIBRARIES ${new_links})
    endforeach()
endfunction()
