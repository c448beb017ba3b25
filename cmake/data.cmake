# The program's data under share/ of the build directory, laid out as below the install prefix,
# so that the program finds it beside itself in both places.
set(BEXLOR_SHARE ${CMAKE_BINARY_DIR}/share)

file(GLOB help_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/help/*)
foreach(page ${help_pages})
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${BEXLOR_SHARE}/bexlor/help/${name} COPYONLY)
endforeach()
configure_file(resources/${BEXLOR_APP_ID}.desktop ${BEXLOR_SHARE}/applications/${BEXLOR_APP_ID}.desktop
               COPYONLY)
configure_file(resources/${BEXLOR_APP_ID}.metainfo.xml
               ${BEXLOR_SHARE}/metainfo/${BEXLOR_APP_ID}.metainfo.xml COPYONLY)
configure_file(resources/bexlor.svg ${BEXLOR_SHARE}/icons/hicolor/scalable/apps/${BEXLOR_APP_ID}.svg
               COPYONLY)
configure_file(resources/bexlor.1 ${BEXLOR_SHARE}/man/man1/bexlor.1 COPYONLY)

# The bitmap icons, drawn from the one SVG.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found (Debian librsvg2-bin; scripts/install-deps installs it)")
endif()
set(icon_files)
foreach(size 16 32 48 64 128 256)
  set(png ${BEXLOR_SHARE}/icons/hicolor/${size}x${size}/apps/${BEXLOR_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BEXLOR_SHARE}/icons/hicolor/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/resources/bexlor.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/bexlor.svg VERBATIM)
  list(APPEND icon_files ${png})
endforeach()
add_custom_target(bexlor_icons ALL DEPENDS ${icon_files})
