# Helper programs of the desktop tests (a GTK window to paste into, a
# clipboard manager); the whole-program benchmark pastes into the window too.
if(SAYVEL_TESTS OR SAYVEL_BENCH)
  add_executable(sayvel_text_window ${CMAKE_SOURCE_DIR}/tests/desktop/helpers/text_window.cpp)
  target_link_libraries(sayvel_text_window PRIVATE PkgConfig::SAYVEL_LINUX_DEPS)
  add_executable(sayvel_clipboard_manager
    ${CMAKE_SOURCE_DIR}/tests/desktop/helpers/clipboard_manager.cpp)
  target_link_libraries(sayvel_clipboard_manager PRIVATE PkgConfig::SAYVEL_LINUX_DEPS)
  set_target_properties(sayvel_text_window sayvel_clipboard_manager PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
endif()

# The GTK 4 window of the Wayland tests, where GTK 4 is there to build it.
if(SAYVEL_TESTS)
  pkg_check_modules(SAYVEL_GTK4 QUIET IMPORTED_TARGET gtk4)
  if(SAYVEL_GTK4_FOUND)
    add_executable(sayvel_text_window_gtk4
      ${CMAKE_SOURCE_DIR}/tests/desktop/helpers/text_window_gtk4.cpp)
    target_link_libraries(sayvel_text_window_gtk4 PRIVATE PkgConfig::SAYVEL_GTK4)
    set_target_properties(sayvel_text_window_gtk4 PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
  endif()
endif()
