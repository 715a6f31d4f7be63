# Configures fresh build trees of the project with each choice of authority key
# and checks what configuring says. Run as:
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> [-DGENERATOR=<generator>]
#         -P authority_key_choice_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
find_program(OPENSSL openssl REQUIRED)

# A deployment authority's public key text, made by the openssl command line.
execute_process(COMMAND ${OPENSSL} genrsa -out "${WORK_DIR}/deployment.pem" 2048
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${OPENSSL} rsa -in "${WORK_DIR}/deployment.pem" -pubout -outform MSBLOB
                        -out "${WORK_DIR}/deployment.blob"
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${OPENSSL} base64 -in "${WORK_DIR}/deployment.blob"
                        -out "${WORK_DIR}/deployment.pub"
                COMMAND_ERROR_IS_FATAL ANY)
# The test authority's key under another name.
file(COPY_FILE "${SOURCE_DIR}/src/crypto/keys/test-authority.pub" "${WORK_DIR}/renamed.pub")

set(failures 0)
# configure(<name> <expected exit: 0 or 1> <text the output must hold> <cmake -D arguments...>)
function(configure name expected_exit expected_text)
  set(tree "${WORK_DIR}/${name}")
  set(generator)
  if(GENERATOR)
    set(generator -G "${GENERATOR}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${tree}" ${generator} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(ok TRUE)
  if(expected_exit EQUAL 0 AND NOT result EQUAL 0)
    set(ok FALSE)
  elseif(NOT expected_exit EQUAL 0 AND result EQUAL 0)
    set(ok FALSE)
  endif()
  # Configure wraps its messages; compare with the line breaks folded.
  string(REGEX REPLACE "[ \t\r\n]+" " " folded "${output}")
  string(FIND "${folded}" "${expected_text}" found)
  if(found EQUAL -1)
    set(ok FALSE)
  endif()
  if(NOT ok)
    message(SEND_ERROR "${name}: expected exit ${expected_exit} and \"${expected_text}\"; got ${result}:\n${output}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  else()
    message(STATUS "${name}: as expected")
  endif()
endfunction()

configure(neither 1
  "pass -DQUILLOMAR_AUTHORITY_KEY=<public key file> with the deployment authority's public key text, or -DQUILLOMAR_TEST_AUTHORITY=ON for a test build")
configure(test-key-renamed 1 "holds the test authority's key"
  "-DQUILLOMAR_AUTHORITY_KEY=${WORK_DIR}/renamed.pub")
configure(both 1 "Both QUILLOMAR_AUTHORITY_KEY"
  "-DQUILLOMAR_AUTHORITY_KEY=${WORK_DIR}/deployment.pub" -DQUILLOMAR_TEST_AUTHORITY=ON)
configure(private-key 1 "is not the key text of a public key"
  "-DQUILLOMAR_AUTHORITY_KEY=${SOURCE_DIR}/src/crypto/keys/test-authority.key")
configure(missing-file 1 "QUILLOMAR_AUTHORITY_KEY: no file"
  "-DQUILLOMAR_AUTHORITY_KEY=${WORK_DIR}/missing.pub")
configure(deployment 0 "Authority key: ${WORK_DIR}/deployment.pub"
  "-DQUILLOMAR_AUTHORITY_KEY=${WORK_DIR}/deployment.pub")
configure(test-build 0 "Authority key: the TEST authority" -DQUILLOMAR_TEST_AUTHORITY=ON)

# What the program is built with.
set(header "generated/crypto/authority_key_text.h")
file(READ "${WORK_DIR}/deployment/src/crypto/${header}" deployment_header)
file(READ "${WORK_DIR}/deployment.pub" deployment_key)
string(FIND "${deployment_header}" "kBuiltInAuthorityIsTestKey = false;" not_test)
string(FIND "${deployment_header}" "${deployment_key}" has_key)
file(READ "${WORK_DIR}/test-build/src/crypto/${header}" test_header)
string(FIND "${test_header}" "kBuiltInAuthorityIsTestKey = true;" is_test)
if(not_test EQUAL -1 OR has_key EQUAL -1 OR is_test EQUAL -1)
  message(SEND_ERROR "The generated key headers are not the chosen keys:\n${deployment_header}\n${test_header}")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} authority key choices configured wrongly")
endif()
