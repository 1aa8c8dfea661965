# Formats each manual page as man does and fails on any warning groff gives (-ww: all of them).
# Run by CTest with GROFF (the program) and PAGES (the generated pages, a list).
foreach(page IN LISTS PAGES)
    execute_process(COMMAND ${GROFF} -ww -z -man -Tutf8 ${page}
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "${page}: groff says (status ${status}):\n${warnings}")
    endif()
    message(STATUS "${page}: no warning")
endforeach()
