# The Debian package, made with "cpack -G DEB" in the build tree: whatever the install
# rules install, under /usr. For Windows, a zip of one folder ("cmake --workflow --preset
# windows-package"): the programs, the README and the documents.
set(SONGTOOLS_MAINTAINER "songtools maintainers <songtools@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME songtools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "move one track between song files, and show what they hold")
set(CPACK_PACKAGE_DESCRIPTION
    "quildex saves one track of a song file (NAME.SNG, versions 1.00 and 2.00)\n\
into a track file of its own; marvoln loads such a track into any track\n\
position of a song of the same version and keeps the previous song as\n\
NAME.BAK. Both list every block as they go, ask before they write, and\n\
pass every block they do not replace through byte for byte. songinfo only\n\
looks: it lists what songs and track files hold and whether they are\n\
whole, and writes nothing.")
# Debian's control file has no licence field: the package states it in
# /usr/share/doc/songtools/copyright, which doc/ installs.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SONGTOOLS_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
