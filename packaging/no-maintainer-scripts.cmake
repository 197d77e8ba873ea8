# CPack post-build step: takes out the postinst and postrm that CPack writes to call
# ldconfig for every library below /usr/lib. Ours lie in a private folder the loader does not
# search, so neither ldconfig nor its trigger has anything to do, and the package needs no
# maintainer scripts at all. dpkg-deb packs the package again, unchanged otherwise.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/no-maintainer-scripts")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
