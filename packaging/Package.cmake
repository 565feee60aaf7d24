# The Debian package (cmake --build BUILD --target package): the programs in
# /usr/lib/quarnel with the launcher's pictures beside them, where it looks
# for them, the commands in /usr/bin as links to them, and the polkit action
# that lets the launcher run the hosts helper with the player's permission.
set(program_dir lib/quarnel)
install(TARGETS QuarnelUpdater quarnel-update quarnel-publish quarnel-hosts RUNTIME DESTINATION ${program_dir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${program_dir}/assets)

# /proc/self/exe names the link's target, so a program started from /usr/bin
# still finds what lies beside it.
set(links ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${links})
foreach(program QuarnelUpdater quarnel-update quarnel-publish)
  file(CREATE_LINK ../${program_dir}/${program} ${links}/${program} SYMBOLIC)
  install(FILES ${links}/${program} DESTINATION bin)
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/org.quarnel.launcher.hosts.policy.in
               ${CMAKE_BINARY_DIR}/org.quarnel.launcher.hosts.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.quarnel.launcher.hosts.policy DESTINATION share/polkit-1/actions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VENDOR Quarnel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quarnel game launcher and updater")
set(CPACK_PACKAGE_DESCRIPTION
    "The launcher a game service hands its players: it shows the service's news, brings the game client's files up to the current release and starts the game. With the console updater quarnel-update and the operator's tool quarnel-publish.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quarnel developers <dev@quarnel.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without pkexec the launcher leaves the hosts file alone and says so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
include(CPack)
