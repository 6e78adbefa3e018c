# The Linux back-end: X11 and GTK code only, on the code it shares with
# macOS (src/posix/posix.cmake).
include(${CMAKE_SOURCE_DIR}/src/posix/posix.cmake)
file(GLOB SAYVEL_BACKEND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/linux/*.cpp)
# The Wayland route's files join only when its libraries and protocol
# descriptions are there (cmake.d/wayland.cmake), the libei ones only with
# libei (cmake.d/libei.cmake).
list(FILTER SAYVEL_BACKEND_SOURCES EXCLUDE REGEX "_(wayland|sway|ei)\\.cpp$")
add_library(sayvel_backend STATIC ${SAYVEL_BACKEND_SOURCES})
target_link_libraries(sayvel_backend PUBLIC sayvel_io sayvel_posix)

# Libraries of the Linux back-end (X11, XInput2, XTest, GTK 3, the
# StatusNotifierItem tray, notifications). Further build pieces of the
# back-end (the dialog process, ...) live in src/linux/cmake.d/*.cmake.
pkg_check_modules(SAYVEL_LINUX_DEPS REQUIRED IMPORTED_TARGET
  x11 xi xtst gtk+-3.0 ayatana-appindicator3-0.1 libnotify)
target_link_libraries(sayvel_backend PUBLIC PkgConfig::SAYVEL_LINUX_DEPS)
file(GLOB SAYVEL_LINUX_CMAKE_PIECES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/linux/cmake.d/*.cmake)
foreach(piece IN LISTS SAYVEL_LINUX_CMAKE_PIECES)
  include(${piece})
endforeach()
