# Run after vonnel_core is built: the core reaches no Qt Widgets or Print Support, neither by an include spelled
# with its module's folder (<QtWidgets/QWidget>, which the core's include path would still find) nor by a symbol.
# ARCHIVE: the core library; NM: the nm tool; SOURCES: the core's files, one a line.
file(STRINGS "${SOURCES}" sources)
set(problems "")
foreach(source IN LISTS sources)
    if(source MATCHES "\\.(cpp|h)$")
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Qt(Widgets|PrintSupport)[/>]")
        if(includes)
            string(APPEND problems "\n  ${source}: ${includes}")
        endif()
    endif()
endforeach()
execute_process(COMMAND "${NM}" -C -u "${ARCHIVE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm could not read ${ARCHIVE}")
endif()
string(REGEX MATCHALL
    "[^A-Za-z](QWidget|QApplication|QStyle|QProxyStyle|QCommonStyle|QStyleOption[A-Za-z]*|QPrinter|QLayout|QDialog|QMainWindow|QMessageBox)::[^\n]*"
    used "${symbols}")
list(REMOVE_DUPLICATES used)
foreach(symbol IN LISTS used)
    string(APPEND problems "\n  uses${symbol}")
endforeach()
if(problems)
    message(FATAL_ERROR "vonnel_core must not use Qt Widgets (move it to src/ui):${problems}")
endif()
