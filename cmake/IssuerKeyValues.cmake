# The fixed values of issuer keys and code generation (keys, mask, formats,
# KEK file and hardware library names) are a deployment's, kept in one header:
#   -DQUILLOMAR_ISSUER_KEY_VALUES=/path/to/values.h   a deployment's own values
# Without it the repository's defaults (src/keys/default_issuer_key_values.h)
# are built in. The chosen header is copied to
# <build>/src/keys/generated/keys/issuer_key_values.h.
# Sets QUILLOMAR_ISSUER_KEY_VALUES_HEADER, QUILLOMAR_HWID_LIBRARY_FILE and
# QUILLOMAR_HWID_FUNCTION for src/keys.
set(QUILLOMAR_ISSUER_KEY_VALUES "" CACHE FILEPATH
    "Header with the deployment's issuer-key values (a copy of src/keys/default_issuer_key_values.h)")

if(QUILLOMAR_ISSUER_KEY_VALUES)
  if(NOT EXISTS "${QUILLOMAR_ISSUER_KEY_VALUES}" OR IS_DIRECTORY "${QUILLOMAR_ISSUER_KEY_VALUES}")
    message(FATAL_ERROR "QUILLOMAR_ISSUER_KEY_VALUES: no file \"${QUILLOMAR_ISSUER_KEY_VALUES}\"")
  endif()
  set(QUILLOMAR_ISSUER_KEY_VALUES_HEADER "${QUILLOMAR_ISSUER_KEY_VALUES}")
  message(STATUS "Issuer-key values: ${QUILLOMAR_ISSUER_KEY_VALUES}")
else()
  set(QUILLOMAR_ISSUER_KEY_VALUES_HEADER "${PROJECT_SOURCE_DIR}/src/keys/default_issuer_key_values.h")
  message(STATUS "Issuer-key values: the repository's defaults")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUILLOMAR_ISSUER_KEY_VALUES_HEADER}")

# The default hardware library is named after the header's library file name
# and exports its function name.
function(quillomar_issuer_key_text name out)
  file(STRINGS "${QUILLOMAR_ISSUER_KEY_VALUES_HEADER}" lines REGEX "${name}\\[\\] *= *\"")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${QUILLOMAR_ISSUER_KEY_VALUES_HEADER}: expected one line "
                        "'inline constexpr char ${name}[] = \"...\";'")
  endif()
  string(REGEX REPLACE ".*${name}\\[\\] *= *\"([^\"]*)\".*" "\\1" text "${lines}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
quillomar_issuer_key_text(kHardwareLibraryName QUILLOMAR_HWID_LIBRARY_FILE)
quillomar_issuer_key_text(kHardwareFunctionName QUILLOMAR_HWID_FUNCTION)
if(NOT QUILLOMAR_HWID_LIBRARY_FILE MATCHES "^[A-Za-z0-9._+-]+$")
  message(FATAL_ERROR "kHardwareLibraryName \"${QUILLOMAR_HWID_LIBRARY_FILE}\" is not a plain file name")
endif()
if(NOT QUILLOMAR_HWID_FUNCTION MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
  message(FATAL_ERROR "kHardwareFunctionName \"${QUILLOMAR_HWID_FUNCTION}\" is not a C identifier")
endif()
