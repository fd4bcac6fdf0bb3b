# Header-only libraries come from Debian's packages. They are staged into a build-local folder so
# that the cross build never sees /usr/include as a whole.
set(TAVREL_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
foreach(dir nlohmann fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: install nlohmann-json3-dev and libfmt-dev (./run does)")
  endif()
  file(COPY /usr/include/${dir} DESTINATION ${TAVREL_STAGED_INCLUDE})
endforeach()

add_library(tavrel_deps INTERFACE)
target_include_directories(tavrel_deps SYSTEM INTERFACE ${TAVREL_STAGED_INCLUDE})
target_compile_definitions(tavrel_deps INTERFACE FMT_HEADER_ONLY=1)

# GoogleTest, built from Debian's sources by each toolchain (the release has no GoogleTest tests).
if(NOT TAVREL_RELEASE)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing: install googletest (./run does)")
  endif()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Tests of the cross build run under Wine; discovery happens when ctest starts, so that the
# build itself never needs Wine.
function(tavrel_gtest target)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${ARGN})
endfunction()
