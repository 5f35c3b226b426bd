# Installation and the Debian package (CPack, DEB generator).
#
# The package holds the runnable bundle exactly as the build stages it in
# <build>/bundle, under /opt/mossgate-radio/ (every run path stays relative to
# $ORIGIN, so the libraries beside the executable are found wherever it is),
# a launcher at /usr/bin/mossgate-radio, and the bundle's share/ folder (desktop
# entry, AppStream metainfo, icons) below /usr/share, where menus, software
# centres and the media controls look for them.
#
#   cpack --config <build>/CPackConfig.cmake -B <build>/package
#
# Included by the top-level CMakeLists.txt once the product's targets exist.
# On Windows the installer is made from the bundle instead (NSIS; see
# deploy/windows/).

set(MOSSGATE_PUBLISHER "Quorvel" CACHE STRING
    "Publisher of the packages: the copyright holder of the Debian package, the Publisher in Apps and Features")

if(WIN32)
  # The installer target: makensis (NSIS 3) over the staged bundle, into
  # <build>/package/mossgate-radio-<version>-setup.exe. Built on demand only
  # (cmake --build <build> --target installer), after the bundle is complete.
  find_program(MOSSGATE_MAKENSIS makensis)
  if(MOSSGATE_MAKENSIS)
    set(MOSSGATE_INSTALLER_FILE
      ${CMAKE_BINARY_DIR}/package/mossgate-radio-${MOSSGATE_VERSION_TEXT}-setup.exe)
    set(bundle_list ${CMAKE_BINARY_DIR}/package-files/bundle-files.nsh)
    add_custom_target(installer
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package ${CMAKE_BINARY_DIR}/package-files
      COMMAND ${CMAKE_COMMAND} -DBUNDLE_DIR=${MOSSGATE_BUNDLE_DIR} -DOUTPUT=${bundle_list}
        -P ${PROJECT_SOURCE_DIR}/deploy/windows/list-bundle.cmake
      COMMAND ${MOSSGATE_MAKENSIS} -V2 -NOCD
        -DVERSION_TEXT=${MOSSGATE_VERSION_TEXT}
        -DVERSION_NUMBERS=${PROJECT_VERSION}
        -DPUBLISHER=${MOSSGATE_PUBLISHER}
        -DCOMPANY=${MOSSGATE_COMPANY_NAME}
        -DLEGAL_NOTICE=${MOSSGATE_LEGAL_NOTICE}
        -DICON=${PROJECT_SOURCE_DIR}/host/win32/resources/ferrowdale.ico
        -DFILE_LIST=${bundle_list}
        -DOUTFILE=${MOSSGATE_INSTALLER_FILE}
        ${PROJECT_SOURCE_DIR}/deploy/windows/mossgate-radio.nsi
      COMMENT "Making ${MOSSGATE_INSTALLER_FILE}"
      VERBATIM)
    if(TARGET ferrowdale)
      add_dependencies(installer ferrowdale)
    endif()
  endif()
  return()
endif()

set(MOSSGATE_PACKAGE_NAME mossgate-radio)
set(MOSSGATE_INSTALL_DIR opt/${MOSSGATE_PACKAGE_NAME})
set(MOSSGATE_PACKAGE_MAINTAINER "Quorvel <radio@quorvel.invalid>" CACHE STRING
    "Maintainer of the Debian package: a name and a mail address, \"Name <address>\"")
set(MOSSGATE_PACKAGE_COMPRESSION "gzip" CACHE STRING
    "Compression of the Debian package's contents (gzip, xz, zstd)")
if(NOT MOSSGATE_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "MOSSGATE_PACKAGE_MAINTAINER must read \"Name <address>\"; "
    "got '${MOSSGATE_PACKAGE_MAINTAINER}'.")
endif()

# --- The bundle's programs and libraries -------------------------------------

# Every executable and shared library of the project whose output lands in
# the bundle goes to the same place below the installation folder. Found from
# the targets' output folders, so a library that joins the bundle joins the
# package without a change here.
function(mossgate_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    mossgate_collect_targets(${subdirectory} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

mossgate_collect_targets(${PROJECT_SOURCE_DIR} mossgate_all_targets)
set(MOSSGATE_PACKAGED_TARGETS)
foreach(target IN LISTS mossgate_all_targets)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(output_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    get_target_property(output_dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  else()
    continue()
  endif()
  if(NOT output_dir)
    continue()
  endif()
  cmake_path(IS_PREFIX MOSSGATE_BUNDLE_DIR "${output_dir}" NORMALIZE in_bundle)
  if(NOT in_bundle)
    continue()
  endif()
  file(RELATIVE_PATH relative_dir ${MOSSGATE_BUNDLE_DIR} ${output_dir})
  # The installed file keeps the run path the build gave it; the build's own
  # folders, which CMake adds while building, are left out.
  get_target_property(run_path ${target} BUILD_RPATH)
  if(NOT run_path)
    set(run_path "")
  endif()
  foreach(entry IN LISTS run_path)
    if(NOT entry MATCHES "^\\$ORIGIN(/|$)")
      message(FATAL_ERROR "${target} is in the bundle with the run path entry '${entry}': "
        "bundle run paths must be relative to $ORIGIN.")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${run_path}")
  install(TARGETS ${target}
    RUNTIME DESTINATION ${MOSSGATE_INSTALL_DIR}/${relative_dir}
    LIBRARY DESTINATION ${MOSSGATE_INSTALL_DIR}/${relative_dir})
  list(APPEND MOSSGATE_PACKAGED_TARGETS ${target})
endforeach()
if(NOT TARGET ferrowdale OR NOT "ferrowdale" IN_LIST MOSSGATE_PACKAGED_TARGETS)
  message(FATAL_ERROR "The host executable ferrowdale is not in the bundle.")
endif()

# The bundle's own FFmpeg, when the build carries one: each library under its
# soname, as the bundle has it.
get_property(mossgate_ffmpeg_libraries GLOBAL PROPERTY MOSSGATE_BUNDLED_FFMPEG_LIBRARIES)
set(MOSSGATE_COPYRIGHT_FFMPEG "")
if(mossgate_ffmpeg_libraries)
  foreach(library IN LISTS mossgate_ffmpeg_libraries)
    get_filename_component(soname "${library}" NAME)
    file(REAL_PATH "${library}" real_library)
    install(FILES "${real_library}" DESTINATION ${MOSSGATE_INSTALL_DIR} RENAME "${soname}")
  endforeach()
  set(MOSSGATE_COPYRIGHT_FFMPEG "
Files: ${MOSSGATE_INSTALL_DIR}/lib*_mossgate.so.*
Copyright: the FFmpeg developers
Comment: FFmpeg 5.1.9's decoding libraries, built from Debian's ffmpeg source
 package with only the audio formats the player plays.
License: LGPL-2.1+
 On Debian systems, the complete text of the GNU Lesser General Public
 License version 2.1 can be found in /usr/share/common-licenses/LGPL-2.1.
")
endif()

# --- The bundle's pictures and fonts -----------------------------------------

# The engine's asset folder, as staged. Its fonts come from Debian's font
# packages (app/ui finds them there): the package links to them and depends
# on their packages instead of carrying copies, so they get Debian's updates.
file(RELATIVE_PATH mossgate_assets_relative ${MOSSGATE_BUNDLE_DIR} ${MOSSGATE_BUNDLE_ASSETS_DIR})
set(mossgate_font_dir assets/fonts)
install(DIRECTORY ${MOSSGATE_BUNDLE_ASSETS_DIR}/
  DESTINATION ${MOSSGATE_INSTALL_DIR}/${mossgate_assets_relative}
  PATTERN "fonts" EXCLUDE)

set(MOSSGATE_FONT_PACKAGES)
set(mossgate_font_links ${CMAKE_BINARY_DIR}/package-files/fonts)
file(REMOVE_RECURSE ${mossgate_font_links})
file(MAKE_DIRECTORY ${mossgate_font_links})
get_cmake_property(mossgate_cache_variables CACHE_VARIABLES)
list(FILTER mossgate_cache_variables INCLUDE REGEX "^MOSSGATE_FONT_")
foreach(variable IN LISTS mossgate_cache_variables)
  set(font_file "${${variable}}")
  if(NOT EXISTS "${font_file}")
    continue()
  endif()
  get_filename_component(font_name "${font_file}" NAME)
  execute_process(COMMAND dpkg-query -S "${font_file}"
    OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND owner MATCHES "^([a-z0-9][a-z0-9.+-]*)(:[a-z0-9]+)?: ")
    list(APPEND MOSSGATE_FONT_PACKAGES ${CMAKE_MATCH_1})
    file(CREATE_LINK "${font_file}" ${mossgate_font_links}/${font_name} SYMBOLIC)
    install(FILES ${mossgate_font_links}/${font_name}
      DESTINATION ${MOSSGATE_INSTALL_DIR}/${mossgate_assets_relative}/${mossgate_font_dir})
  else()
    # Not from a Debian package: the package carries the bundle's copy.
    install(FILES ${MOSSGATE_BUNDLE_ASSETS_DIR}/${mossgate_font_dir}/${font_name}
      DESTINATION ${MOSSGATE_INSTALL_DIR}/${mossgate_assets_relative}/${mossgate_font_dir})
  endif()
endforeach()
list(REMOVE_DUPLICATES MOSSGATE_FONT_PACKAGES)

# --- Launcher, desktop integration, documents --------------------------------

install(PROGRAMS ${PROJECT_SOURCE_DIR}/deploy/linux/mossgate-radio DESTINATION usr/bin)
install(DIRECTORY ${MOSSGATE_BUNDLE_DIR}/share/ DESTINATION usr/share)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/linux/mossgate-radio.lintian-overrides
  DESTINATION usr/share/lintian/overrides RENAME ${MOSSGATE_PACKAGE_NAME})

# The copyright file, the changelog of a native package and the manual page,
# the last two compressed as Debian wants them (gzip -9n: no name, no time).
set(mossgate_package_files ${CMAKE_BINARY_DIR}/package-files)
string(TIMESTAMP MOSSGATE_PACKAGE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(SUBSTRING "${MOSSGATE_RELEASE_DATE}" 0 4 MOSSGATE_PACKAGE_COPYRIGHT_YEAR)
configure_file(${PROJECT_SOURCE_DIR}/deploy/linux/copyright.in ${mossgate_package_files}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/deploy/linux/changelog.in ${mossgate_package_files}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/deploy/linux/mossgate-radio.1 ${mossgate_package_files}/mossgate-radio.1 @ONLY)
set(mossgate_compressed)
foreach(file changelog mossgate-radio.1)
  add_custom_command(OUTPUT ${mossgate_package_files}/${file}.gz
    COMMAND gzip -9n -c ${mossgate_package_files}/${file} > ${mossgate_package_files}/${file}.gz
    DEPENDS ${mossgate_package_files}/${file}
    VERBATIM)
  list(APPEND mossgate_compressed ${mossgate_package_files}/${file}.gz)
endforeach()
add_custom_target(mossgate_package_files ALL DEPENDS ${mossgate_compressed})
install(FILES ${mossgate_package_files}/copyright ${mossgate_package_files}/changelog.gz
  DESTINATION usr/share/doc/${MOSSGATE_PACKAGE_NAME})
install(FILES ${mossgate_package_files}/mossgate-radio.1.gz DESTINATION usr/share/man/man1)

# --- The Debian package ------------------------------------------------------

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE MOSSGATE_PACKAGE_ARCHITECTURE RESULT_VARIABLE status
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  # Not a Debian system: the install rules work, the package cannot be made.
  return()
endif()
set(MOSSGATE_PACKAGE_FILE
  ${MOSSGATE_PACKAGE_NAME}_${MOSSGATE_VERSION_TEXT}_${MOSSGATE_PACKAGE_ARCHITECTURE}.deb)

# What the player needs at run time beyond the libraries it links (those
# dpkg-shlibdeps finds, FFmpeg's decoding libraries and PulseAudio's client
# library among them): the QML modules the screens import, Qt's SVG image
# plug-in (the social-network logo), the fonts, and the certificate
# authorities that HTTPS checks the catalog server with.
set(MOSSGATE_RUNTIME_PACKAGES
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-templates libqt6svg6
  ${MOSSGATE_FONT_PACKAGES}
  ca-certificates)
list(JOIN MOSSGATE_RUNTIME_PACKAGES ", " mossgate_depends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MOSSGATE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "${MOSSGATE_PUBLISHER}")
set(CPACK_PACKAGE_VERSION ${MOSSGATE_VERSION_TEXT})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${MOSSGATE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MOSSGATE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${MOSSGATE_VERSION_TEXT})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MOSSGATE_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_FILE_NAME ${MOSSGATE_PACKAGE_FILE})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE ${MOSSGATE_PACKAGE_COMPRESSION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${mossgate_depends}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "endless radio mix of the Mossgate music catalog")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mossgate Radio plays the music makers' own catalog as a radio that never
ends: the tracks stream from the catalog server and play one after the
other, round and round.
.
Everyone who shares the computer keeps a saved playlist of their own, the
tracks added since the last visit are announced, and the player answers the
desktop's media keys and media controls.")
include(CPack)
