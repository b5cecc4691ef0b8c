# Runs the tool (under an emulator for a cross build) on the sample and
# compares its CSV with the committed result:
#   cmake -DEMULATOR=wine -DTOOL=qtv.exe -DINPUT=... -DEXPECTED=... -DWORK_DIR=... -P check_tool_sample.cmake

cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EMULATOR} ${TOOL} --output sample.csv ${INPUT}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed (${status}): ${err}")
endif()
file(READ ${WORK_DIR}/sample.csv actual)
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${TOOL} on ${INPUT} differs from ${EXPECTED}")
endif()
message(STATUS "${TOOL}: same CSV as ${EXPECTED}")
