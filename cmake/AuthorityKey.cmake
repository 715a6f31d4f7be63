# The authority's public key built into the program. Configuring requires a
# choice, since the test authority's private half is kept in this repository:
#   -DQUILLOMAR_AUTHORITY_KEY=/path/to/authority.pub   a deployment's own key
#   -DQUILLOMAR_TEST_AUTHORITY=ON                      the test authority (tests, demo)
# Sets QUILLOMAR_AUTHORITY_KEY_TEXT and QUILLOMAR_AUTHORITY_IS_TEST for src/crypto.
set(QUILLOMAR_AUTHORITY_KEY "" CACHE FILEPATH
    "Key text of the deployment authority's public key, built into the program")
option(QUILLOMAR_TEST_AUTHORITY
       "Trust the test authority kept in the repository (tests and the demo only)" OFF)
set(QUILLOMAR_TEST_AUTHORITY_KEY "${PROJECT_SOURCE_DIR}/src/crypto/keys/test-authority.pub")

function(quillomar_key_text_compact file out)
  file(READ "${file}" text)
  string(REGEX REPLACE "[^A-Za-z0-9+/=]" "" compact "${text}")
  set(${out} "${compact}" PARENT_SCOPE)
endfunction()

set(choose_message
    "pass -DQUILLOMAR_AUTHORITY_KEY=<public key file> with the deployment authority's public key text, or -DQUILLOMAR_TEST_AUTHORITY=ON for a test build")
quillomar_key_text_compact("${QUILLOMAR_TEST_AUTHORITY_KEY}" test_key_compact)
if(QUILLOMAR_AUTHORITY_KEY)
  if(NOT EXISTS "${QUILLOMAR_AUTHORITY_KEY}" OR IS_DIRECTORY "${QUILLOMAR_AUTHORITY_KEY}")
    message(FATAL_ERROR "QUILLOMAR_AUTHORITY_KEY: no file \"${QUILLOMAR_AUTHORITY_KEY}\"")
  endif()
  quillomar_key_text_compact("${QUILLOMAR_AUTHORITY_KEY}" authority_key_compact)
  set(authority_is_test_key OFF)
  if(authority_key_compact STREQUAL test_key_compact)
    set(authority_is_test_key ON)
  endif()
  if(QUILLOMAR_TEST_AUTHORITY AND NOT authority_is_test_key)
    message(FATAL_ERROR
      "Both QUILLOMAR_AUTHORITY_KEY (\"${QUILLOMAR_AUTHORITY_KEY}\") and QUILLOMAR_TEST_AUTHORITY=ON are given; "
      "pass -DQUILLOMAR_TEST_AUTHORITY=OFF to build with the deployment key, or -DQUILLOMAR_AUTHORITY_KEY= for a test build")
  endif()
  # The test key under another name is still the test key.
  if(authority_is_test_key AND NOT QUILLOMAR_TEST_AUTHORITY)
    message(FATAL_ERROR
      "QUILLOMAR_AUTHORITY_KEY: \"${QUILLOMAR_AUTHORITY_KEY}\" holds the test authority's key, whose private half is in the repository; "
      "${choose_message}")
  endif()
  set(authority_key_file "${QUILLOMAR_AUTHORITY_KEY}")
elseif(QUILLOMAR_TEST_AUTHORITY)
  set(authority_key_file "${QUILLOMAR_TEST_AUTHORITY_KEY}")
  set(authority_key_compact "${test_key_compact}")
else()
  message(FATAL_ERROR "No authority key is chosen for the meta configurations: ${choose_message}.")
endif()

# A public-key blob starts with the bytes 06 02 00 00; a private key must never
# end up inside the program.
if(NOT authority_key_compact MATCHES "^BgIAAA")
  message(FATAL_ERROR "QUILLOMAR_AUTHORITY_KEY: \"${authority_key_file}\" is not the key text of a public key")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${authority_key_file}")
file(READ "${authority_key_file}" QUILLOMAR_AUTHORITY_KEY_TEXT)
if(QUILLOMAR_TEST_AUTHORITY)
  set(QUILLOMAR_AUTHORITY_IS_TEST true)
  message(STATUS "Authority key: the TEST authority (a test build; never deploy it)")
else()
  set(QUILLOMAR_AUTHORITY_IS_TEST false)
  message(STATUS "Authority key: ${authority_key_file}")
endif()
