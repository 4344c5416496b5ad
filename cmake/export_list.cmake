# The plugin's exports from their one table (src/plugin/exports.list): one export a line,
# "name | result | parameters", the name without the "ts3plugin_" prefix, the parameters in
# parentheses; blank lines and lines starting with # are skipped.
#
#   duckvolt_read_exports(TABLE PREFIX)
#     sets PREFIX_names (as in the table, without the prefix), PREFIX_results and
#     PREFIX_parameters, in the table's order; stops the configuration at the first
#     malformed line, naming it.
#   duckvolt_write_exports(TABLE HEADER_TEMPLATE OUT_DIR)
#     writes from the table, into OUT_DIR: plugin/export_list.h (HEADER_TEMPLATE with
#     @export_entries@ replaced by the entries of the DUCKVOLT_EXPORT_LIST(X) macro), the
#     linker's version script exports.map, the .def file exports.def, and exports.txt (the
#     names, one a line, for the symbol-table checks). Sets DUCKVOLT_EXPORTS_MAP and
#     DUCKVOLT_EXPORTS_TXT (cache) to the two files' paths.

function(duckvolt_read_exports table prefix)
  file(READ "${table}" content)
  # Stand-ins for what would split or join the lines of a CMake list, so that a comment may
  # hold it; an entry may not (no C++ type here needs it).
  string(ASCII 1 semicolon)
  string(ASCII 2 bracket_open)
  string(ASCII 3 bracket_close)
  string(ASCII 4 backslash)
  string(REPLACE "\\" "${backslash}" content "${content}")
  string(REPLACE ";" "${semicolon}" content "${content}")
  string(REPLACE "[" "${bracket_open}" content "${content}")
  string(REPLACE "]" "${bracket_close}" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")

  set(names "")
  set(results "")
  set(parameter_lists "")
  set(line_numbers "")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    set(where "${table}:${line_number}")
    foreach(character semicolon bracket_open bracket_close backslash)
      string(FIND "${line}" "${${character}}" at)
      if(at GREATER -1)
        string(REPLACE "_open" "" character ${character})
        string(REPLACE "_close" "" character ${character})
        message(FATAL_ERROR "${where}: a ${character} has no place in an entry")
      endif()
    endforeach()
    string(REPLACE "|" ";" fields "${line}")
    list(LENGTH fields field_count)
    if(NOT field_count EQUAL 3)
      message(FATAL_ERROR "${where}: want the 3 fields \"name | result | parameters\", "
        "found ${field_count}: ${line}")
    endif()
    list(GET fields 0 name)
    list(GET fields 1 result)
    list(GET fields 2 parameters)
    string(STRIP "${name}" name)
    string(STRIP "${result}" result)
    string(STRIP "${parameters}" parameters)
    if(name STREQUAL "")
      message(FATAL_ERROR "${where}: no name: ${line}")
    endif()
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${where}: \"${name}\" is no C name")
    endif()
    list(FIND names ${name} earlier)
    if(earlier GREATER -1)
      list(GET line_numbers ${earlier} earlier_line)
      message(FATAL_ERROR "${where}: ${name} again (first on line ${earlier_line})")
    endif()
    if(result STREQUAL "")
      message(FATAL_ERROR "${where}: no result type (void where there is none): ${line}")
    endif()
    if(NOT parameters MATCHES "^\\(.*\\)$")
      message(FATAL_ERROR "${where}: the parameters are not in parentheses "
        "(() where there are none): ${line}")
    endif()
    list(APPEND names ${name})
    list(APPEND results "${result}")
    list(APPEND parameter_lists "${parameters}")
    list(APPEND line_numbers ${line_number})
  endforeach()
  if(names STREQUAL "")
    message(FATAL_ERROR "${table}: no export")
  endif()
  set(${prefix}_names "${names}" PARENT_SCOPE)
  set(${prefix}_results "${results}" PARENT_SCOPE)
  set(${prefix}_parameters "${parameter_lists}" PARENT_SCOPE)
endfunction()

function(duckvolt_write_exports table header_template out_dir)
  duckvolt_read_exports("${table}" exports)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")

  set(entries "")
  set(exported_names "")
  foreach(name result parameters IN ZIP_LISTS exports_names exports_results
      exports_parameters)
    list(APPEND entries "  X(${name}, ${result}, ${parameters})")
    list(APPEND exported_names ts3plugin_${name})
  endforeach()
  list(JOIN entries " \\\n" export_entries)
  configure_file("${header_template}" "${out_dir}/plugin/export_list.h" @ONLY)

  list(JOIN exported_names ";\n    " map_names)
  file(CONFIGURE OUTPUT "${out_dir}/exports.map" CONTENT
    "{\n  global:\n    ${map_names};\n  local:\n    *;\n};\n")
  list(JOIN exported_names "\n  " def_names)
  file(CONFIGURE OUTPUT "${out_dir}/exports.def" CONTENT "EXPORTS\n  ${def_names}\n")
  list(JOIN exported_names "\n" txt_names)
  file(CONFIGURE OUTPUT "${out_dir}/exports.txt" CONTENT "${txt_names}\n")
  set(DUCKVOLT_EXPORTS_MAP "${out_dir}/exports.map" CACHE INTERNAL "")
  set(DUCKVOLT_EXPORTS_TXT "${out_dir}/exports.txt" CACHE INTERNAL "")
endfunction()
