# The layers of the code: one row per library or program of src/ and tools/, with the folder of
# its sources and what it may use directly: the project's libraries below it and the Qt modules
# (and other libraries) it links. It may also use whatever those may, and no more. HEADERS names
# libraries whose headers it includes without linking them.
# Two checks are made from this table alone: cmake/LampLayers.cmake at configure time (what each
# target links, directly or through what it links) and tests/check_includes.cmake (the #include
# lines of each folder). A new folder is one more row; a folder of src/ or tools/ or a target made
# there with no row fails both.
# The file is read in script mode too (by the include check), so it only sets variables.

macro(lamp_layer target folder)
    cmake_parse_arguments(lamp_layer_arg "" "" "HEADERS" ${ARGN})
    list(APPEND LAMP_LAYERS ${target})
    set(LAMP_LAYER_${target}_FOLDER ${folder})
    set(LAMP_LAYER_${target}_USES ${lamp_layer_arg_UNPARSED_ARGUMENTS})
    set(LAMP_LAYER_${target}_HEADERS ${lamp_layer_arg_HEADERS})
endmacro()

set(LAMP_LAYERS "")
#          target              folder              may use
lamp_layer(lamp_pattern        src/pattern         Qt6::Core)
lamp_layer(lamp_playback       src/playback        lamp_pattern Qt6::Core)
lamp_layer(lamp_platform       src/platform        Qt6::Core)
lamp_layer(lamp_serial         src/platform        Qt6::Core Qt6::SerialPort)
lamp_layer(lamp_service        src/platform        Qt6::Core PkgConfig::LIBSYSTEMD)
lamp_layer(lamp_link           src/link            lamp_serial lamp_pattern)
lamp_layer(lamp_session        src/session         lamp_link lamp_playback lamp_platform lamp_serial)
lamp_layer(lamp_patternfile    src/player          lamp_pattern lamp_platform)
lamp_layer(lamp_player         src/player          lamp_patternfile lamp_session)
lamp_layer(lamp_control_protocol src/control       lamp_playback lamp_platform)
lamp_layer(lamp_control        src/control         lamp_control_protocol)
lamp_layer(lamp_control_remote src/control         lamp_control lamp_player)
lamp_layer(lamp_mpris          src/mpris           lamp_player Qt6::DBus)
lamp_layer(lamp_mqtt           src/mqtt            lamp_playback Qt6::Core PkgConfig::LIBMOSQUITTO)
lamp_layer(lamp_mqtt_remote    src/mqtt            lamp_mqtt lamp_player)
lamp_layer(lamp_web            src/web             lamp_control_protocol Qt6::Network Qt6::HttpServer
                                                   Qt6::WebSockets)
lamp_layer(lamp_live           src/live            lamp_pattern Qt6::Core)
lamp_layer(lamp_live_net       src/live            lamp_live Qt6::Network)
lamp_layer(lamp_ui             src/ui              lamp_mpris Qt6::Gui Qt6::Widgets)
lamp_layer(lamp-player         src/ui              lamp_ui lamp_control_remote lamp_mqtt_remote)
lamp_layer(lamp-play           tools/lamp-play     lamp_control_remote lamp_mqtt_remote lamp_mpris
                                                   lamp_service lamp_live_net)
lamp_layer(lamp-check          tools/lamp-check    lamp_patternfile lamp_playback)
lamp_layer(lamp-ctl            tools/lamp-ctl      lamp_control_protocol lamp_platform)
lamp_layer(lamp-web            tools/lamp-web      lamp_web lamp_platform PkgConfig::LIBQRENCODE)
lamp_layer(virtual_lamp_core   tools/virtual-lamp  Qt6::Core)
lamp_layer(virtual_lamp_window tools/virtual-lamp  virtual_lamp_core lamp_playback Qt6::Gui
                                                   Qt6::Widgets)
lamp_layer(virtual-lamp        tools/virtual-lamp  virtual_lamp_window lamp_platform)
lamp_layer(virtual-lamp-headless tools/virtual-lamp virtual_lamp_core lamp_platform)
lamp_layer(lamp-screenshot     tools/screenshot    lamp_ui)

# The libraries from outside Qt that a row may name, and their headers.
set(LAMP_LAYER_OUTSIDE PkgConfig::LIBMOSQUITTO PkgConfig::LIBSYSTEMD PkgConfig::LIBQRENCODE)
set(LAMP_LAYER_HEADERS_PkgConfig::LIBQRENCODE "^<qrencode\\.h>")
set(LAMP_LAYER_HEADERS_PkgConfig::LIBMOSQUITTO "^<(mosquitto|mosquitto_plugin|mqtt_protocol)\\.h>")
set(LAMP_LAYER_HEADERS_PkgConfig::LIBSYSTEMD "^<systemd/")

# Everything `target` may use: its row's uses and, through each project library among them,
# that library's, closed.
function(lamp_layer_allowed target out)
    set(allowed "")
    set(queue ${LAMP_LAYER_${target}_USES})
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST allowed)
            continue()
        endif()
        list(APPEND allowed ${current})
        if(current IN_LIST LAMP_LAYERS)
            list(APPEND queue ${LAMP_LAYER_${current}_USES})
        endif()
    endwhile()
    set(${out} ${allowed} PARENT_SCOPE)
endfunction()
