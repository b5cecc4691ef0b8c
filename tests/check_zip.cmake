# Makes the Windows zip with cpack and checks that it holds the DLL, the
# header, the module-definition file and the README:
#   cmake -DBUILD_DIR=... -DCPACK=cpack -P check_zip.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CPACK} -G ZIP WORKING_DIRECTORY ${BUILD_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
string(REGEX MATCH "package: ([^\n]+\\.zip) generated" _ "${out}")
set(zip "${CMAKE_MATCH_1}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
message(STATUS "${zip}:\n${listing}")
foreach(member bin/QTV.dll include/qtv.h lib/qtv.def README.md)
    if(NOT listing MATCHES "/${member}\n")
        message(FATAL_ERROR "${zip} lacks ${member}")
    endif()
endforeach()
