# The Debian packages (cmake --build BUILD --target package), one per
# component: quarnel for players (the launcher, the console updater, the hosts
# helper and the polkit action that lets the launcher run it with the
# player's permission, the menu entry and its icon) and quarnel-publish for
# operators. The programs go to /usr/lib/quarnel with the launcher's pictures
# beside them, where it looks for them, and the commands to /usr/bin as links
# to them.
set(program_dir lib/quarnel)
install(TARGETS QuarnelUpdater quarnel-update quarnel-hosts RUNTIME DESTINATION ${program_dir} COMPONENT player)
install(TARGETS quarnel-publish RUNTIME DESTINATION ${program_dir} COMPONENT operator)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${program_dir}/assets COMPONENT player)

# /proc/self/exe names the link's target, so a program started from /usr/bin
# still finds what lies beside it.
set(links ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${links})
foreach(program QuarnelUpdater:player quarnel-update:player quarnel-publish:operator)
  string(REPLACE ":" ";" program "${program}")
  list(GET program 0 name)
  list(GET program 1 component)
  file(CREATE_LINK ../${program_dir}/${name} ${links}/${name} SYMBOLIC)
  install(FILES ${links}/${name} DESTINATION bin COMPONENT ${component})
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/org.quarnel.launcher.hosts.policy.in
               ${CMAKE_BINARY_DIR}/org.quarnel.launcher.hosts.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.quarnel.launcher.hosts.policy DESTINATION share/polkit-1/actions COMPONENT player)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quarnel.desktop DESTINATION share/applications COMPONENT player)
# The icon is the one the first run's shortcut names in assets/.
install(FILES ${CMAKE_SOURCE_DIR}/assets/quarnel.png DESTINATION share/icons/hicolor/48x48/apps COMPONENT player)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VENDOR Quarnel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL player operator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quarnel developers <dev@quarnel.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME quarnel)
# Each package's description: its summary line, then the text.
set(CPACK_DEBIAN_PLAYER_DESCRIPTION "Quarnel game launcher and updater
The launcher a game service hands its players: it shows the service's news, \
brings the game client's files up to the current release and starts the game. \
With the console updater quarnel-update and the hosts helper.")
# Without pkexec the launcher leaves the hosts file alone and says so.
set(CPACK_DEBIAN_PLAYER_PACKAGE_RECOMMENDS pkexec)

set(CPACK_DEBIAN_OPERATOR_PACKAGE_NAME quarnel-publish)
set(CPACK_DEBIAN_OPERATOR_PACKAGE_SECTION net)
set(CPACK_DEBIAN_OPERATOR_DESCRIPTION "Quarnel release publishing tool
The operator's tool quarnel-publish: it turns a game client's folder into \
the release that Quarnel launchers update from, signs it, checks a release \
as the launchers see it and serves one for a try.")
include(CPack)
