# The version is written once, in project() at the top: the version Tavrel speaks to (the build
# information, "hello" and the load log line), turned into a header for the code.
#
# A release has a number of its own, BASE.N (0.7.4.1, 0.7.4.2, ...), counted by its git tag vBASE.N:
# the binaries' version resources and the package carry it, the code never sees it. Other builds
# are BASE.0.
set(TAVREL_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${TAVREL_GENERATED}/tavrel_version.h @ONLY)

set(TAVREL_RELEASE_NUMBER_OF_BUILD 0)
set(TAVREL_SOURCE_DATE_EPOCH "")
set(TAVREL_RELEASE_COMMIT "")
if(TAVREL_RELEASE)
  include(Release)
endif()
set(TAVREL_RELEASE_VERSION ${PROJECT_VERSION}.${TAVREL_RELEASE_NUMBER_OF_BUILD})
configure_file(${CMAKE_CURRENT_LIST_DIR}/release.h.in ${TAVREL_GENERATED}/tavrel_release.h @ONLY)
# What the packaging script reads: the release's version, time and commit.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/release.txt CONTENT
  "version=@TAVREL_RELEASE_VERSION@\nepoch=@TAVREL_SOURCE_DATE_EPOCH@\ncommit=@TAVREL_RELEASE_COMMIT@\n" @ONLY)

add_library(tavrel_version INTERFACE)
target_include_directories(tavrel_version INTERFACE ${TAVREL_GENERATED})

# Gives a shipped binary its version resource: RC_FILE is the binary's own script, which defines
# its texts and includes cmake/versioninfo.rc; further arguments are files the script names.
function(tavrel_version_resource target rc_file)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${rc_file})
  # windres leaves no dependency file behind, so a change to what the script reads must be named.
  set(named ${ARGN})
  list(TRANSFORM named PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS
    "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/versioninfo.rc;${TAVREL_GENERATED}/tavrel_version.h;${TAVREL_GENERATED}/tavrel_release.h;${named}")
  target_link_libraries(${target} PRIVATE tavrel_version)
  # windres looks for included scripts and the files a script names (a manifest) in these folders.
  target_include_directories(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_FUNCTION_LIST_DIR}>
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_SOURCE_DIR}>)
endfunction()
