# The Wayland route of the Linux back-end (the *_wayland.cpp and *_sway.cpp
# files): libwayland-client and xkbcommon, and client code that
# wayland-scanner generates at build time from the protocol descriptions:
# the standard ones from wayland-protocols, the wlr data-control and
# foreign-toplevel ones and the virtual keyboard from the folder that
# scripts/lib/wayland-xml.sh fills at set-up. Anything missing leaves the
# route out (SAYVEL_HAVE_WAYLAND undefined): the program is then built for
# X11 only, as before.
set(SAYVEL_WAYLAND_XML_DIR "${CMAKE_SOURCE_DIR}/build/wayland-xml" CACHE PATH
    "Folder of the wlr and virtual-keyboard protocol descriptions (scripts/lib/wayland-xml.sh)")
pkg_check_modules(SAYVEL_WAYLAND_DEPS IMPORTED_TARGET wayland-client xkbcommon)
find_program(SAYVEL_WAYLAND_SCANNER wayland-scanner)
set(SAYVEL_WAYLAND_PROTOCOLS
    wlr-data-control-unstable-v1 wlr-foreign-toplevel-management-unstable-v1
    virtual-keyboard-unstable-v1)
set(SAYVEL_WAYLAND_OK ${SAYVEL_WAYLAND_DEPS_FOUND})
if(NOT SAYVEL_WAYLAND_SCANNER)
  set(SAYVEL_WAYLAND_OK FALSE)
endif()
foreach(protocol IN LISTS SAYVEL_WAYLAND_PROTOCOLS)
  if(NOT EXISTS "${SAYVEL_WAYLAND_XML_DIR}/${protocol}.xml")
    set(SAYVEL_WAYLAND_OK FALSE)
  endif()
endforeach()

if(NOT SAYVEL_WAYLAND_OK)
  message(STATUS "Wayland route not built (needs wayland-client, xkbcommon, wayland-scanner and "
                 "the protocol files in ${SAYVEL_WAYLAND_XML_DIR})")
  set(SAYVEL_HAVE_WAYLAND FALSE)
else()
  message(STATUS "Wayland route built")
  set(SAYVEL_HAVE_WAYLAND TRUE)
  set(generated "${CMAKE_BINARY_DIR}/wayland-protocols")
  file(MAKE_DIRECTORY "${generated}")
  set(generated_sources)
  foreach(protocol IN LISTS SAYVEL_WAYLAND_PROTOCOLS)
    set(xml "${SAYVEL_WAYLAND_XML_DIR}/${protocol}.xml")
    add_custom_command(
      OUTPUT "${generated}/${protocol}-client.h" "${generated}/${protocol}.c"
      COMMAND ${SAYVEL_WAYLAND_SCANNER} client-header "${xml}" "${generated}/${protocol}-client.h"
      COMMAND ${SAYVEL_WAYLAND_SCANNER} private-code "${xml}" "${generated}/${protocol}.c"
      DEPENDS "${xml}"
      VERBATIM)
    list(APPEND generated_sources "${generated}/${protocol}.c")
  endforeach()
  # The generated C is built as a library of its own, free of the
  # project's warning flags, which are for our code.
  add_library(sayvel_wayland_protocols STATIC ${generated_sources})
  target_include_directories(sayvel_wayland_protocols PUBLIC "${generated}")
  target_link_libraries(sayvel_wayland_protocols PUBLIC PkgConfig::SAYVEL_WAYLAND_DEPS)
  set_target_properties(sayvel_wayland_protocols PROPERTIES LINKER_LANGUAGE C)
  file(GLOB SAYVEL_WAYLAND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/linux/*_wayland.cpp
       ${CMAKE_SOURCE_DIR}/src/linux/*_sway.cpp)
  target_sources(sayvel_backend PRIVATE ${SAYVEL_WAYLAND_SOURCES})
  target_link_libraries(sayvel_backend PUBLIC sayvel_wayland_protocols)
  target_compile_definitions(sayvel_backend PUBLIC SAYVEL_HAVE_WAYLAND)
endif()
