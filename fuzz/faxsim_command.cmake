# faxsim's reading of client lines (commands, recipient lines, glyph payloads).
orvalis_add_fuzz(NAME faxsim_command CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faxsim_command.cpp
  LIBS faxsim_lib)
