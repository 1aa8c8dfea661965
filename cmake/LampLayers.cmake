# The layers of the code, checked at configure time: each library below the window may reach
# (directly or through what it links) only the libraries and Qt modules listed for it.
# tests/check_includes.cmake checks the same rules in the sources' #include lines.

# Every target `target` links, directly or through the libraries it links.
function(lamp_linked_closure target out)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(imported ${current} IMPORTED)
        set(links "")
        if(NOT imported)
            get_target_property(direct ${current} LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND links ${interface})
        endif()
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(TARGET ${link})
                list(APPEND queue ${link})
            endif()
        endforeach()
    endwhile()
    list(REMOVE_ITEM seen ${target})
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration if `target` reaches a project library or a Qt module not in ALLOWS.
function(lamp_check_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALLOWS")
    lamp_linked_closure(${target} reached)
    foreach(dependency IN LISTS reached)
        if(dependency MATCHES "^(lamp_|Qt6::(Core|DBus|Gui|Widgets|SerialPort|Network|Test)$)"
           AND NOT dependency STREQUAL "lamp_options"
           AND NOT dependency IN_LIST arg_ALLOWS)
            message(FATAL_ERROR "${target} must not depend on ${dependency} (allowed: ${arg_ALLOWS})")
        endif()
    endforeach()
endfunction()

function(lamp_check_layers)
    lamp_check_layer(lamp_pattern ALLOWS Qt6::Core)
    lamp_check_layer(lamp_playback ALLOWS lamp_pattern Qt6::Core)
    lamp_check_layer(lamp_platform ALLOWS Qt6::Core)
    lamp_check_layer(lamp_serial ALLOWS Qt6::Core Qt6::SerialPort)
    lamp_check_layer(lamp_service ALLOWS Qt6::Core)
    lamp_check_layer(lamp_link ALLOWS lamp_serial lamp_pattern Qt6::Core Qt6::SerialPort)
    lamp_check_layer(lamp_session ALLOWS lamp_link lamp_playback lamp_platform lamp_serial
                                         lamp_pattern Qt6::Core Qt6::SerialPort)
    lamp_check_layer(lamp_patternfile ALLOWS lamp_pattern lamp_platform Qt6::Core)
    lamp_check_layer(lamp_player ALLOWS lamp_patternfile lamp_session lamp_link lamp_playback
                                        lamp_platform lamp_serial lamp_pattern Qt6::Core
                                        Qt6::SerialPort)
    lamp_check_layer(lamp_control_protocol ALLOWS lamp_playback lamp_pattern lamp_platform
                                                  Qt6::Core)
    lamp_check_layer(lamp_control ALLOWS lamp_control_protocol lamp_playback lamp_pattern
                                         lamp_platform Qt6::Core)
    lamp_check_layer(lamp_mpris ALLOWS lamp_session lamp_link lamp_playback lamp_platform
                                       lamp_serial lamp_pattern Qt6::Core Qt6::SerialPort Qt6::DBus)
    lamp_check_layer(lamp_mqtt ALLOWS Qt6::Core)
    set(player lamp_player lamp_patternfile lamp_session lamp_link lamp_playback lamp_platform
               lamp_serial lamp_pattern Qt6::Core Qt6::SerialPort)
    lamp_check_layer(lamp_control_remote ALLOWS lamp_control lamp_control_protocol ${player})
    lamp_check_layer(lamp_mqtt_remote ALLOWS lamp_mqtt ${player})
endfunction()
