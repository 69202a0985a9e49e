# A whole client stream against a real faxsim session over loopback.
orvalis_add_fuzz(NAME faxsim_session CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faxsim_session.cpp
  LIBS faxsim_lib)
