# Writes the Debian symbols file of the shared library: every symbol it exports (the version
# script keeps those to the public interface), each at this version. Made from the library as
# built, so it can never list a symbol the library lacks; a new soname starts it afresh.
# Usage: cmake -DLIBRARY=libvask.so -DSONAME=libvask.so.N -DPACKAGE=libvaskN -DVERSION=x.y.z
#              -DOUTPUT=symbols -P debian_symbols.cmake
execute_process(COMMAND nm -D --defined-only --format=posix ${LIBRARY} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) [A-Za-z] ")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT symbols)
list(REMOVE_DUPLICATES symbols)
set(text "${SONAME} ${PACKAGE} #MINVER#\n* Build-Depends-Package: libvask-dev\n")
foreach(symbol IN LISTS symbols)
  string(APPEND text " ${symbol}@Base ${VERSION}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
