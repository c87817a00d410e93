include(${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set(QUILLMERE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# quillmere_folder(<name> [DEPENDS <folders>...] [PROGRAMS_USE <folders>...] [QT <Qt components>...])
#
# One library per folder of src/: quillmere_<name>, STATIC from the folder's .cpp files (headers
# too, so that moc sees every QObject), or INTERFACE when the folder holds headers only. It links
# the libraries of the folders it depends on and the Qt modules it needs, and its files may include
# only the headers of those folders and of the folders below them (checked here, at configure
# time, by quillmere_check_folders). A folder can only depend on folders declared before it, so
# the folders form layers and no cycle between them can exist. PROGRAMS_USE names folders that the
# folder's executables (its *main.cpp files, left out of the library) link themselves: their
# headers may be included, and the library does not link them.
set(QUILLMERE_LAYER_FOLDERS "")
set(QUILLMERE_LAYERS_TEXT "")
macro(quillmere_folder name)
    cmake_parse_arguments(folder "" "" "DEPENDS;PROGRAMS_USE;QT" ${ARGN})
    set(folder_allowed "")
    foreach(dependency IN LISTS folder_DEPENDS folder_PROGRAMS_USE)
        if(NOT dependency IN_LIST QUILLMERE_LAYER_FOLDERS)
            message(FATAL_ERROR "${name}/ depends on ${dependency}/, which is not declared before it")
        endif()
        list(APPEND folder_allowed ${dependency} ${QUILLMERE_LAYER_ALLOWED_${dependency}})
    endforeach()
    list(REMOVE_DUPLICATES folder_allowed)
    list(SORT folder_allowed)
    set(QUILLMERE_LAYER_ALLOWED_${name} ${folder_allowed})
    list(APPEND QUILLMERE_LAYER_FOLDERS ${name})
    string(APPEND QUILLMERE_LAYERS_TEXT "set(QUILLMERE_LAYER_ALLOWED_${name} \"${folder_allowed}\")\n")

    file(GLOB folder_sources CONFIGURE_DEPENDS src/${name}/*.cpp)
    file(GLOB folder_headers CONFIGURE_DEPENDS src/${name}/*.h)
    list(FILTER folder_sources EXCLUDE REGEX "main\\.cpp$")  # executables' own sources
    list(TRANSFORM folder_QT PREPEND Qt6:: OUTPUT_VARIABLE folder_qt_targets)
    list(TRANSFORM folder_DEPENDS PREPEND quillmere_ OUTPUT_VARIABLE folder_targets)
    if(folder_sources)
        add_library(quillmere_${name} STATIC ${folder_sources} ${folder_headers})
        target_include_directories(quillmere_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(quillmere_${name} PUBLIC ${folder_targets} ${folder_qt_targets})
    else()
        add_library(quillmere_${name} INTERFACE ${folder_headers})
        target_include_directories(quillmere_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(quillmere_${name} INTERFACE ${folder_targets} ${folder_qt_targets})
    endif()
endmacro()

# Once every folder is declared: checks each folder's includes against the folders below it, and
# writes <build>/layers.cmake for `cmake -P cmake/check_layers.cmake`. The target
# quillmere_layers checks again at build time whenever a folder's file changes.
macro(quillmere_check_folders)
    set(layers_file ${CMAKE_CURRENT_BINARY_DIR}/layers.cmake)
    file(WRITE ${layers_file} "set(QUILLMERE_LAYER_FOLDERS \"${QUILLMERE_LAYER_FOLDERS}\")\n"
        "${QUILLMERE_LAYERS_TEXT}")
    set(layers_sources "")
    foreach(folder IN LISTS QUILLMERE_LAYER_FOLDERS)
        quillmere_check_layer(${CMAKE_CURRENT_SOURCE_DIR}/src ${folder}
            "${QUILLMERE_LAYER_ALLOWED_${folder}}" "${QUILLMERE_LAYER_FOLDERS}")
        file(GLOB_RECURSE folder_files CONFIGURE_DEPENDS src/${folder}/*.h src/${folder}/*.cpp)
        list(APPEND layers_sources ${folder_files})
    endforeach()
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/layers.stamp
        COMMAND ${CMAKE_COMMAND} -DQUILLMERE_SOURCE_ROOT=${CMAKE_CURRENT_SOURCE_DIR}/src
            -DQUILLMERE_LAYERS_FILE=${layers_file} -P ${QUILLMERE_CMAKE_DIR}/check_layers.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/layers.stamp
        DEPENDS ${layers_sources} ${layers_file} ${QUILLMERE_CMAKE_DIR}/check_layers.cmake
        COMMENT "Checking the includes between the source folders")
    add_custom_target(quillmere_layers ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/layers.stamp)
endmacro()
