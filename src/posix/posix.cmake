# Code that the Linux and macOS back-ends share (process spawning, children
# fed through pipes, Restart's relaunch, the dialog-process client):
# `sayvel_posix`, included by their backend.cmake.
# sys_posix.cpp is not part of it: it is the sys layer under the core
# (sayvel_sys, root CMakeLists.txt), which stands on libc alone.
if(NOT TARGET sayvel_posix)
  add_library(sayvel_posix STATIC
    ${CMAKE_SOURCE_DIR}/src/posix/spawn_posix.cpp
    ${CMAKE_SOURCE_DIR}/src/posix/child_posix.cpp
    ${CMAKE_SOURCE_DIR}/src/posix/relaunch_posix.cpp
    ${CMAKE_SOURCE_DIR}/src/posix/dialog_process.cpp)
  target_link_libraries(sayvel_posix PUBLIC sayvel_core)
endif()
