# The dialog process (sayvel-dialog), built beside the program so that
# posix/dialog_process finds it next to the running executable in the build
# tree; installed as a program of the package's own, not a command
# (<prefix>/libexec/sayvel), and the desktop entry.
add_executable(sayvel-dialog ${CMAKE_SOURCE_DIR}/src/linux/dialog/dialog_main.cpp)
target_link_libraries(sayvel-dialog PRIVATE sayvel_backend)
set_target_properties(sayvel-dialog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS sayvel-dialog RUNTIME DESTINATION libexec/sayvel)

# The desktop entry names the program by its absolute path (its icon by the
# theme name that package.cmake installs), so it is written at install time,
# when the prefix (cmake --install --prefix) is known.
set(SAYVEL_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/linux/sayvel.desktop.in)
install(CODE "
  set(SAYVEL_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/sayvel\")
  set(SAYVEL_DESKTOP_ICON \"sayvel\")
  set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/sayvel.desktop\")
  message(STATUS \"Installing: \${dest}\")
  configure_file(\"${SAYVEL_DESKTOP_TEMPLATE}\" \"\${dest}\" @ONLY)
")

# Building the program builds its dialog process too.
list(APPEND SAYVEL_BACKEND_HELPERS sayvel-dialog)
