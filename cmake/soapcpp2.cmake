# Runs soapcpp2 quietly: its banner and progress lines only when it fails.
# Warnings are shown, except the one about the xmlFilePath parameter: that
# name is the element the server expects on the wire and cannot change.
# Usage: cmake -DSOAPCPP2=... -DFLAGS="-1;-e;..." -DOUT=dir -DIN=file -P soapcpp2.cmake
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${SOAPCPP2} ${FLAGS} -d ${OUT} ${IN}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "soapcpp2 failed (${rc}):\n${out}")
endif()
string(REGEX MATCHALL "[^\n]*\\*WARNING\\*[^\n]*" warnings "${out}")
foreach(warning IN LISTS warnings)
  if(NOT warning MATCHES "identifier 'xmlFilePath'")
    message(WARNING "${warning}")
  endif()
endforeach()
