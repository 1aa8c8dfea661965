# Installation in two parts, each a Debian package (`make package`):
#   lamp-player: the window program, the virtual lamp's window, the desktop entry, the icon, the
#                examples, their manual pages;
#   lamp-web:    the lamps from a phone: lamp-web, its unit (not enabled), its settings file, the
#                token its maintainer script makes, its manual page and bash completion;
#   lamp-play:   the player with no window, its client lamp-ctl, the pattern checker, the
#                virtual lamp with no window, the systemd units (one for the box's lamp, a
#                template for one a lamp, one for the virtual lamp) and their settings files,
#                their manual pages and bash completions.
# Each package carries the licence as Debian's copyright file.
# Their runtime dependencies come from the binaries (dpkg-shlibdeps), so lamp-play depends on
# Qt Core, Qt Serial Port, Qt Network (its control socket), libmosquitto and libsystemd alone.
include(GNUInstallDirs)
# Manual pages and the changelog are kept compressed, as Debian keeps them (gzip -n: the same
# bytes from every build).
find_program(LAMP_GZIP gzip REQUIRED)

install(TARGETS lamp-player virtual-lamp COMPONENT lamp-player
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)
install(FILES share/lamp-player.desktop COMPONENT lamp-player
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES share/lamp-player.svg COMPONENT lamp-player
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY examples/ COMPONENT lamp-player
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lamp-player/examples)
# The changelog's newest entry is this version: a release is a new entry there.
file(STRINGS share/debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^lamp-player \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "share/debian/changelog has no entry for ${PROJECT_VERSION} on top")
endif()
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog)
configure_file(share/debian/changelog ${changelog} COPYONLY)
add_custom_command(OUTPUT ${changelog}.gz COMMAND ${LAMP_GZIP} -9nkf ${changelog}
                   DEPENDS ${changelog} VERBATIM)
foreach(package lamp-player lamp-play lamp-web)
    install(FILES share/debian/copyright ${changelog}.gz COMPONENT ${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package})
endforeach()

# The units read their settings from /etc (below the prefix when that is not /usr) and run the
# installed binary; both paths are written into them here, and the sandbox they share.
# lamp-play.service plays the one lamp that /etc/default/lamp-play names, lamp-play@NAME.service
# the lamp that /etc/lamp-play/NAME.conf names.
set(LAMP_PLAY_ENVIRONMENT ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/lamp-play)
# The drop-in that opens the network for MQTT, installed unlinked: the unit stays without one.
set(LAMP_PLAY_MQTT_DROPIN ${CMAKE_INSTALL_FULL_DATADIR}/lamp-play/mqtt.conf)
# The one that opens it for the live input (E1.31, Art-Net), the same way.
set(LAMP_PLAY_LIVE_DROPIN ${CMAKE_INSTALL_FULL_DATADIR}/lamp-play/live.conf)
set(LAMP_PLAY_INSTANCE_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lamp-play)
file(READ share/lamp-play.sandbox LAMP_PLAY_SANDBOX)
string(STRIP "${LAMP_PLAY_SANDBOX}" LAMP_PLAY_SANDBOX)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS share/lamp-play.sandbox)
# The virtual lamp's unit names its device here, the name a lamp-play unit is given as LAMP_PORT.
set(LAMP_VIRTUAL_LINK /run/lamp-virtual/tty)
set(LAMP_PLAY_UNITS lamp-play.service lamp-play@.service lamp-virtual.service)
foreach(unit IN LISTS LAMP_PLAY_UNITS)
    configure_file(share/${unit}.in ${unit} @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${unit} COMPONENT lamp-play
            DESTINATION lib/systemd/system)
endforeach()
# Both units read the same settings, from one source with the same comments: only the lines on
# which unit reads them, and how to start it, differ.
set(LAMP_SETTINGS_UNIT lamp-play)
set(LAMP_SETTINGS_HOW "# After a change: systemctl restart lamp-play.")
configure_file(share/lamp-play.default lamp-play.default @ONLY)
set(LAMP_SETTINGS_UNIT lamp-play@NAME)
set(LAMP_SETTINGS_HOW "# Copied as ${LAMP_PLAY_INSTANCE_DIR}/NAME.conf, one file (and one unit) a lamp: systemctl
# enable --now lamp-play@NAME starts it now and at every boot; after a change: systemctl restart
# lamp-play@NAME.")
configure_file(share/lamp-play.default lamp-play-example.conf @ONLY)
configure_file(share/lamp-play-mqtt.conf lamp-play-mqtt.conf @ONLY)
configure_file(share/lamp-play-live.conf lamp-play-live.conf @ONLY)
install(TARGETS lamp-play lamp-check lamp-ctl virtual-lamp-headless COMPONENT lamp-play
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lamp-play.default COMPONENT lamp-play
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME lamp-play)
# A lamp's settings to copy, as NAME.conf beside it.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lamp-play-example.conf COMPONENT lamp-play
        DESTINATION ${LAMP_PLAY_INSTANCE_DIR} RENAME example.conf)
# One drop-in for either unit, linked into the folder of drop-ins of the unit that needs it.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lamp-play-mqtt.conf COMPONENT lamp-play
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lamp-play RENAME mqtt.conf)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lamp-play-live.conf COMPONENT lamp-play
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lamp-play RENAME live.conf)
# The pattern the settings file names until the user names another.
install(FILES examples/blink.txt COMPONENT lamp-play
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lamp-play RENAME pattern.txt)

# lamp-web's unit reads its settings from /etc/default/lamp-web and its token, which the
# package's postinst makes, from /etc/lamp-web/token.
set(LAMP_WEB_ENVIRONMENT ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/lamp-web)
set(LAMP_WEB_TOKEN ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lamp-web/token)
set(LAMP_WEB_UNITS lamp-web.service)
configure_file(share/lamp-web.service.in lamp-web.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lamp-web.service COMPONENT lamp-web
        DESTINATION lib/systemd/system)
install(TARGETS lamp-web COMPONENT lamp-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES share/lamp-web.default COMPONENT lamp-web
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME lamp-web)

# The manual pages, with the version and the installed paths filled in, compressed as Debian
# keeps them.
set(LAMP_MAN_PAGES lamp-player virtual-lamp virtual-lamp-headless lamp-play lamp-check lamp-ctl
    lamp-web)
set(LAMP_MAN_COMPONENT_lamp-player lamp-player)
set(LAMP_MAN_COMPONENT_virtual-lamp lamp-player)
# One page for both virtual lamps, in the package of each.
set(LAMP_MAN_COMPONENT_virtual-lamp-headless lamp-play)
set(LAMP_MAN_SOURCE_virtual-lamp-headless virtual-lamp)
set(LAMP_MAN_COMPONENT_lamp-play lamp-play)
set(LAMP_MAN_COMPONENT_lamp-check lamp-play)
set(LAMP_MAN_COMPONENT_lamp-ctl lamp-play)
set(LAMP_MAN_COMPONENT_lamp-web lamp-web)
set(compressed_pages)
foreach(page IN LISTS LAMP_MAN_PAGES)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
    set(from ${page})
    if(DEFINED LAMP_MAN_SOURCE_${page})
        set(from ${LAMP_MAN_SOURCE_${page}})
    endif()
    configure_file(share/man/${from}.1.in ${source} @ONLY)
    add_custom_command(OUTPUT ${source}.gz COMMAND ${LAMP_GZIP} -9nkf ${source}
                       DEPENDS ${source} VERBATIM)
    list(APPEND compressed_pages ${source}.gz)
    install(FILES ${source}.gz COMPONENT ${LAMP_MAN_COMPONENT_${page}}
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(lamp-docs ALL DEPENDS ${compressed_pages} ${changelog}.gz)

# Bash completions go where bash-completion looks for them, below this prefix.
set(LAMP_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_get_variable(system_completions bash-completion completionsdir)
    if(system_completions)
        cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${system_completions}" NORMALIZE below_prefix)
        if(below_prefix)
            set(LAMP_BASH_COMPLETION_DIR ${system_completions})
        endif()
    endif()
endif()
install(FILES share/bash-completion/lamp-play share/bash-completion/lamp-check
              share/bash-completion/lamp-ctl
        COMPONENT lamp-play DESTINATION ${LAMP_BASH_COMPLETION_DIR})
install(FILES share/bash-completion/lamp-web COMPONENT lamp-web
        DESTINATION ${LAMP_BASH_COMPLETION_DIR})

# A settings file the user edits must survive upgrades: a conffile. The units are not enabled on
# install (the lamp must be named first); the scripts do what debhelper's would for that.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb-lamp-play/conffiles
     "${LAMP_PLAY_ENVIRONMENT}\n${LAMP_PLAY_INSTANCE_DIR}/example.conf\n")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb-lamp-web/conffiles "${LAMP_WEB_ENVIRONMENT}\n")

set(CPACK_COMPONENTS_ALL lamp-player lamp-play lamp-web)
# The settings file lives in /etc, outside the prefix: packaged with its full path.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_VENDOR "lamp-player")
# The packages' Maintainer; whoever publishes them names a mailbox that is read. The default is
# a domain that exists nowhere (.invalid), so no mail is ever sent to a stranger.
set(LAMP_PACKAGE_CONTACT "lamp-player developers <lamp-player@lamp-player.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${LAMP_PACKAGE_CONTACT})
# Debian ships binaries without their symbol tables.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_LAMP-PLAYER_PACKAGE_NAME lamp-player)
set(CPACK_DEBIAN_LAMP-PLAYER_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_LAMP-PLAYER_DESCRIPTION "The window program: lists a pattern file's comments
and frames and plays the frames in a loop, three bytes a frame. Comes with a
virtual lamp on a pseudo-terminal and sample patterns.")
set(CPACK_DEBIAN_LAMP-PLAY_PACKAGE_NAME lamp-play)
set(CPACK_DEBIAN_LAMP-PLAY_DESCRIPTION "The player with no window, for boxes with no display:
plays one pattern file in a loop, reloads it on SIGHUP, and comes with a
systemd unit that starts it at boot, with lamp-ctl to steer it while it
plays, and with the pattern checker.")
# The unit's ExecReload sends SIGHUP with procps's kill.
set(CPACK_DEBIAN_LAMP-PLAY_PACKAGE_DEPENDS procps)
set(CPACK_DEBIAN_LAMP-PLAY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/deb-lamp-play/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/share/debian/lamp-play/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/share/debian/lamp-play/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/share/debian/lamp-play/postrm)
set(CPACK_DEBIAN_LAMP-WEB_PACKAGE_NAME lamp-web)
set(CPACK_DEBIAN_LAMP-WEB_PACKAGE_SECTION net)
set(CPACK_DEBIAN_LAMP-WEB_DESCRIPTION "The box's lamps from a phone: a page, a REST API and
live events over the control sockets of the lamp-play players, for whoever
holds the token made at install. Plays nothing itself; no window system.")
# The unit's ExecReload sends SIGHUP with procps's kill; the players it serves are lamp-play's.
set(CPACK_DEBIAN_LAMP-WEB_PACKAGE_DEPENDS procps)
set(CPACK_DEBIAN_LAMP-WEB_PACKAGE_RECOMMENDS "lamp-play (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LAMP-WEB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/deb-lamp-web/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/share/debian/lamp-web/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/share/debian/lamp-web/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/share/debian/lamp-web/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The window's package brings the checker (and the player) along.
set(CPACK_DEBIAN_LAMP-PLAYER_PACKAGE_DEPENDS "lamp-play (= ${PROJECT_VERSION})")
include(CPack)
