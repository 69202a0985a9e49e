# The ".plr" reader: loading, the page queries and the object cursor.
orvalis_add_fuzz(NAME plr_reader CORE SOURCES ${CMAKE_CURRENT_LIST_DIR}/plr_reader.cpp LIBS orvalis_doc)
