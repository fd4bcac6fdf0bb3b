# The version is written once, in project() at the top: this turns it into a header for the code
# and the resource scripts, and into a text file for the packaging script.
set(TAVREL_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${TAVREL_GENERATED}/tavrel_version.h @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/version.txt CONTENT "@PROJECT_VERSION@\n" @ONLY)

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
    "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/versioninfo.rc;${TAVREL_GENERATED}/tavrel_version.h;${named}")
  target_link_libraries(${target} PRIVATE tavrel_version)
  # windres looks for included scripts and the files a script names (a manifest) in these folders.
  target_include_directories(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_FUNCTION_LIST_DIR}>
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_SOURCE_DIR}>)
endfunction()
