# Debian packages (cpack -G DEB), split the way Debian ships a library: vask (the program, its
# manual page and bash completion), libvask${VASK_SOVERSION} (the shared library, named after
# its soname) and libvask-dev (header, static library, .so link, CMake package, pkg-config
# file), and python3-vask where the module is built. The runtime dependencies are read off the
# binaries by dpkg-shlibdeps (package dpkg-dev), so they follow what the build really links.
# The libraries belong in the multiarch folder, which GNUInstallDirs picks only for the prefix
# /usr: configure the packaging build with -DCMAKE_INSTALL_PREFIX=/usr
# (cmake/package_checks.cmake refuses any other).
#
# Every package carries the files Debian asks of it, made here from the project's own: the
# copyright file from LICENSE, the changelog from NEWS. The version and the soname come from
# CMakeLists.txt alone.
set(VASK_MAINTAINER "Vask developers <vask@vask-project.org>")  # the project's list, not a person
set(CPACK_PACKAGE_NAME vask)
set(CPACK_PACKAGE_VENDOR "The Vask developers")
set(CPACK_PACKAGE_CONTACT "${VASK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VASK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vask-project.org/")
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

# The library's package is named after its soname, which moves apart from the version.
set(VASK_LIBRARY_PACKAGE libvask${VASK_SOVERSION})

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vask)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
# The program links the shared library, which dpkg-shlibdeps finds in the build folder; the
# library's package (of the same build) is named here, since it is not installed yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${VASK_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "context-modelling compressor
Vask predicts every byte from the bytes before it with a context model and
codes the predictions with a range coder. It compresses single files or
streams, in one stream or in blocks coded on several threads, which copy
long repeats from the blocks before them.
This package holds the vask program, its manual page and bash completion.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${VASK_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "context-modelling compressor - shared library
The engine of the vask compressor as a C library (with a header-only C++
layer): whole buffers and streams the caller drives, in the single-stream and
the multi-block format, and the block-level calls for work spread over
machines.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvask-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static library and pkg-config's Requires.private need xxhash's development files.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${VASK_LIBRARY_PACKAGE} (= ${PROJECT_VERSION}), libxxhash-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "context-modelling compressor - development files
The header, the static library, the CMake package (find_package(vask)) and
the pkg-config file of the vask engine library.")

# The module links the shared library, named here as for the program. Its extension is
# built for one interpreter, Debian's /usr/bin/python3 of the release that built it, hence the
# narrow dependency; the description says so.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vask)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
math(EXPR VASK_PYTHON_NEXT_MINOR "${Python_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${VASK_PYTHON_NEXT_MINOR}), ${VASK_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-distributed)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "context-modelling compressor - Python module
The vask compressor for Python 3 in the shape of the lzma module: compress,
decompress, open, a file class and incremental objects, in the single-stream
and the multi-block format, the listing of a compressed file, and vask.dask,
which codes the blocks of a large file as tasks on a Dask cluster.
The extension is built for the default python3 interpreter only
(Python ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}, /usr/bin/python3).")

# ---- The files Debian asks of every package, in /usr/share/doc/<package>/

# NEWS has an entry for every release, "Vask x.y.z (YYYY-MM-DD HH:MM UTC)"; the changelog takes
# the entries from this version down (a newer one being prepared stays out), "unreleased" dated
# at the configure.
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS VASK_NEWS_LINES)
set(VASK_CHANGELOG "")
set(VASK_NEWS_FOUND OFF)
set(VASK_ENTRY_OPEN OFF)
set(VASK_ENTRY_TAKEN OFF)
macro(vask_close_changelog_entry)
  if(VASK_ENTRY_OPEN AND VASK_ENTRY_TAKEN)
    string(APPEND VASK_CHANGELOG "\n -- ${VASK_MAINTAINER}  ${VASK_ENTRY_DATE}\n\n")
  endif()
  set(VASK_ENTRY_OPEN OFF)
endmacro()
foreach(line IN LISTS VASK_NEWS_LINES)
  if(line MATCHES "^Vask ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([^)]*)\\)$")
    vask_close_changelog_entry()
    set(version ${CMAKE_MATCH_1})
    set(when ${CMAKE_MATCH_2})
    set(VASK_ENTRY_OPEN ON)
    set(VASK_ENTRY_TAKEN OFF)
    if(version STREQUAL PROJECT_VERSION)
      set(VASK_NEWS_FOUND ON)
    endif()
    if(VASK_NEWS_FOUND)
      set(VASK_ENTRY_TAKEN ON)
      if(when MATCHES "^[0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+ UTC$")
        execute_process(COMMAND date -u -R -d "${when}" OUTPUT_VARIABLE VASK_ENTRY_DATE
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
      else()
        execute_process(COMMAND date -u -R OUTPUT_VARIABLE VASK_ENTRY_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
      endif()
      string(APPEND VASK_CHANGELOG "vask (${version}) unstable; urgency=medium\n\n")
    endif()
  elseif(VASK_ENTRY_TAKEN AND line MATCHES "^  ")
    string(APPEND VASK_CHANGELOG "${line}\n")
  endif()
endforeach()
vask_close_changelog_entry()
if(NOT VASK_NEWS_FOUND)
  message(FATAL_ERROR "NEWS has no entry \"Vask ${PROJECT_VERSION} (date)\": add one for this version")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog "${VASK_CHANGELOG}")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(vask_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
# Any build folder that has the program installs (build-python, which builds a few targets
# only, among them): the install rules name these files and the libraries, so the program's
# target brings them along. The libraries share the Python module's objects.
add_dependencies(vask vask_changelog)
if(VASK_LIBRARY)
  add_dependencies(vask vask_shared vask_static)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS
                                                               ${PROJECT_SOURCE_DIR}/LICENSE)

# The machine-readable copyright file, the licence's text from LICENSE (MIT, "Expat" to Debian).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VASK_LICENSE_LINES)
list(REMOVE_AT VASK_LICENSE_LINES 0)  # the title, "MIT License"
set(VASK_LICENSE_TEXT "")
set(VASK_LICENSE_STARTED OFF)
foreach(line IN LISTS VASK_LICENSE_LINES)
  if(line MATCHES "^Copyright")
    continue()
  endif()
  if(line STREQUAL "")
    if(VASK_LICENSE_STARTED)
      string(APPEND VASK_LICENSE_TEXT " .\n")
    endif()
  else()
    set(VASK_LICENSE_STARTED ON)
    string(APPEND VASK_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE " \\.\n( \\.\n)*$" "" VASK_LICENSE_TEXT "${VASK_LICENSE_TEXT}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vask
Upstream-Contact: ${VASK_MAINTAINER}
Source: https://vask-project.org/

Files: *
Copyright: 2026 The Vask developers
License: Expat
${VASK_LICENSE_TEXT}")

set(VASK_DOC_PACKAGES program:vask)
if(VASK_LIBRARY)
  list(APPEND VASK_DOC_PACKAGES library:${VASK_LIBRARY_PACKAGE} development:libvask-dev)
endif()
if(VASK_PYTHON)
  list(APPEND VASK_DOC_PACKAGES python:python3-vask)
endif()
foreach(pair IN LISTS VASK_DOC_PACKAGES)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# The shared library's package: its shlibs and symbols files, made from the library as built
# (every symbol the version script exports, at this version), and the ldconfig trigger in
# place of maintainer scripts that would call ldconfig themselves.
if(VASK_LIBRARY)
  set(VASK_LIBRARY_CONTROL ${PROJECT_BINARY_DIR}/debian/${VASK_LIBRARY_PACKAGE})
  file(WRITE ${VASK_LIBRARY_CONTROL}/shlibs "libvask ${VASK_SOVERSION} ${VASK_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})\n")
  file(WRITE ${VASK_LIBRARY_CONTROL}/triggers
       "# The dynamic linker's cache is refreshed once per dpkg run, after every package is unpacked.\n"
       "activate-noawait ldconfig\n")
  add_custom_command(OUTPUT ${VASK_LIBRARY_CONTROL}/symbols
                     COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:vask_shared>
                             -DSONAME=libvask.so.${VASK_SOVERSION} -DPACKAGE=${VASK_LIBRARY_PACKAGE}
                             -DVERSION=${PROJECT_VERSION} -DOUTPUT=${VASK_LIBRARY_CONTROL}/symbols
                             -P ${PROJECT_SOURCE_DIR}/cmake/debian_symbols.cmake
                     DEPENDS vask_shared ${PROJECT_SOURCE_DIR}/cmake/debian_symbols.cmake VERBATIM)
  add_custom_target(vask_symbols ALL DEPENDS ${VASK_LIBRARY_CONTROL}/symbols)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
      "${VASK_LIBRARY_CONTROL}/shlibs;${VASK_LIBRARY_CONTROL}/symbols;${VASK_LIBRARY_CONTROL}/triggers")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_VASK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_VASK_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_checks.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_finish.cmake)
include(CPack)
