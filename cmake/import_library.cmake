# Makes the flat API's import library (cmake -P, at build time) from the
# functions of an archive, as the compiler named them. A 32-bit program's WINAPI
# call names WavSourceFeedOpen@12 where the DLL exports WavSourceFeedOpen
# (module/wavsource.def), and the linker's own import library names the export
# alone; dlltool's --kill-at joins the two. A 64-bit name has no decoration.
#   -DNM=... -DDLLTOOL=... -DARCHIVE=libws_api.a -DDLL=wavsource.dll -DOUTPUT=wavsource.lib
execute_process(COMMAND ${NM} --defined-only -g ${ARCHIVE} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${ARCHIVE} failed")
endif()
string(REGEX MATCHALL " T _?WavSource[A-Za-z]+(@[0-9]+)?" functions "${symbols}")
if(NOT functions)
  message(FATAL_ERROR "${ARCHIVE} holds no WavSource function")
endif()
set(def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(function ${functions})
  string(REGEX REPLACE "^ T _?" "" function "${function}")
  string(APPEND def "  ${function}\n")
endforeach()
set(def_file ${OUTPUT}.def)
file(WRITE ${def_file} "${def}")
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${def_file} --dllname ${DLL}
                        --output-lib ${OUTPUT}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}")
endif()
