# The Debian package of the installed mode: `scripts/package` configures a
# tree with SAYVEL_INSTALLED=ON and prefix /usr and runs cpack, which
# installs into a staging folder and packs it, then checks the package
# with lintian (packaging/linux/sayvel.lintian-overrides lists what it may
# say, each with its reason). The shared libraries the programs link are
# turned into package dependencies by dpkg-shlibdeps.
set(SAYVEL_PACKAGING ${CMAKE_SOURCE_DIR}/packaging/linux)

# The theme's icon at each size the hicolor theme lists, scaled at build
# time from the application icon (a panel or a menu picks the size it
# draws at, and scales nothing itself).
pkg_check_modules(SAYVEL_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(sayvel_scale_icon ${SAYVEL_PACKAGING}/scale_icon.cpp)
target_link_libraries(sayvel_scale_icon PRIVATE PkgConfig::SAYVEL_PIXBUF)
set(SAYVEL_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_outputs "")
foreach(size IN LISTS SAYVEL_ICON_SIZES)
  set(out ${CMAKE_BINARY_DIR}/hicolor/${size}x${size}/apps/sayvel.png)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/hicolor/${size}x${size}/apps
    COMMAND sayvel_scale_icon ${CMAKE_SOURCE_DIR}/icons/appicon.png ${size} ${out}
    DEPENDS sayvel_scale_icon ${CMAKE_SOURCE_DIR}/icons/appicon.png
    COMMENT "Scaling the application icon to ${size} px" VERBATIM)
  list(APPEND icon_outputs ${out})
endforeach()

# The manual page and the changelog, compressed as Debian wants them
# (gzip -9n: no name and no time stamp in the header, so the same input
# makes the same file).
configure_file(${SAYVEL_PACKAGING}/sayvel.1.in ${CMAKE_BINARY_DIR}/packaging/sayvel.1 @ONLY)
find_program(SAYVEL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/sayvel.1.gz
  COMMAND ${SAYVEL_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/sayvel.1 -c
    > ${CMAKE_BINARY_DIR}/packaging/sayvel.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/sayvel.1)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${SAYVEL_GZIP} -9nf ${SAYVEL_PACKAGING}/changelog -c
    > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${SAYVEL_PACKAGING}/changelog)
add_custom_target(sayvel_package_files ALL DEPENDS ${icon_outputs}
  ${CMAKE_BINARY_DIR}/packaging/sayvel.1.gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

install(DIRECTORY ${CMAKE_BINARY_DIR}/hicolor DESTINATION share/icons)
install(FILES ${CMAKE_BINARY_DIR}/packaging/sayvel.1.gz DESTINATION share/man/man1)
# A native package (the project packs itself): its changelog is
# changelog.gz, not changelog.Debian.gz.
install(FILES ${SAYVEL_PACKAGING}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION share/doc/sayvel)
install(FILES ${SAYVEL_PACKAGING}/sayvel.lintian-overrides
  DESTINATION share/lintian/overrides RENAME sayvel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sayvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation for the desktop")
# The synopsis is the line above; the long description must not repeat it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Hold a hotkey, speak and let go: the recording is transcribed by a
speech-to-text service, cleaned up by a language model and pasted into
the application that has the focus. A double tap locks recording on for
hands-free dictation. Runs in the tray of an X11 desktop.")
# The project has no role address of its own yet: .invalid says so, and
# lintian accepts it (it checks the address's form, not its domain).
set(CPACK_PACKAGE_CONTACT "Sayvel developers <dev@sayvel.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SAYVEL_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${SAYVEL_PACKAGING}/strip_comments.cmake)
# Opening the Groq console page uses xdg-open; the tray is best hosted by a
# StatusNotifierItem panel, which any desktop provides.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
include(CPack)
