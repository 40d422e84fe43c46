# cmake -DIN=control_ids.h -DOUT=control_ids_rc.h -P rc_ids.cmake
# The resource compiler reads only #defines: this turns the ids of
# app/control_ids.h into IDD_ (namespace dialog), IDR_ (resource) and IDC_
# (id) macros, kPortNumber becoming IDC_PORT_NUMBER, so the numbers stay written
# once.
file(STRINGS ${IN} lines)
set(prefix "")
set(out "/* Generated from app/control_ids.h by rc_ids.cmake; do not edit. */\n#pragma once\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^namespace dialog")
    set(prefix IDD_)
  elseif(line MATCHES "^namespace resource")
    set(prefix IDR_)
  elseif(line MATCHES "^namespace id")
    set(prefix IDC_)
  elseif(line MATCHES "^}")
    set(prefix "")
  elseif(prefix AND line MATCHES "^inline constexpr int k([A-Za-z0-9]+) = ([0-9]+);")
    set(value ${CMAKE_MATCH_2})
    string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" name "${CMAKE_MATCH_1}")
    string(TOUPPER "${name}" name)
    string(APPEND out "#define ${prefix}${name} ${value}\n")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "${out}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
