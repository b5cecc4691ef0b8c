# A user's own runtime flags in CMAKE_CXX_FLAGS (a sanitizer, coverage) make
# a module that links, without the project's QTV_SANITIZE switch: the module
# alone is configured and built from the source tree with each.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DCC=... -P check_user_flags.cmake
cmake_minimum_required(VERSION 3.25)

include(ProcessorCount)
ProcessorCount(jobs)
if(jobs EQUAL 0)
    set(jobs 2)
endif()
foreach(flags IN ITEMS "-fsanitize=address" "--coverage")
    string(MAKE_C_IDENTIFIER "${flags}" name)
    set(build "${WORK_DIR}/${name}")
    file(REMOVE_RECURSE "${build}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
            "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}"
            "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}" -DCMAKE_BUILD_TYPE=Release
            -DQTV_BUILD_TESTS=OFF -DQTV_BUILD_TOOLS=OFF -DQTV_BUILD_BENCHMARKS=OFF -DQTV_BUILD_EXAMPLES=OFF
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "configure with CMAKE_CXX_FLAGS=${flags} failed:\n${out}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target QTV --parallel ${jobs}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the module does not link with CMAKE_CXX_FLAGS=${flags}:\n${out}")
    endif()
    message(STATUS "CMAKE_CXX_FLAGS=${flags}: the module links")
    file(REMOVE_RECURSE "${build}")
endforeach()
