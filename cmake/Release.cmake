# The release build: its number and its time come from git, so that the same commit always makes
# the same bytes wherever it is built.
#
# - The number: the tag vBASE.N at HEAD, else one more than the highest such tag (what the next
#   release would be, for dry runs); -DTAVREL_RELEASE_NUMBER=N sets it for this configure only
#   (to rebuild a release from sources without git).
# - The time: the commit's (or the environment's SOURCE_DATE_EPOCH), which the linker writes as
#   the binaries' time stamp instead of the time of the build.
# - Paths of the source and build folders are not written into the objects.
set(tavrel_root ${CMAKE_CURRENT_LIST_DIR}/..)
if(DEFINED TAVREL_RELEASE_NUMBER)
  set(TAVREL_RELEASE_NUMBER_OF_BUILD ${TAVREL_RELEASE_NUMBER})
  unset(TAVREL_RELEASE_NUMBER CACHE)
else()
  execute_process(COMMAND ${tavrel_root}/packaging/release_number.sh ${tavrel_root} ${PROJECT_VERSION}
    OUTPUT_VARIABLE TAVREL_RELEASE_NUMBER_OF_BUILD OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE error RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the release build takes its number from git: ${error}")
  endif()
endif()
if(NOT TAVREL_RELEASE_NUMBER_OF_BUILD MATCHES "^[1-9][0-9]*$" OR TAVREL_RELEASE_NUMBER_OF_BUILD GREATER 65535)
  message(FATAL_ERROR "release number '${TAVREL_RELEASE_NUMBER_OF_BUILD}' is not 1 to 65535")
endif()

execute_process(COMMAND git -C ${tavrel_root} rev-parse HEAD
  OUTPUT_VARIABLE TAVREL_RELEASE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TAVREL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${tavrel_root} log -1 --format=%ct
    OUTPUT_VARIABLE TAVREL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT TAVREL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no time for the release: build from a git checkout or set SOURCE_DATE_EPOCH")
endif()

# ld writes SOURCE_DATE_EPOCH from its environment as the time stamp of the PE header and of the
# export table; the command line names it, so a new time relinks.
foreach(lang C CXX)
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TAVREL_SOURCE_DATE_EPOCH})
endforeach()
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=;-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
