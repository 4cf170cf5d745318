# Puts the shipped settings file beside the program once; a file already there holds the user's own
# settings and is never overwritten by a rebuild.
if(NOT EXISTS "${DST}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
