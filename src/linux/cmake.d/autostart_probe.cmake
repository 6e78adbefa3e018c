# The package stage's reader of the autostart entry (the entry the core
# writes, read by GLib as a session reads it).
if(SAYVEL_TESTS)
  pkg_check_modules(SAYVEL_GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
  add_executable(sayvel_autostart_probe
    ${CMAKE_SOURCE_DIR}/tests/desktop/helpers/autostart_probe.cpp)
  target_link_libraries(sayvel_autostart_probe PRIVATE sayvel_core PkgConfig::SAYVEL_GIO_UNIX)
  set_target_properties(sayvel_autostart_probe PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
endif()
