# quillomar_test_secret(<test executable> <variable>)
#
# Sets <variable> to the machine secret file of one test executable, inside
# the build tree. CTest passes it to every test as QUILLOMAR_MACHINE_SECRET, and
# the executable sets it itself when run directly, so no test ever makes or
# reads the secret of the user running it; the tests make the file on first use.
function(quillomar_test_secret executable variable)
  set(path "${PROJECT_BINARY_DIR}/test-state/${executable}/machine-secret")
  target_sources(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_machine_secret.cpp)
  target_compile_definitions(${executable} PRIVATE QM_TEST_MACHINE_SECRET="${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

# quillomar_library(<target> DEPS <targets...>)
#
# Builds the library of the calling folder from its *.cpp files. Files ending
# in _test.cpp form the folder's GoogleTest executable <target>_tests, files
# ending in _bench.cpp its Google Benchmark executable <target>_bench, and
# files ending in _fuzz.cpp are left to the fuzzing build.
function(quillomar_library target)
  cmake_parse_arguments(Q "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(benches ${all})
  list(FILTER benches INCLUDE REGEX "_bench\\.cpp$")

  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${Q_DEPS})

  if(tests)
    add_executable(${target}_tests ${tests})
    target_link_libraries(${target}_tests PRIVATE ${target} ${Q_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Test data is found from the source tree, never from __FILE__ (which a
    # compiler cache may make relative).
    target_compile_definitions(${target}_tests PRIVATE QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    quillomar_test_secret(${target}_tests secret)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "QUILLOMAR_MACHINE_SECRET=${secret}")
  endif()
  if(benches)
    add_executable(${target}_bench ${benches})
    target_link_libraries(${target}_bench PRIVATE ${target} ${Q_TEST_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
