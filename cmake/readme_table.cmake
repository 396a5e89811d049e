# README.md's table of bad-argument results against the one the export list
# gives (tools/docs/bad_argument_table.cpp), between its marker comments.
#   cmake -DTABLE=<generator> -DREADME=<README.md> [-DUPDATE=ON] [-DREGENERATE=<command>] -P readme_table.cmake
# Without UPDATE: fails, printing the difference and REGENERATE, when they
# differ.  With UPDATE: writes the generated table into README.md.
set(_begin "<!-- bad-argument table (made from core/export_list.h) -->")
set(_end "<!-- end of bad-argument table -->")

execute_process(COMMAND ${TABLE} OUTPUT_VARIABLE _table RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TABLE} failed (${_rc})")
endif()
file(READ ${README} _readme)
string(FIND "${_readme}" "${_begin}\n" _at)
string(FIND "${_readme}" "${_end}" _stop)
if(_at EQUAL -1 OR _stop EQUAL -1 OR _stop LESS _at)
  message(FATAL_ERROR "${README} has no lines \"${_begin}\" ... \"${_end}\" around the table")
endif()
string(LENGTH "${_begin}\n" _skip)
math(EXPR _from "${_at} + ${_skip}")
math(EXPR _length "${_stop} - ${_from}")
string(SUBSTRING "${_readme}" ${_from} ${_length} _current)

if(UPDATE)
  if(NOT _current STREQUAL _table)
    string(SUBSTRING "${_readme}" 0 ${_from} _head)
    string(SUBSTRING "${_readme}" ${_stop} -1 _tail)
    file(WRITE ${README} "${_head}${_table}${_tail}")
    message(STATUS "${README}: bad-argument table written")
  endif()
elseif(NOT _current STREQUAL _table)
  message(FATAL_ERROR "README.md's bad-argument table is not the one core/export_list.h gives.\n"
                      "README.md has:\n${_current}\nThe list gives:\n${_table}\n"
                      "Regenerate it with: ${REGENERATE}")
endif()
