# The libraries of src/, lowest first. Each links only libraries listed before it; the model
# libraries never link Qt Widgets or Qt Gui: only the views libraries, listed after them, draw.
# A folder of src/ is one floor: it holds at most one model library and the one views library
# drawn over it, and no two folders include each other. A file includes only headers of its own
# library or of a library it links.
# Configuring checks these rules, and that every library of src/ has its place here, and stops
# with the list of what breaks them.
set(VELMORA_MODEL_LAYERS
    # foundations
    velmora_core
    velmora_platform
    # the two services' records and clients
    velmora_guest_api
    velmora_account_client
    velmora_status # a screen's passing status, set by the screens' models
    # models and services
    velmora_storage
    velmora_hosting
    velmora_templates
    velmora_runners
    velmora_library # the app library's rules, the ratings and the install's retried steps
    velmora_console
    velmora_assist
    velmora_backups # the encrypted cloud backup of the fleet blueprint and the backup identity
    velmora_account_model
    velmora_integrations # the MCP script's setup and the design tool's install
    # the screens' models
    velmora_wizard
    velmora_account_ui
    velmora_runner_detail
    velmora_compose_source # the compose panel, Git source and source-folder sync of the editor
    velmora_storage_ui # the move of the Runner store and its archived copies
    # the application shell's own models
    velmora_app_core
)
set(VELMORA_VIEW_LAYERS
    velmora_widgets # the widget kit every screen draws with
    velmora_templates_views # template logos and the logo tile
    velmora_library_views # the app library browser, its sheet and the template detail page
    velmora_hosting_views
    velmora_runners_views
    velmora_storage_ui_views # the storage card, its capacity bars and protection badge
    velmora_account_ui_views
    velmora_runner_detail_views
    velmora_compose_source_views # offers its panels to the configuration editor
    velmora_console_views
    velmora_assist_views
    velmora_wizard_views
    velmora_integrations_views
    velmora_backups_views # the restore sheet
    velmora_app # the application shell, which composes everything
)

# The libraries <target> names in its own link lists (not those they link in turn).
function(_velmora_direct_links target out)
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(result "")
    foreach(entry IN LISTS links interface_links)
        _velmora_link_target("${entry}" dep)
        if(dep)
            list(APPEND result ${dep})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The libraries of src/ (not the object libraries qt_add_resources makes: they link nothing
# of ours).
function(_velmora_src_libraries out)
    _velmora_targets_below(${PROJECT_SOURCE_DIR} targets)
    set(src_dir ${PROJECT_SOURCE_DIR}/src)
    set(result "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(source_dir ${target} SOURCE_DIR)
        cmake_path(IS_PREFIX src_dir "${source_dir}" in_src)
        if(in_src AND type MATCHES "^(STATIC|SHARED|OBJECT|MODULE)_LIBRARY$"
           AND NOT target MATCHES "_resources_[0-9]+$")
            list(APPEND result ${target})
        endif()
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The folder of src/ that holds <target>'s sources ("app" for src/app/views).
function(_velmora_src_folder target out)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(RELATIVE_PATH source_dir BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src
        OUTPUT_VARIABLE relative)
    string(REGEX REPLACE "/.*" "" folder "${relative}")
    set(${out} ${folder} PARENT_SCOPE)
endfunction()

# The absolute paths of <target>'s own source files and headers.
function(_velmora_own_files target out)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(result "")
    foreach(file IN LISTS sources)
        if(file MATCHES "^\\$<" OR NOT file MATCHES "\\.(h|cpp)$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${source_dir} NORMALIZE)
        list(APPEND result ${file})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Faults of folders that hold more than one model library or more than one views library.
function(_velmora_check_folders libraries out)
    set(folders "")
    foreach(target IN LISTS libraries)
        _velmora_src_folder(${target} folder)
        if(target IN_LIST VELMORA_VIEW_LAYERS)
            set(kind views)
        else()
            set(kind model)
        endif()
        list(APPEND folders ${folder})
        list(APPEND _velmora_${kind}_of_${folder} ${target})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(faults "")
    foreach(folder IN LISTS folders)
        foreach(kind IN ITEMS model views)
            list(LENGTH _velmora_${kind}_of_${folder} count)
            if(count GREATER 1)
                list(JOIN _velmora_${kind}_of_${folder} ", " names)
                list(APPEND faults
                    "src/${folder} holds libraries of several floors (${kind}: ${names})")
            endif()
        endforeach()
    endforeach()
    set(${out} ${faults} PARENT_SCOPE)
endfunction()

# Whether <target> may include <wanted>'s headers: it links <wanted> itself, or a library it
# links passes <wanted> on publicly (not only for linking).
function(_velmora_headers_usable target wanted out)
    set(key _VELMORA_USABLE_${target}_${wanted})
    get_property(known GLOBAL PROPERTY ${key} SET)
    if(known)
        get_property(result GLOBAL PROPERTY ${key})
        set(${out} ${result} PARENT_SCOPE)
        return()
    endif()
    _velmora_direct_links(${target} pending)
    set(seen "")
    set(result FALSE)
    while(pending)
        list(POP_FRONT pending dep)
        if(dep IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${dep})
        if(dep STREQUAL wanted)
            set(result TRUE)
            break()
        endif()
        get_target_property(passed ${dep} INTERFACE_LINK_LIBRARIES)
        foreach(entry IN LISTS passed)
            if(NOT entry MATCHES "^\\$<LINK_ONLY:")
                _velmora_link_target("${entry}" next)
                if(next)
                    list(APPEND pending ${next})
                endif()
            endif()
        endforeach()
    endwhile()
    set_property(GLOBAL PROPERTY ${key} ${result})
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Faults of files that include a header of a library of src/ their own library does not link,
# and of two folders whose files include each other's headers.
# A header belongs to the library that lists it; one no library lists belongs to its folder's
# library (its views library for a header under views/) when the folder holds just one.
function(_velmora_check_includes libraries out)
    set(src_dir ${PROJECT_SOURCE_DIR}/src)
    set(from_folders "")
    foreach(target IN LISTS libraries)
        _velmora_own_files(${target} files)
        foreach(file IN LISTS files)
            string(MD5 key "${file}")
            set(_velmora_owner_${key} ${target})
        endforeach()
        _velmora_src_folder(${target} folder)
        if(target IN_LIST VELMORA_VIEW_LAYERS)
            list(APPEND _velmora_folder_views_${folder} ${target})
        else()
            list(APPEND _velmora_folder_model_${folder} ${target})
        endif()
    endforeach()
    set(faults "")
    foreach(target IN LISTS libraries)
        _velmora_own_files(${target} files)
        foreach(file IN LISTS files)
            if(NOT EXISTS ${file})
                continue()
            endif()
            file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
            cmake_path(GET file PARENT_PATH file_dir)
            foreach(line IN LISTS lines)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1"
                    included "${line}")
                set(header "")
                foreach(base IN ITEMS ${file_dir} ${src_dir})
                    cmake_path(ABSOLUTE_PATH included BASE_DIRECTORY ${base} NORMALIZE
                        OUTPUT_VARIABLE candidate)
                    if(EXISTS ${candidate})
                        set(header ${candidate})
                        break()
                    endif()
                endforeach()
                cmake_path(IS_PREFIX src_dir "${header}" in_src)
                if(NOT header OR NOT in_src)
                    continue()
                endif()
                string(MD5 key "${header}")
                set(owner "${_velmora_owner_${key}}")
                if(NOT owner)
                    cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${src_dir}
                        OUTPUT_VARIABLE relative)
                    string(REGEX REPLACE "/.*" "" folder "${relative}")
                    if(relative MATCHES "^[^/]+/views/")
                        set(candidates "${_velmora_folder_views_${folder}}")
                    else()
                        set(candidates "${_velmora_folder_model_${folder}}")
                    endif()
                    list(LENGTH candidates count)
                    if(count EQUAL 1)
                        set(owner ${candidates})
                    endif()
                endif()
                if(NOT owner OR owner STREQUAL target)
                    continue()
                endif()
                _velmora_src_folder(${target} from_folder)
                _velmora_src_folder(${owner} to_folder)
                if(NOT from_folder STREQUAL to_folder)
                    list(APPEND _velmora_includes_${from_folder} ${to_folder})
                    list(APPEND from_folders ${from_folder})
                endif()
                _velmora_headers_usable(${target} ${owner} usable)
                if(NOT usable)
                    cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${src_dir}
                        OUTPUT_VARIABLE shown)
                    list(APPEND faults
                        "${shown} (${target}) includes ${included} of ${owner}, which it does not link")
                endif()
            endforeach()
        endforeach()
    endforeach()
    # Two floors never stand on each other.
    list(REMOVE_DUPLICATES from_folders)
    foreach(folder IN LISTS from_folders)
        list(REMOVE_DUPLICATES _velmora_includes_${folder})
        foreach(other IN LISTS _velmora_includes_${folder})
            if(folder STRLESS other AND folder IN_LIST _velmora_includes_${other})
                list(APPEND faults "src/${folder} and src/${other} include each other")
            endif()
        endforeach()
    endforeach()
    set(${out} ${faults} PARENT_SCOPE)
endfunction()

function(velmora_check_layers)
    set(order ${VELMORA_MODEL_LAYERS} ${VELMORA_VIEW_LAYERS})
    _velmora_src_libraries(targets)
    set(faults "")
    foreach(target IN LISTS targets)
        list(FIND order ${target} rank)
        if(rank EQUAL -1)
            list(APPEND faults "${target} has no place in the layer order")
            continue()
        endif()
        _velmora_direct_links(${target} deps)
        foreach(dep IN LISTS deps)
            list(FIND order ${dep} dep_rank)
            if(dep_rank GREATER_EQUAL rank)
                list(APPEND faults "${target} links ${dep}, which is not below it")
            endif()
        endforeach()
        if(target IN_LIST VELMORA_MODEL_LAYERS)
            foreach(drawing IN ITEMS Qt6::Widgets Qt6::Gui)
                _velmora_reaches(${target} ${drawing} draws)
                if(draws)
                    list(APPEND faults "${target} is a model library but links ${drawing}")
                endif()
            endforeach()
        endif()
    endforeach()
    _velmora_check_folders("${targets}" folder_faults)
    _velmora_check_includes("${targets}" include_faults)
    list(APPEND faults ${folder_faults} ${include_faults})
    if(faults)
        list(JOIN faults "\n  " text)
        message(FATAL_ERROR "The libraries break the layer order of cmake/VelmoraLayers.cmake:\n"
                            "  ${text}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velmora_check_layers)
