# Run by CPack once the programs are installed into its staging folder and
# stripped, before it packs them: removes the .comment section (the
# compilers' version strings), which the strip CPack runs keeps, as
# Debian's own packaging does.
file(GLOB_RECURSE programs LIST_DIRECTORIES false
  ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/* ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libexec/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CPACK_SAYVEL_OBJCOPY} --remove-section=.comment ${program}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot remove the .comment section of ${program}")
  endif()
endforeach()
