# Read by CPack once per generator: the .deb gets the system layout without the marker, the tar
# the self-contained folder with it under one top folder (what the updater unpacks).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL system)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_COMPONENTS_ALL app self-update)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME "tev-${CPACK_PACKAGE_VERSION}-linux-x86_64")
endif()
