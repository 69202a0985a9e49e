# faxsim's T.4 one-dimensional page decoder.
orvalis_add_fuzz(NAME faxsim_page CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faxsim_page.cpp
  LIBS faxsim_lib)
