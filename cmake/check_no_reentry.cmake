# Nothing re-enters the event loop. The program's own sources (src/) call no processEvents, which
# would run other handlers inside the one calling it; silence no object with blockSignals, which hides it from every receiver at once; and
# run no dialog or box with exec() or QMessageBox's static calls, which hold their caller in an
# event loop of their own. The programs' QCoreApplication::exec (and an `app.exec()`) is the one
# event loop. What must wait for pending events is a queued step, shutting down disconnects, and a
# box is shown and calls back with its answer.
#
#   cmake -DQUILLMERE_SOURCE_ROOT=<dir> -P cmake/check_no_reentry.cmake
#
# Stops with FATAL_ERROR naming each offending file and statement, and what to do instead.

cmake_minimum_required(VERSION 3.25)

if(NOT QUILLMERE_SOURCE_ROOT)
    message(FATAL_ERROR "usage: cmake -DQUILLMERE_SOURCE_ROOT=<dir> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

file(GLOB_RECURSE files "${QUILLMERE_SOURCE_ROOT}/src/*.h" "${QUILLMERE_SOURCE_ROOT}/src/*.cpp")
list(SORT files)

set(calls "processEvents|blockSignals|exec[ \t]*\\(|QMessageBox::")
set(problems "")
foreach(file IN LISTS files)
    # Lines that may hold a call; a list splits them further at each semicolon, into statements.
    file(STRINGS "${file}" statements REGEX "${calls}")
    foreach(statement IN LISTS statements)
        string(REGEX REPLACE "//.*$" "" code "${statement}")
        string(REGEX REPLACE "(^|[^A-Za-z0-9_])app\\.exec[ \t]*\\([ \t]*\\)" "\\1" code "${code}")
        set(why "")
        if(code MATCHES "processEvents")
            set(why "runs other handlers inside this one: take a queued step instead")
        elseif(code MATCHES "blockSignals")
            set(why "hides the object from every receiver: disconnect what must not hear it")
        elseif(code MATCHES "(\\.|->)[ \t]*exec[ \t]*\\("
               OR code MATCHES "QMessageBox::(about|aboutQt|critical|information|question|warning)[ \t]*\\(")
            set(why "runs an event loop of its own: show it, and take the answer from its signal")
        endif()
        if(why)
            file(RELATIVE_PATH shown "${QUILLMERE_SOURCE_ROOT}" "${file}")
            string(STRIP "${code}" code)
            string(APPEND problems "\n  ${shown}: ${code}\n    ${why}")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "Re-entry of the event loop:${problems}")
endif()
