# The recipients file of the command-line sender over arbitrary file contents.
orvalis_add_fuzz(NAME recipients_file CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recipients_file.cpp
  LIBS orvalis_recipients)
