# Runs the call matrix under valgrind's memcheck: no invalid access, no
# leak, and exactly one heap block per call that computes a window (the
# allocation count with the calls less the count without them):
#   cmake -DVALGRIND=valgrind -DPROGRAM=qtv_valgrind_matrix -P check_valgrind.cmake

cmake_minimum_required(VERSION 3.25)

function(memcheck mode)
    execute_process(COMMAND ${VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
                            --errors-for-leak-kinds=definite,indirect ${PROGRAM} ${mode}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "memcheck ${mode}: status ${status}\n${err}")
    endif()
    string(REGEX MATCH "total heap usage: ([0-9,]+) allocs, ([0-9,]+) frees" _ "${err}")
    string(REPLACE "," "" allocs "${CMAKE_MATCH_1}")
    string(REPLACE "," "" frees "${CMAKE_MATCH_2}")
    if(NOT err MATCHES "ERROR SUMMARY: 0 errors")
        message(FATAL_ERROR "memcheck ${mode}:\n${err}")
    endif()
    string(STRIP "${out}" out)
    set(${mode}_allocs ${allocs} PARENT_SCOPE)
    set(${mode}_frees ${frees} PARENT_SCOPE)
    set(${mode}_output "${out}" PARENT_SCOPE)
    message(STATUS "memcheck ${mode}: ${allocs} allocations, ${frees} releases, no errors")
endfunction()

memcheck(calls)
memcheck(none)
memcheck(reload)
math(EXPR module_allocs "${calls_allocs} - ${none_allocs}")
math(EXPR module_frees "${calls_frees} - ${none_frees}")
message(STATUS "the module allocated ${module_allocs} blocks in ${calls_output} windowed calls")
if(NOT module_allocs EQUAL calls_output OR NOT module_frees EQUAL calls_output)
    message(FATAL_ERROR "expected ${calls_output} allocations and releases, got ${module_allocs} and ${module_frees}")
endif()
