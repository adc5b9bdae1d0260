# Run by cpack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS): finishes each one
# as Debian's own tools would. Binaries lose the .comment and .note sections too, not only the
# symbols (dh_strip's options), and the shared library's package drops the postinst and postrm
# that cpack writes to call ldconfig, since its ldconfig trigger does that once per dpkg run.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(name ${deb} NAME_WE)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/usr/*)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    execute_process(COMMAND file -b ${file} OUTPUT_VARIABLE kind)
    if(kind MATCHES "ELF.*shared object|ELF.*executable")
      execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded ${file}
                      COMMAND_ERROR_IS_FATAL ANY)
    elseif(kind MATCHES "ar archive")
      execute_process(COMMAND strip --strip-debug --remove-section=.comment --remove-section=.note
                              --enable-deterministic-archives ${file} COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  if(EXISTS ${tree}/DEBIAN/triggers)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  endif()
  execute_process(COMMAND sh -c "find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums"
                  WORKING_DIRECTORY ${tree} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
