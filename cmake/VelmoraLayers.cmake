# The libraries of src/, lowest first. Each links only libraries listed before it; the model
# libraries never link Qt Widgets or Qt Gui: only the views libraries, listed after them, draw.
# Configuring checks both rules, and that every library of src/ has its place here, and stops
# with the list of what breaks them.
set(VELMORA_MODEL_LAYERS
    # foundations
    velmora_core
    velmora_platform
    # the two services' records and clients, and the catalog's records they carry
    velmora_catalog_records
    velmora_guest_api
    velmora_account_client
    velmora_app_status # a screen's passing status, set by the screens' models
    # models and services
    velmora_storage
    velmora_hosting
    velmora_templates
    velmora_runners
    velmora_template_install
    velmora_library # the app library's rules, the ratings and the install's retried steps
    velmora_console
    velmora_assist
    velmora_account_model
    velmora_integrations # the MCP script's setup and the design tool's install
    # the screens' models
    velmora_wizard
    velmora_account_ui
    velmora_runner_detail
    velmora_compose_source # the compose panel, Git source and source-folder sync of the editor
    # the application shell's own models
    velmora_app_core
)
set(VELMORA_VIEW_LAYERS
    velmora_app_symbols
    velmora_template_logos # decodes logos into pictures for the catalog's views
    velmora_templates_views
    velmora_library_views # the app library browser, its sheet and the template detail page
    velmora_hosting_views
    velmora_runners_views
    velmora_account_ui_views
    velmora_compose_source_views
    velmora_runner_detail_views
    velmora_console_views
    velmora_assist_views
    velmora_wizard_views
    velmora_integrations_views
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

function(velmora_check_layers)
    set(order ${VELMORA_MODEL_LAYERS} ${VELMORA_VIEW_LAYERS})
    _velmora_targets_below(${PROJECT_SOURCE_DIR} targets)
    set(src_dir ${PROJECT_SOURCE_DIR}/src)
    set(faults "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(source_dir ${target} SOURCE_DIR)
        cmake_path(IS_PREFIX src_dir "${source_dir}" in_src)
        # (qt_add_resources makes object libraries of its own: they link nothing of ours.)
        if(NOT in_src OR NOT type MATCHES "^(STATIC|SHARED|OBJECT|MODULE)_LIBRARY$"
           OR target MATCHES "_resources_[0-9]+$")
            continue()
        endif()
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
    if(faults)
        list(JOIN faults "\n  " text)
        message(FATAL_ERROR "The libraries break the layer order of cmake/VelmoraLayers.cmake:\n"
                            "  ${text}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velmora_check_layers)
