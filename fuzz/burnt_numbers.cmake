# The burnt-numbers file reader over arbitrary file contents.
orvalis_add_fuzz(NAME burnt_numbers CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/burnt_numbers.cpp
  LIBS orvalis_numbers)
