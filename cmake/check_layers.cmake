# The layering of the source folders: a folder's files may include only its own headers and those
# of the folders it declares as dependencies (directly or through them). Every folder shares one
# include root, so the compiler cannot stop an include that points upward or sideways; this check
# does, by reading the `#include "folder/..."` lines of each file.
#
# Two ways to use it:
#   include(cmake/check_layers.cmake) and call quillmere_check_layer(<root> <folder> <allowed>
#       <folders>), as the main CMakeLists.txt does for each folder library it defines;
#   cmake -DQUILLMERE_SOURCE_ROOT=<dir> -DQUILLMERE_LAYERS_FILE=<file> -P cmake/check_layers.cmake
#       checks every folder the layers file names (it sets QUILLMERE_LAYER_FOLDERS and, for each
#       folder f, QUILLMERE_LAYER_ALLOWED_<f>; the build writes one as <build>/layers.cmake).
# Either stops with FATAL_ERROR naming each offending file, its line and the folders it may use.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

# Checks the .h and .cpp files under <root>/<folder>: an include of a folder in <folders> must name
# <folder> itself or one of <allowed>.
function(quillmere_check_layer root folder allowed folders)
    file(GLOB_RECURSE files "${root}/${folder}/*.h" "${root}/${folder}/*.cpp")
    list(SORT files)
    set(problems "")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" included "${line}")
            if(included IN_LIST folders AND NOT included STREQUAL folder
               AND NOT included IN_LIST allowed)
                file(RELATIVE_PATH shown "${root}" "${file}")
                string(STRIP "${line}" line)
                list(JOIN allowed ", " allowed_text)
                if(allowed_text STREQUAL "")
                    set(allowed_text "none")
                endif()
                string(APPEND problems "\n  ${shown}: ${line}\n"
                    "    ${folder}/ may include only ${folder}/ and: ${allowed_text}")
            endif()
        endforeach()
    endforeach()
    if(problems)
        message(FATAL_ERROR "Include outside the layers below the folder:${problems}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT QUILLMERE_SOURCE_ROOT OR NOT QUILLMERE_LAYERS_FILE)
        message(FATAL_ERROR "usage: cmake -DQUILLMERE_SOURCE_ROOT=<dir> "
            "-DQUILLMERE_LAYERS_FILE=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    include("${QUILLMERE_LAYERS_FILE}")
    foreach(folder IN LISTS QUILLMERE_LAYER_FOLDERS)
        quillmere_check_layer("${QUILLMERE_SOURCE_ROOT}" ${folder}
            "${QUILLMERE_LAYER_ALLOWED_${folder}}" "${QUILLMERE_LAYER_FOLDERS}")
    endforeach()
endif()
