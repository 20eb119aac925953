# How the project compiles and links quickly: a fast linker, ccache, one precompiled header
# shared by every target, unity builds, and (with the tests) the project's code as one shared
# library that every test executable links instead of the static libraries.
#
# Nothing here asks anything of the folders' own CMakeLists.txt: the settings reach every
# target of the project at the end of the configure step (velmora_finish_build, deferred).

option(VELMORA_PCH "Precompile the common Qt and QCoro headers once for every target" ON)
option(VELMORA_UNITY "Compile each library in unity batches (fewer, larger compiler runs)" OFF)
set(VELMORA_UNITY_BATCH_SIZE 6 CACHE STRING "Source files per unity batch")

# A fast linker when one is installed: mold, else lld.
include(CheckLinkerFlag)
set(VELMORA_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: mold or lld when installed)")
if(NOT VELMORA_LINKER)
    foreach(linker mold lld)
        check_linker_flag(CXX -fuse-ld=${linker} VELMORA_HAVE_LINKER_${linker})
        if(VELMORA_HAVE_LINKER_${linker})
            set(VELMORA_LINKER ${linker})
            break()
        endif()
    endforeach()
endif()
if(VELMORA_LINKER)
    add_link_options(-fuse-ld=${VELMORA_LINKER})
endif()

# Repeated builds on one machine (several work trees, the plain and the sanitizer build) share
# compiled objects through ccache when it is installed. The precompiled header is created in the
# build, so ccache must not refuse files by their time stamps or the header's macros.
find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${VELMORA_CCACHE})
endif()

# Objects of the libraries also go into a shared library for the tests, so all code is
# position independent. The same flags on every target keep the precompiled header valid: GCC
# refuses it across -fPIC and -fPIE, and where a macro it saw differs (libsecret's compile flags
# bring -pthread, which defines _REENTRANT).
target_compile_options(velmora_config INTERFACE -fPIC -pthread)

# The precompiled headers: one for the product's targets, one for the test code (which is
# compiled with other flags, and GCC refuses a header across debug or optimisation levels).
if(VELMORA_PCH)
    file(WRITE ${CMAKE_BINARY_DIR}/velmora_pch.cpp "// Builds the precompiled header.\n")
    foreach(pch velmora_pch velmora_test_pch)
        add_library(${pch} OBJECT ${CMAKE_BINARY_DIR}/velmora_pch.cpp)
        # GCC uses the header only where every macro defined when it was made is defined the
        # same way: so the modules' include folders, without their QT_<MODULE>_LIB macros.
        target_link_libraries(${pch} PRIVATE velmora_config Qt6::Core)
        foreach(module Qt6::Gui Qt6::Widgets Qt6::Network QCoro6::Core QCoro6::Network)
            target_include_directories(${pch} SYSTEM PRIVATE
                $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
        endforeach()
        target_precompile_headers(${pch} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VelmoraPrecompiled.h)
    endforeach()
    # ccache can reuse objects built with a precompiled header only when the preprocessed
    # output names the header.
    if(VELMORA_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(velmora_config INTERFACE -fpch-preprocess)
    elseif(VELMORA_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # and clang's header must not carry the time it was made.
        target_compile_options(velmora_config INTERFACE -Xclang -fno-pch-timestamp)
    endif()
    # Compiled as the test code is (VELMORA_TEST_CODE: see velmora_config).
    set_property(TARGET velmora_test_pch PROPERTY VELMORA_TEST_CODE ON)
endif()

# All targets defined in <dir> and its subdirectories.
function(_velmora_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _velmora_targets_below(${sub} sub_targets)
        list(APPEND targets ${sub_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The target an entry of a link list names, without $<LINK_ONLY:...> and aliases; empty when
# it names none.
function(_velmora_link_target entry out)
    set(name "${entry}")
    if(name MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(name "${CMAKE_MATCH_1}")
    endif()
    if(NOT TARGET "${name}")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    get_target_property(aliased "${name}" ALIASED_TARGET)
    if(aliased)
        set(name ${aliased})
    endif()
    set(${out} ${name} PARENT_SCOPE)
endfunction()

# Whether <target> links <wanted>, directly or through the libraries it links.
function(_velmora_reaches target wanted out)
    set(key _VELMORA_REACHES_${target}_${wanted})
    get_property(known GLOBAL PROPERTY ${key} SET)
    if(known)
        get_property(result GLOBAL PROPERTY ${key})
        set(${out} ${result} PARENT_SCOPE)
        return()
    endif()
    set_property(GLOBAL PROPERTY ${key} FALSE)
    set(result FALSE)
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(entry IN LISTS links interface_links)
        _velmora_link_target("${entry}" dep)
        if(dep STREQUAL wanted)
            set(result TRUE)
            break()
        elseif(dep)
            _velmora_reaches(${dep} ${wanted} dep_reaches)
            if(dep_reaches)
                set(result TRUE)
                break()
            endif()
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY ${key} ${result})
    set(${out} ${result} PARENT_SCOPE)
endfunction()

function(velmora_finish_build)
    _velmora_targets_below(${PROJECT_SOURCE_DIR} targets)
    set(test_dir ${PROJECT_SOURCE_DIR}/tests)
    get_property(tests GLOBAL PROPERTY VELMORA_TEST_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
           OR target MATCHES "^velmora(_test)?_pch$")
            continue()
        endif()
        get_target_property(source_dir ${target} SOURCE_DIR)
        cmake_path(IS_PREFIX test_dir "${source_dir}" in_tests)
        _velmora_reaches(${target} velmora_config uses_config)
        if(NOT uses_config)
            continue()
        endif()
        if(in_tests)
            set_property(TARGET ${target} PROPERTY VELMORA_TEST_CODE ON)
        endif()
        # The precompiled header assumes the macros every Qt Core user has.
        _velmora_reaches(${target} Qt6::Core uses_qt)
        get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
        get_target_property(reused_pch ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        get_target_property(no_pch ${target} DISABLE_PRECOMPILE_HEADERS)
        if(VELMORA_PCH AND uses_qt AND NOT own_pch AND NOT reused_pch AND NOT no_pch)
            if(in_tests)
                target_precompile_headers(${target} REUSE_FROM velmora_test_pch)
            else()
                target_precompile_headers(${target} REUSE_FROM velmora_pch)
            endif()
            # A test includes its own moc output, which leaves the generated file that gathers
            # the others empty: loading the header for it would take longer than compiling it.
            if(target IN_LIST tests)
                get_target_property(binary_dir ${target} BINARY_DIR)
                set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endif()
        if(VELMORA_UNITY AND type STREQUAL "STATIC_LIBRARY")
            set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
            # GCC takes each file of a batch for a header and warns when a coroutine's frame
            # holds a type of that file's anonymous namespace.
            if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
                target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
            endif()
        endif()
    endforeach()
    if(COMMAND velmora_finish_tests)
        velmora_finish_tests("${targets}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velmora_finish_build)
