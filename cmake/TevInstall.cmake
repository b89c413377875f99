# Installation and packages.
#
# `cmake --install` lays out one self-contained folder: the executable, libtev_audio beside it
# (the executable finds it through an RPATH of $ORIGIN, so the folder runs wherever it is moved),
# the desktop entry and the icon. The component "self-update" adds the marker file that makes the
# folder a per-user installation which replaces itself from signed packages; it is installed by
# default only with TEV_SELF_UPDATE on, and scripts/install-user asks for it by name.
#
# CPack makes two packages from the same targets:
#   - a gzip tar, the updater's package: one top folder holding the installation and its marker;
#   - a .deb installed under /usr (the same folder in /usr/lib/tev, /usr/bin/tev, the desktop
#     entry and the icon under /usr/share). It carries no marker: the package manager updates it.
option(TEV_SELF_UPDATE "Install a per-user installation that updates itself (adds the marker)" OFF)

if(NOT TARGET tev OR NOT TARGET tev_audio)
  return()
endif()

set(tev_desktop_entry ${PROJECT_SOURCE_DIR}/data/ai.tevlumen.desktop.desktop)
set(tev_icon ${PROJECT_SOURCE_DIR}/data/ai.tevlumen.desktop.svg)
set_target_properties(tev PROPERTIES INSTALL_RPATH "$ORIGIN")

# The marker's one line is the version the executable reports.
set(tev_marker ${PROJECT_BINARY_DIR}/install/self-update)
file(CONFIGURE OUTPUT ${tev_marker} CONTENT "${TEV_VERSION_TEXT}\n")

# The self-contained folder.
install(TARGETS tev tev_audio
  RUNTIME DESTINATION . COMPONENT app
  LIBRARY DESTINATION . COMPONENT app NAMELINK_SKIP)
install(FILES ${tev_desktop_entry} ${tev_icon} DESTINATION . COMPONENT app)
if(TEV_SELF_UPDATE)
  install(FILES ${tev_marker} DESTINATION . COMPONENT self-update)
else()
  install(FILES ${tev_marker} DESTINATION . COMPONENT self-update EXCLUDE_FROM_ALL)
endif()

# The system layout of the .deb; only packaging asks for it.
install(TARGETS tev tev_audio
  RUNTIME DESTINATION lib/tev COMPONENT system EXCLUDE_FROM_ALL
  LIBRARY DESTINATION lib/tev COMPONENT system EXCLUDE_FROM_ALL NAMELINK_SKIP)
file(CREATE_LINK ../lib/tev/tev ${PROJECT_BINARY_DIR}/install/bin-tev SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install/bin-tev DESTINATION bin RENAME tev
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${tev_desktop_entry} DESTINATION share/applications
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${tev_icon} DESTINATION share/icons/hicolor/scalable/apps
  COMPONENT system EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tev)
set(CPACK_PACKAGE_VENDOR "Tev")
set(CPACK_PACKAGE_VERSION ${TEV_VERSION_TEXT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tev: records meetings and takes notes")
set(CPACK_PACKAGE_CONTACT "Tev")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/audio)
# Found at run time rather than linked: the speech model.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us")
# Which components and where, per generator.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TevPackageGenerators.cmake)
include(CPack)
