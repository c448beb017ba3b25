# Installing and packaging: the program and everything under share/ of the build directory.
include(GNUInstallDirs)
install(TARGETS bexlor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/ DESTINATION ${CMAKE_INSTALL_DATADIR})

# cpack -G DEB: the Debian package, its dependencies read from the program's libraries.
set(CPACK_PACKAGE_NAME bexlor)
set(CPACK_PACKAGE_VENDOR "Bexlor")
set(CPACK_PACKAGE_CONTACT "Bexlor developers <bexlor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "See where the space of a disk goes")
set(CPACK_PACKAGE_DESCRIPTION
    "Bexlor scans a drive and shows one row per top-level directory with its size, share, file and subdirectory counts and date; drill down, sort, a pie of the largest rows, cluster slack, and a text, JSON or CSV report, also from the command line.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the fonts the views are measured with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_GENERATOR DEB)
include(CPack)
