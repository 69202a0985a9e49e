# Lumwatch's checks of typed folders and its ordering of capture file names.
if(TARGET lumwatch_core)
  orvalis_add_fuzz(NAME lumwatch_names
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lumwatch_names.cpp
    LIBS lumwatch_core)
endif()
