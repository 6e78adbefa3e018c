# The Windows back-end's Win32 pieces (src/windows/*_win32.cpp: keys,
# paste, focus, cues, ...), and the resources of the program. The seam's
# program target `sayvel_backend` is made from them once every area of the
# seam has its Windows entries.
file(GLOB SAYVEL_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/windows/*_win32.cpp)
add_library(sayvel_win32 STATIC ${SAYVEL_WIN32_SOURCES})
target_link_libraries(sayvel_win32 PUBLIC sayvel_core user32 advapi32 psapi winmm gdi32 shell32 ole32 wtsapi32
  windowscodecs dwmapi uuid)

# The manifest (common controls 6, per-monitor DPI awareness v2, long
# paths) and the version information, both configured with the project's
# version. A resource inside a static library is never pulled into a link,
# so its object goes to every executable that links the Win32 pieces.
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/src/windows/sayvel.manifest.in
  ${CMAKE_BINARY_DIR}/resources/sayvel.manifest @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/windows/sayvel.rc.in
  ${CMAKE_BINARY_DIR}/resources/sayvel.rc @ONLY)
add_library(sayvel_win32_resources OBJECT ${CMAKE_BINARY_DIR}/resources/sayvel.rc)
target_sources(sayvel_win32 INTERFACE $<TARGET_OBJECTS:sayvel_win32_resources>)

# Every area of the seam has its Windows entries: the program's back-end
# is the Win32 pieces over the I/O back-ends (WinHTTP, PortAudio).
add_library(sayvel_backend INTERFACE)
target_link_libraries(sayvel_backend INTERFACE sayvel_win32 sayvel_io)

# The installed build is one program twice: bin\sayvel.exe, a windowed
# (GUI-subsystem) program, which the Start-menu shortcut and the Run value
# start without a console window, and bin\sayvel.com, the same program
# as a console one for a console (`sayvel` there runs the .com, which
# PATHEXT puts before the .exe; the shell waits for it and gets its exit
# status). The development build stays a console program. Only the PE
# header's subsystem differs: both keep the C runtime's main() entry.
function(sayvel_backend_program program)
  if(NOT SAYVEL_INSTALLED)
    return()
  endif()
  target_link_options(${program} PRIVATE -Wl,--subsystem,windows)
  add_executable(sayvel_console ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(sayvel_console PRIVATE sayvel_app sayvel_backend)
  set_target_properties(sayvel_console PROPERTIES OUTPUT_NAME sayvel SUFFIX .com)
  add_dependencies(${program} sayvel_console)
  install(TARGETS sayvel_console RUNTIME DESTINATION bin)
endfunction()

# The installed layout (scripts/package-windows installs it and packs it
# with packaging/windows/sayvel.nsi): Sayvel\bin\sayvel.exe beside
# Sayvel\Resources, which installed mode finds as the executable's folder
# joined with ".." and "Resources".
set(SAYVEL_RESOURCES_DESTINATION Resources)
