# Read by cpack before it makes each package: the Debian packages put the files where the
# build's install rules do, so they need a build configured for the prefix /usr; any other
# would ship the libraries outside the multiarch folder.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_VASK_INSTALL_PREFIX MATCHES "^/usr/?$")
  message(FATAL_ERROR "The Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one installs to ${CPACK_VASK_INSTALL_PREFIX}, libraries in ${CPACK_VASK_INSTALL_LIBDIR}).")
endif()
