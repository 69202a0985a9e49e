# The delimited recipient text import (load, layout guess, records) over arbitrary texts.
orvalis_add_fuzz(NAME recipient_import CORE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recipient_import.cpp
  LIBS orvalis_recipients)
