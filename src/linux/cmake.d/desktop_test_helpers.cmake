# Helper programs of the desktop tests (a GTK window to paste into).
if(SAYVEL_TESTS)
  add_executable(sayvel_text_window ${CMAKE_SOURCE_DIR}/tests/desktop/helpers/text_window.cpp)
  target_link_libraries(sayvel_text_window PRIVATE PkgConfig::SAYVEL_LINUX_DEPS)
  set_target_properties(sayvel_text_window PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
endif()
