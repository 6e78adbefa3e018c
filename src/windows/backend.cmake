# The Windows back-end's Win32 pieces (src/windows/*_win32.cpp: the tray,
# the dialogs, the wizard, the session entries, ...). The seam's program
# target `sayvel_backend` is made from them once every area of the seam
# has its Windows entries.
file(GLOB SAYVEL_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/windows/*_win32.cpp)
add_library(sayvel_win32 STATIC ${SAYVEL_WIN32_SOURCES})
target_link_libraries(sayvel_win32 PUBLIC sayvel_core user32 gdi32 shell32 ole32 windowscodecs
  dwmapi uuid)
