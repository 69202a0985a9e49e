# Reading a stored "passwd" value: plain text or a protected value of any shape.
orvalis_add_fuzz(NAME stored_password CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stored_password.cpp
  LIBS orvalis_platform)
