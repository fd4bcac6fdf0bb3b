# Writes the Python module of the functions the extension exports to scripts, from their list:
#   cmake -DLIST=extension/ops/script_list.h -DOUT=bin/tavrel_python.py -P ScriptModule.cmake
#
# REAPER's Python reaches an extension's functions only through such a module (SWS ships one,
# sws_python64.py, in the same form): each function takes its C function from rpr_getfp (which
# holds every API_ registration) and calls it through ctypes, packing what it passes and unpacking
# what it gets back with reaper_python's own helpers (rpr_packsc for a text, rpr_packp and
# rpr_unpackp for a REAPER object).
file(READ "${LIST}" list_text)
set(entry_form "X\\(([A-Za-z_][A-Za-z_0-9]*), \"([^\";]*)\", \"([^\";]*)\", \"([^\";]*)\", \"([^\";]*)\"\\)")
string(REGEX MATCHALL "${entry_form}" entries "${list_text}")
string(REGEX MATCHALL "\n  X\\(" starts "${list_text}")
list(LENGTH entries found)
list(LENGTH starts listed)
if(found EQUAL 0 OR NOT found EQUAL listed)
  message(FATAL_ERROR "ScriptModule: ${listed} entries in ${LIST}, ${found} of them of the form X(name, \"...\", ...)")
endif()

set(text "# Tavrel's functions for REAPER's Python ReaScripts, written from reaper_tavrel.dll's own list.
# Python scripts reach an extension's functions only through a module like this one. It lives in
# REAPER's resource folder under Scripts/Tavrel/API; a script imports it beside reaper_python:
#
#   import sys
#   sys.path.append(RPR_GetResourcePath() + '/Scripts/Tavrel/API')
#   from tavrel_python import *
#   RPR_ShowConsoleMsg(RPR_Tavrel_GetVersion() + '\\n')
from ctypes import *
from reaper_python import *
")

function(ctype type out_ctype out_pack)
  if(type STREQUAL "const char*")
    set(${out_ctype} c_char_p PARENT_SCOPE)
    set(${out_pack} "rpr_packsc(@)" PARENT_SCOPE)
  elseif(type STREQUAL "bool")
    set(${out_ctype} c_byte PARENT_SCOPE)
    set(${out_pack} "c_byte(@)" PARENT_SCOPE)
  elseif(type STREQUAL "int")
    set(${out_ctype} c_int PARENT_SCOPE)
    set(${out_pack} "c_int(@)" PARENT_SCOPE)
  elseif(type STREQUAL "double")
    set(${out_ctype} c_double PARENT_SCOPE)
    set(${out_pack} "c_double(@)" PARENT_SCOPE)
  elseif(type MATCHES "^[A-Za-z_]+\\*$")
    set(${out_ctype} c_uint64 PARENT_SCOPE)
    set(${out_pack} "rpr_packp('${type}',@)" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "ScriptModule: no Python form for the type '${type}'")
  endif()
endfunction()

foreach(entry IN LISTS entries)
  string(REGEX MATCH "${entry_form}" entry "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(result "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" types "${CMAKE_MATCH_3}")
  string(REPLACE "," ";" names "${CMAKE_MATCH_4}")
  set(help "${CMAKE_MATCH_5}")
  list(LENGTH types count)
  list(LENGTH names name_count)
  if(NOT count EQUAL name_count)
    message(FATAL_ERROR "ScriptModule: ${name} has ${count} types and ${name_count} names")
  endif()

  set(ctypes "")
  set(packs "")
  set(passed "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET types ${i} type)
      list(GET names ${i} arg)
      if(arg MATCHES "^(a|f|t|r)$")
        message(FATAL_ERROR "ScriptModule: ${name}: the argument name '${arg}' is one the function body uses")
      endif()
      ctype("${type}" c pack)
      string(REPLACE "@" "${arg}" pack "${pack}")
      list(APPEND ctypes ${c})
      list(APPEND packs "${pack}")
      list(APPEND passed "t[${i}]")
    endforeach()
  endif()
  if(result STREQUAL "void")
    set(returned None)
  else()
    ctype("${result}" returned unused)
  endif()
  string(JOIN "," signature ${returned} ${ctypes})
  string(JOIN "," parameters ${names})
  string(JOIN "," arguments ${passed})

  string(APPEND text "\ndef RPR_${name}(${parameters}):\n  \"\"\"${help}\"\"\"\n")
  string(APPEND text "  a=rpr_getfp('${name}')\n  f=CFUNCTYPE(${signature})(a)\n")
  if(count GREATER 0)
    string(JOIN "," packed ${packs})
    if(count EQUAL 1)
      string(APPEND packed ",")
    endif()
    string(APPEND text "  t=(${packed})\n")
  endif()
  if(result STREQUAL "void")
    string(APPEND text "  f(${arguments})\n")
  elseif(result STREQUAL "const char*")
    string(APPEND text "  r=f(${arguments})\n  return str(r.decode())\n")
  elseif(result MATCHES "\\*$")
    string(APPEND text "  r=f(${arguments})\n  return rpr_unpackp('${result}',r)\n")
  else()
    string(APPEND text "  r=f(${arguments})\n  return r\n")
  endif()
endforeach()

file(WRITE "${OUT}.part" "${text}")
file(RENAME "${OUT}.part" "${OUT}")
