# cmake --install and cpack -G DEB: the program in bin/, what it reads under share/lumora/, and
# the desktop's entry, icons and metainfo. The build folder keeps working as a portable copy.
set(LUMORA_APP_ID org.lumora.Lumora)
set(LUMORA_DATADIR ${CMAKE_INSTALL_DATADIR}/lumora)

# The installed program finds share/lumora relative to its own folder, wherever the prefix is.
file(RELATIVE_PATH LUMORA_SHARE_FROM_BIN "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${LUMORA_DATADIR}")
target_compile_definitions(lumora_base PRIVATE LUMORA_SHARE_FROM_BIN="${LUMORA_SHARE_FROM_BIN}")

install(TARGETS lumora lumora-extract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/lumora-idm DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET lumora-resolve)
  install(TARGETS lumora-resolve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resource DESTINATION ${LUMORA_DATADIR})
# Copied into each user's settings folder at their first start.
install(FILES "${CMAKE_SOURCE_DIR}/user data/config.json" DESTINATION ${LUMORA_DATADIR})
set(LUMORA_PACKAGING ${CMAKE_SOURCE_DIR}/packaging/linux)
install(FILES ${LUMORA_PACKAGING}/${LUMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${LUMORA_PACKAGING}/${LUMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${LUMORA_PACKAGING}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumora developers")
set(CPACK_PACKAGE_CONTACT "The Lumora developers <dev@lumora.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Search anime series and play or download their episodes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Search anime series and play or download their episodes
 Lumora finds anime series on the sites it knows, shows their covers and episode
 lists, and hands an episode to the media player of your choice. A whole series
 can be queued for download in one step.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://lumora.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries do not name: Qt's sound back end (on Qt 6 it comes with libqt6multimedia6) and
# the plugins it plays mp3 with, the database driver, the CJK font, the download tools behind
# lumora-idm, and ffmpeg for streams.
if(LUMORA_QT_MAJOR EQUAL 6)
  set(LUMORA_QT_RUNTIME "libqt6sql6-sqlite")
else()
  set(LUMORA_QT_RUNTIME "libqt5multimedia5-plugins, libqt5sql5-sqlite")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${LUMORA_QT_RUNTIME}, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-wqy-microhei, aria2, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mpv | vlc")
include(CPack)
