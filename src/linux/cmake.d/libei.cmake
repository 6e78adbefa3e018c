# The paste chord through the desktop portal's EIS socket (*_ei.cpp), built
# only where pkg-config finds libei (not in Debian 12). Without it the
# portal's RemoteDesktop route is not taken: a Wayland desktop that offers
# only the portal runs on X11 through XWayland, as before.
pkg_check_modules(SAYVEL_LIBEI IMPORTED_TARGET libei-1.0 xkbcommon)
if(SAYVEL_LIBEI_FOUND)
  message(STATUS "Portal keyboard through libei built")
  file(GLOB SAYVEL_EI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/linux/*_ei.cpp)
  target_sources(sayvel_backend PRIVATE ${SAYVEL_EI_SOURCES})
  target_link_libraries(sayvel_backend PUBLIC PkgConfig::SAYVEL_LIBEI)
  target_compile_definitions(sayvel_backend PUBLIC SAYVEL_HAVE_LIBEI)
else()
  message(STATUS "Portal keyboard through libei not built (no libei-1.0)")
endif()
