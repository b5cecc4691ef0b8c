# Makes the zip with cpack and checks that it holds what a user of that
# target needs (MEMBERS, '|'-separated paths below the zip's top folder):
#   cmake -DBUILD_DIR=... -DCPACK=cpack "-DMEMBERS=bin/QTV.dll|include/qtv.h" -P check_zip.cmake

cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" MEMBERS "${MEMBERS}")
execute_process(COMMAND ${CPACK} -G ZIP WORKING_DIRECTORY ${BUILD_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
string(REGEX MATCH "package: ([^\n]+\\.zip) generated" _ "${out}")
set(zip "${CMAKE_MATCH_1}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
message(STATUS "${zip}:\n${listing}")
foreach(member IN LISTS MEMBERS)
    if(NOT listing MATCHES "/${member}\n")
        message(FATAL_ERROR "${zip} lacks ${member}")
    endif()
endforeach()
