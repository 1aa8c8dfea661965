cmake_minimum_required(VERSION 3.21)
# The layers of the code, checked in the sources: the folders below the window include only
# their own headers and those of the folders beneath them, and no header of Qt Gui or Widgets
# (cmake/LampLayers.cmake checks what the libraries link). Run as `cmake -DSRC=<src> -P` by ctest.
set(allowed_pattern "pattern")
set(allowed_playback "pattern;playback")
set(allowed_platform "platform")
set(allowed_link "pattern;platform;link")
set(allowed_session "pattern;playback;platform;link;session")
set(allowed_control "pattern;playback;platform;control")
set(allowed_mpris "pattern;playback;platform;link;session;mpris")
# Qt's headers of the modules with windows.
set(gui_headers "^<(QtGui/|QtWidgets/|QWidget|QApplication|QGuiApplication|QDialog|QFileDialog|QPainter|QColor|QPixmap|QImage)")

set(faults "")
foreach(folder pattern playback platform link session control mpris)
    file(GLOB sources "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^#include ")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include +" "" header "${line}")
            if(header MATCHES "^\"([a-z]+)/")
                if(NOT CMAKE_MATCH_1 IN_LIST allowed_${folder})
                    list(APPEND faults "${source}: ${header}")
                endif()
            elseif(header MATCHES "${gui_headers}")
                list(APPEND faults "${source}: ${header}")
            elseif(folder MATCHES "^(pattern|playback)$" AND header MATCHES "^<QtSerialPort/|^<QSerialPort")
                list(APPEND faults "${source}: ${header}")
            endif()
        endforeach()
    endforeach()
endforeach()

# The control protocol is a library of its own beside the server, linked by lamp-ctl too: it
# includes nothing of the server's.
file(GLOB protocol_sources "${SRC}/control/ControlProtocol.*")
foreach(source IN LISTS protocol_sources)
    file(STRINGS "${source}" includes REGEX "^#include \"control/ControlServer")
    foreach(line IN LISTS includes)
        list(APPEND faults "${source}: ${line}")
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " listing)
    message(FATAL_ERROR "includes that cross the layers:\n  ${listing}")
endif()
message(STATUS "includes keep to the layers")
