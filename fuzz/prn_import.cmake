# The printer-language import.
orvalis_add_fuzz(NAME prn_import CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/prn_import.cpp LIBS orvalis_doc)
