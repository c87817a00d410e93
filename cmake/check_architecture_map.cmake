# ARCHITECTURE.md is a map of src/: it must name every folder and file there, and nothing that is
# not there. Its folder table is the one headed "| Folder | What lives there | Builds on |", and
# each row starts with a folder in backticks (`bridge/`). The rules:
#
#   (a) every folder of src/ has a row, and every row names a folder of src/ (a file right under
#       src/, outside the folders, is refused too);
#   (b) every file under src/<folder>/ is named in backticks in that folder's row: by its stem
#       (`bridge` for bridge.h and bridge.cpp) or its file name (`data_blocks.h`, `main.cpp`), with
#       its subfolder in front when it lies in one (`tools/draw_link_pointer.cpp`); a file other
#       than .h, .cpp or .qrc (a picture) may be named by its subfolder instead (`images/`);
#   (c) every name in backticks in a row's middle column that reads as a file or folder (lower-case
#       letters, digits and underscores only, perhaps with subfolders in front and .h, .cpp, .qrc
#       or .svg behind, or ending in a slash) is one in that folder: `foo` a file foo.<extension>,
#       `foo.h` that file, `images/` that folder. A plain word such as `maker` counts, so a row
#       names a program, say, without backticks; `QtSerialPort`, `--status` or `quillmere.serial`
#       do not read as files. Every name in backticks in a row's last column is a folder of src/.
#       And every path under src/ anywhere in the map, in backticks or not, exists: as a file, a
#       folder, or a stem (src/host/journal for journal.h and journal.cpp).
#
#   cmake -DQUILLMERE_SOURCE_ROOT=<dir> -P cmake/check_architecture_map.cmake
#
# <dir> holds src/ and ARCHITECTURE.md (the project's root, or a copy). Stops with FATAL_ERROR
# naming each problem and what to add to the map or remove from it.

cmake_minimum_required(VERSION 3.25)

if(NOT QUILLMERE_SOURCE_ROOT)
    message(FATAL_ERROR "usage: cmake -DQUILLMERE_SOURCE_ROOT=<dir> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
set(root "${QUILLMERE_SOURCE_ROOT}")

# The names a text puts in backticks, without them.
function(backticked text out)
    string(REGEX MATCHALL "`[^`]*`" names "${text}")
    list(TRANSFORM names REPLACE "^`(.*)`$" "\\1")
    set(${out} "${names}" PARENT_SCOPE)
endfunction()
set(map "${root}/ARCHITECTURE.md")
if(NOT EXISTS "${map}" OR NOT IS_DIRECTORY "${root}/src")
    message(FATAL_ERROR "${root} holds no ARCHITECTURE.md or no src/")
endif()

# The map as lines. What would upset CMake's lists is taken out first: semicolons (the list
# separator), square brackets (which keep a separator inside them) and backslashes (which escape
# one); none of them is part of a name the rules look at.
file(READ "${map}" text)
string(REPLACE ";" "," text "${text}")
string(REPLACE "[" "(" text "${text}")
string(REPLACE "]" ")" text "${text}")
string(REPLACE "\\" "/" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(name_pattern "[a-z0-9_]+(/[a-z0-9_]+)*")
set(file_pattern "^${name_pattern}(\\.(h|cpp|qrc|svg))?$")
set(folder_pattern "^${name_pattern}/$")

# The folder table's rows: for each folder named, its middle column (row_<folder>) and its last
# (builds_<folder>).
set(in_table FALSE)
set(rows "")
set(problems "")
foreach(line IN LISTS lines)
    if(line MATCHES "^\\|[ \t]*Folder[ \t]*\\|[ \t]*What lives there[ \t]*\\|[ \t]*Builds on[ \t]*\\|")
        set(in_table TRUE)
        continue()
    endif()
    if(NOT in_table)
        continue()
    endif()
    if(NOT line MATCHES "^\\|")
        if(rows)
            break()  # the end of the table
        endif()
        continue()
    endif()
    if(line MATCHES "^\\|[- \t|:]*$")
        continue()  # the line under the header
    endif()
    if(line MATCHES "^\\|[ \t]*`([a-z0-9_]+)/`[ \t]*\\|([^|]*)\\|([^|]*)\\|[ \t]*$")
        set(folder "${CMAKE_MATCH_1}")
        if(folder IN_LIST rows)
            string(APPEND problems "\n  the folder table has two rows for `${folder}/`: "
                "remove one")
        endif()
        list(APPEND rows "${folder}")
        set(row_${folder} "${CMAKE_MATCH_2}")
        set(builds_${folder} "${CMAKE_MATCH_3}")
    else()
        string(SUBSTRING "${line}" 0 60 start)
        string(APPEND problems "\n  a row of the folder table is not \"| `folder/` | what | builds on |\": "
            "${start}...")
    endif()
endforeach()
if(NOT in_table)
    message(FATAL_ERROR "ARCHITECTURE.md has no folder table "
        "(\"| Folder | What lives there | Builds on |\")")
endif()

# The folders of src/.
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${root}/src" "${root}/src/*")
list(SORT entries)
set(folders "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${root}/src/${entry}")
        list(APPEND folders "${entry}")
    else()
        string(APPEND problems "\n  src/${entry} lies outside the folders: move it into one")
    endif()
endforeach()

# (a) A row for every folder, a folder for every row.
foreach(folder IN LISTS folders)
    if(NOT folder IN_LIST rows)
        string(APPEND problems "\n  src/${folder}/ has no row in the folder table: "
            "add a row for `${folder}/` naming its files")
    endif()
endforeach()
foreach(folder IN LISTS rows)
    if(NOT folder IN_LIST folders)
        string(APPEND problems "\n  the row of `${folder}/` names no folder of src/: remove the row")
    endif()
endforeach()

foreach(folder IN LISTS folders)
    if(NOT folder IN_LIST rows)
        continue()
    endif()
    backticked("${row_${folder}}" quoted)

    # (b) Every file of the folder named in its row. The files of one stem are told together.
    file(GLOB_RECURSE files RELATIVE "${root}/src/${folder}" "${root}/src/${folder}/*")
    list(SORT files)
    set(missing_stems "")
    foreach(file IN LISTS files)
        string(REGEX REPLACE "([^/])\\.[^./]*$" "\\1" stem "${file}")
        if(file IN_LIST quoted OR stem IN_LIST quoted)
            continue()
        endif()
        set(way "`${stem}`")
        if(NOT file MATCHES "\\.(h|cpp|qrc)$" AND file MATCHES "/")
            # A picture or the like: a folder it lies in may stand for it.
            set(covered FALSE)
            string(REGEX REPLACE "/[^/]*$" "/" subfolder "${file}")
            while(subfolder)
                if(subfolder IN_LIST quoted)
                    set(covered TRUE)
                endif()
                string(REGEX REPLACE "[^/]*/$" "" subfolder "${subfolder}")
            endwhile()
            if(covered)
                continue()
            endif()
            string(REGEX REPLACE "/.*$" "/" top "${file}")
            set(way "`${top}` or `${stem}`")
        endif()
        get_filename_component(name "${file}" NAME)
        if(NOT stem IN_LIST missing_stems)
            list(APPEND missing_stems "${stem}")
            set(missing_names_${stem} "")
            set(missing_way_${stem} "${way}")
        endif()
        list(APPEND missing_names_${stem} "${name}")
    endforeach()
    foreach(stem IN LISTS missing_stems)
        # "src/f/a.cpp is", "src/f/a.cpp and a.h are", "src/f/a.cpp, a.h and a.qrc are"
        set(names ${missing_names_${stem}})
        list(POP_BACK names last)
        get_filename_component(subfolder "${folder}/${stem}" DIRECTORY)
        if(names)
            list(JOIN names ", " told)
            set(told "src/${subfolder}/${told} and ${last} are")
        else()
            set(told "src/${subfolder}/${last} is")
        endif()
        string(APPEND problems "\n  ${told} not in the map: "
            "add ${missing_way_${stem}} to the row of `${folder}/`")
    endforeach()

    # (c) Every name of a file or folder in the row exists in the folder.
    set(seen "")
    foreach(name IN LISTS quoted)
        if(name IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${name}")
        set(where "${root}/src/${folder}/${name}")
        if(name MATCHES "${folder_pattern}")
            if(NOT IS_DIRECTORY "${where}")
                string(APPEND problems "\n  `${name}` in the row of `${folder}/` names no folder "
                    "src/${folder}/${name}: remove it from the row")
            endif()
        elseif(name MATCHES "${file_pattern}")
            set(found FALSE)
            if(name MATCHES "\\.[a-z]+$")
                if(EXISTS "${where}" AND NOT IS_DIRECTORY "${where}")
                    set(found TRUE)
                endif()
            else()
                file(GLOB named LIST_DIRECTORIES false "${where}.*")
                foreach(candidate IN LISTS named)
                    get_filename_component(candidate_name "${candidate}" NAME)
                    get_filename_component(name_name "${name}" NAME)
                    string(REGEX REPLACE "\\.[^.]*$" "" candidate_stem "${candidate_name}")
                    if(candidate_stem STREQUAL name_name)
                        set(found TRUE)
                    endif()
                endforeach()
            endif()
            if(NOT found)
                string(APPEND problems "\n  `${name}` in the row of `${folder}/` names no file in "
                    "src/${folder}/: remove it from the row")
            endif()
        endif()
    endforeach()

    # (c) The folders it builds on are folders of src/.
    backticked("${builds_${folder}}" builds)
    foreach(name IN LISTS builds)
        string(REGEX REPLACE "/$" "" name "${name}")
        if(NOT name IN_LIST folders)
            string(APPEND problems "\n  `${name}`, which `${folder}/` builds on in the map, is no "
                "folder of src/: remove it from the row")
        endif()
    endforeach()
endforeach()

# (c) Every path under src/ in the map exists.
string(REGEX MATCHALL "(^|[^A-Za-z0-9_./-])src/[A-Za-z0-9_./-]*" paths "${text}")
list(TRANSFORM paths REPLACE "^[^s]" "")
list(TRANSFORM paths REPLACE "\\.+$" "")
list(REMOVE_DUPLICATES paths)
foreach(path IN LISTS paths)
    string(REGEX REPLACE "/$" "" bare "${path}")
    file(GLOB stems LIST_DIRECTORIES false "${root}/${bare}.*")
    if(NOT EXISTS "${root}/${bare}" AND NOT stems)
        string(APPEND problems "\n  ${path}, named in the map, does not exist: "
            "remove it or name the path that does")
    endif()
endforeach()

if(problems)
    message(FATAL_ERROR "ARCHITECTURE.md does not map src/ as it is:${problems}")
endif()
