# The export lists of the shared libraries, derived from their public
# headers, so that a header and what its library exports cannot drift apart.
#
#   tarvel_export_files(<header> <marker> <dll-name> <out-dir> <basename> <names-var>)
#
# Reads every declaration of <header> that starts a line with <marker> (the
# header's export macro, e.g. TARVEL_API) and takes the identifier before
# its parameter list as the exported name.  Writes, in <out-dir>:
#   <basename>.map      the GNU linker version script: these names global,
#                       everything else local;
#   <basename>.def      the module definition file of <dll-name> (MinGW);
#   <basename>.exports  the names, one a line, in the order of the header
#                       (read by the Windows check of the export tables).
# Sets <names-var> in the caller's scope to the list of names, and makes a
# change of the header re-run the configure step.
#
# tarvel_exported_names(<header> <marker> <names-var>) sets <names-var> to
# the names alone, by the same rule; it also works in script mode (the
# build manifest, cmake/TarvelManifest.cmake, lists them for the packages).
function(tarvel_exported_names header marker names_var)
  if(NOT EXISTS "${header}")
    message(FATAL_ERROR "${header}: no such header")
  endif()
  file(STRINGS ${header} _decls REGEX "^${marker}[ \t]")
  set(_names "")
  foreach(_decl IN LISTS _decls)
    # The name is the last identifier before the first parenthesis; the
    # declaration may continue on the next lines after it.
    if(_decl MATCHES "^[^(]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
      list(APPEND _names ${CMAKE_MATCH_1})
    else()
      message(FATAL_ERROR "${header}: no function name in the declaration\n  ${_decl}")
    endif()
  endforeach()
  if(NOT _names)
    message(FATAL_ERROR "${header}: no declaration starts with ${marker}")
  endif()
  set(_unique ${_names})
  list(REMOVE_DUPLICATES _unique)
  list(LENGTH _names _count)
  list(LENGTH _unique _unique_count)
  if(NOT _count EQUAL _unique_count)
    message(FATAL_ERROR "${header}: a name is declared twice among ${_names}")
  endif()
  set(${names_var} ${_names} PARENT_SCOPE)
endfunction()

function(tarvel_export_files header marker dll_name out_dir basename names_var)
  tarvel_exported_names(${header} ${marker} _names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})

  get_filename_component(_header_name ${header} NAME)
  list(JOIN _names ";\n    " _map_names)
  file(CONFIGURE OUTPUT ${out_dir}/${basename}.map CONTENT
    "/* Generated from ${_header_name}: the exported names of the library. */\n{\n  global:\n    ${_map_names};\n  local:\n    *;\n};\n")
  list(JOIN _names "\n  " _def_names)
  file(CONFIGURE OUTPUT ${out_dir}/${basename}.def CONTENT
    "; Generated from ${_header_name}: the exported names of ${dll_name}.\nLIBRARY ${dll_name}\nEXPORTS\n  ${_def_names}\n")
  list(JOIN _names "\n" _list_names)
  file(CONFIGURE OUTPUT ${out_dir}/${basename}.exports CONTENT "${_list_names}\n")
  set(${names_var} ${_names} PARENT_SCOPE)
endfunction()
