# The macOS back-end: Objective-C++ over AppKit, Quartz Event Services, Core
# Foundation and the Accessibility API, built and linked on Apple systems
# only (on Debian the same files are type-checked by
# scripts/stages/45-macos-check.sh), on the code it shares with Linux
# (src/posix/posix.cmake: process spawning, the dialog-process client).
enable_language(OBJCXX)
include(${CMAKE_SOURCE_DIR}/src/posix/posix.cmake)

file(GLOB SAYVEL_BACKEND_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/macos/*.mm ${CMAKE_SOURCE_DIR}/src/macos/*.cpp)
add_library(sayvel_backend STATIC ${SAYVEL_BACKEND_SOURCES})
# Every framework a file imports is linked here (the compile check on
# Debian compares the two).
target_link_libraries(sayvel_backend PUBLIC sayvel_io sayvel_posix
  "-framework AppKit" "-framework ApplicationServices" "-framework AVFoundation"
  "-framework CoreFoundation" "-framework Foundation" "-framework UserNotifications")
# ARC for every Objective-C++ file; a name that Apple deprecates later than
# the deployment target warns without failing the build (here only).
target_compile_options(sayvel_backend PRIVATE
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc> -Wno-error=deprecated-declarations)

# The dialog runner, beside the program (posix/dialog_process finds it there).
add_executable(sayvel-dialog ${CMAKE_SOURCE_DIR}/src/macos/dialog/dialog_main.mm)
target_link_libraries(sayvel-dialog PRIVATE sayvel_core "-framework AppKit")
target_compile_options(sayvel-dialog PRIVATE -fobjc-arc -Wno-error=deprecated-declarations)
set_target_properties(sayvel-dialog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
list(APPEND SAYVEL_BACKEND_HELPERS sayvel-dialog)

# Installed mode: the application bundle. The executables in Contents/MacOS,
# the icons and the settings template in Contents/Resources (where
# core/paths looks for them, next to the executable's folder), and an
# Info.plist whose LSUIElement makes the program an agent without a Dock
# icon (a bundle's information dictionary cannot be changed at run time).
if(SAYVEL_INSTALLED)
  set(SAYVEL_BUNDLE_ID "local.sayvel.Sayvel" CACHE STRING "The application bundle's identifier")
  set(SAYVEL_BUNDLE ${CMAKE_BINARY_DIR}/Sayvel.app)
  configure_file(${CMAKE_SOURCE_DIR}/src/macos/Info.plist.in
    ${SAYVEL_BUNDLE}/Contents/Info.plist @ONLY)
  add_custom_target(sayvel_bundle ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory
      ${SAYVEL_BUNDLE}/Contents/MacOS ${SAYVEL_BUNDLE}/Contents/Resources
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sayvel> $<TARGET_FILE:sayvel-dialog>
      ${SAYVEL_BUNDLE}/Contents/MacOS/
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/icons
      ${SAYVEL_BUNDLE}/Contents/Resources/icons
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/icons/appicon.icns
      ${CMAKE_SOURCE_DIR}/config.json.example ${SAYVEL_BUNDLE}/Contents/Resources/
    VERBATIM)
  add_dependencies(sayvel_bundle sayvel sayvel-dialog)
  install(DIRECTORY ${SAYVEL_BUNDLE} DESTINATION . USE_SOURCE_PERMISSIONS)
endif()
