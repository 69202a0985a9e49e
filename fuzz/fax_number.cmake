# NormalizeFaxNumber and the number tables over arbitrary texts.
orvalis_add_fuzz(NAME fax_number CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fax_number.cpp
  LIBS orvalis_numbers)
