# The Debian package of the installed mode: `scripts/package` configures a
# tree with SAYVEL_INSTALLED=ON and prefix /usr and runs cpack, which
# installs into a staging folder and packs it. The shared libraries the
# programs link are turned into package dependencies by dpkg-shlibdeps.
install(FILES ${CMAKE_SOURCE_DIR}/icons/appicon.png
  DESTINATION share/icons/hicolor/256x256/apps RENAME sayvel.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sayvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation for the desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Push-to-talk dictation for the desktop
Hold a hotkey, speak and let go: the recording is transcribed, cleaned up
and pasted into the application that has the focus. A double tap locks
recording on for hands-free dictation.")
set(CPACK_PACKAGE_CONTACT "Sayvel developers <dev@sayvel.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Opening the Groq console page uses xdg-open; the tray is best hosted by a
# StatusNotifierItem panel, which any desktop provides.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
include(CPack)
