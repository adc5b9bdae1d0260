# Debian packages (cpack -G DEB), split the way Debian ships a library: vask (the program, its
# manual page and bash completion), libvask3 (the shared library, named after its soname) and
# libvask-dev (header, static library, .so link, CMake package, pkg-config file). The runtime
# dependencies are read off the binaries by dpkg-shlibdeps (package dpkg-dev), so they follow
# what the build really links. The libraries belong in the multiarch folder, which
# GNUInstallDirs picks only for the prefix /usr: configure the packaging build with
# -DCMAKE_INSTALL_PREFIX=/usr (cmake/package_checks.cmake refuses any other).
set(CPACK_PACKAGE_NAME vask)
set(CPACK_PACKAGE_VENDOR "Vask developers")
set(CPACK_PACKAGE_CONTACT "Vask developers <vask@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships binaries stripped (the symbols belong in a -dbgsym package).
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL program)
if(VASK_LIBRARY)
  list(APPEND CPACK_COMPONENTS_ALL library development)
endif()
if(VASK_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each description below opens with its package's one-line summary.
# The shlibs file lets programs linked against the shared library depend on its package; only
# libvask3 holds a shared object, so only it gets one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vask)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
# The program links the shared library, which dpkg-shlibdeps finds in the build folder; the
# library's package (of the same build) is named here, since it is not installed yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libvask${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "context-modelling compressor
Vask predicts every byte from the bytes before it with a context model and
codes the predictions with a range coder. It compresses single files or
streams, in one stream or in independent blocks coded on several threads.
This package holds the vask program, its manual page and bash completion.")

set(VASK_LIBRARY_PACKAGE libvask${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${VASK_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libvask/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "context-modelling compressor - shared library
The engine of the vask compressor as a C++20 library: whole buffers and
streams, in the single-stream and the multi-block format.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvask-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library and pkg-config's Requires.private need xxhash's development files.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${VASK_LIBRARY_PACKAGE} (= ${PROJECT_VERSION}), libxxhash-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "context-modelling compressor - development files
The header, the static library, the CMake package (find_package(vask)) and
the pkg-config file of the vask engine library.")

# The module links the engine statically, so it needs no libvask3; it is built for one Python.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vask)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
math(EXPR VASK_PYTHON_NEXT_MINOR "${Python_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${VASK_PYTHON_NEXT_MINOR})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-distributed)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "context-modelling compressor - Python module
The vask compressor for Python 3 in the shape of the lzma module: compress,
decompress, open, a file class and incremental objects, in the single-stream
and the multi-block format, the listing of a compressed file, and vask.dask,
which codes the blocks of a large file as tasks on a Dask cluster.")

set(CPACK_VASK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_VASK_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_checks.cmake)
include(CPack)
