# Test script: fails when a library reaches one it must stay below.
#   cmake -DLIBRARY=<target> -DREACHES=<its link closure> -DFORBIDDEN=<targets> -P link_layers.cmake
cmake_minimum_required(VERSION 3.25)
foreach(target IN LISTS FORBIDDEN)
  if(target IN_LIST REACHES)
    message(FATAL_ERROR "${LIBRARY} links ${target} (directly or through another library); "
                        "it reaches: ${REACHES}")
  endif()
endforeach()
message(STATUS "${LIBRARY} reaches none of: ${FORBIDDEN}")
